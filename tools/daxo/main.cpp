// daxo: makes DAXO files from audio files, turns them back into WAV files,
// and tells whether the player loads them.
//
//   daxo encode [options] INPUT OUTPUT.daxo
//   daxo decode [--as-played [--volume PCT]] FILE.daxo OUTPUT.wav
//   daxo info [--json|--summary] FILE.daxo
//
// The exit statuses are listed in kStatusHelp.
#include <CLI/CLI.hpp>
#include <sndfile.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "as_played.h"
#include "daxo.h"
#include "encoding.h"
#include "output_file.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
const char* const kStatusHelp =
    "exit status: 0 done (info: the player loads and plays the file); 1 failed (a file\n"
    "that cannot be read or written, or that the player would refuse); 2 usage error.";

// A failure with its one-line message.
struct Failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

void warn(const std::string& line) { std::cerr << "daxo: warning: " << line << "\n"; }

std::string format_text(const daxo::Format& f) {
  return std::to_string(f.sample_rate) + " Hz, " + std::to_string(f.bits) + "-bit, " +
         (f.channels == 1 ? "mono" : "stereo");
}

std::string seconds_text(uint64_t ms) {
  char s[32];
  std::snprintf(s, sizeof s, "%llu.%03llu s", static_cast<unsigned long long>(ms / 1000),
                static_cast<unsigned long long>(ms % 1000));
  return s;
}

std::vector<uint8_t> read_file(const std::string& path) {
  std::string error;
  auto bytes = daxo::read_bytes(path, &error);
  if (!bytes) throw Failure(error);
  return std::move(*bytes);
}

void make_parent_folder(const std::string& path) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  std::error_code ec;
  if (!parent.empty()) std::filesystem::create_directories(parent, ec);
  if (ec) throw Failure("cannot create folder " + parent.string() + ": " + ec.message());
}

// ---- encode ----

struct EncodeOptions {
  std::string input, output, coding = "auto";
  daxo::EncodeSettings settings;
  bool force = false;
};

// Why the player would not play a coded file; empty when it would.
std::string coded_refusal(const std::vector<uint8_t>& file) {
  daxo::LoadResult r = daxo::check_file(file);
  if (r.ok) return "";
  daxo::Header h = daxo::parse_header(file.data());
  uint64_t decoded = uint64_t(h.frame_count) * r.format.frame_size();
  if (r.reason.find("heap") == std::string::npos) return r.reason;
  return r.reason + " (" + std::to_string(daxo::coded_heap_bytes(h.payload_size, decoded)) + " bytes of " +
         std::to_string(daxo::kPlayerHeapSize) + ")";
}

// Why the player would not stream these samples raw to their end.
std::string raw_refusal(const daxo::EncodedAudio& audio) {
  uint64_t frames = audio.pcm.size() / audio.format.frame_size();
  uint64_t out = daxo::output_frames(frames, audio.format.sample_rate);
  if (out > 0xFFFFFFFFull) return "track too long at 48000 Hz";
  return daxo::stream_problem(audio.format, uint32_t(out));
}

// Run-length coding when the coded file is smaller and the player loads
// it; otherwise raw, unless raw cannot be streamed and the coded file loads.
std::vector<uint8_t> choose_file(const daxo::EncodedAudio& audio, const EncodeOptions& o) {
  using daxo::Coding;
  auto make = [&](Coding c) { return daxo::make_file(audio.format, audio.pcm, c); };
  auto checked = [&](Coding c, std::vector<uint8_t> file, const std::string& why) {
    if (why.empty()) return file;
    const char* name = c == Coding::Raw ? "raw" : "run-length coded";
    if (!o.force)
      throw Failure(o.output + ": the player would not play this " + name + " file: " + why +
                    (c == Coding::Raw ? "; try --coding auto or a lower --rate" : "; try --coding raw or auto") +
                    ", or --force to write it anyway");
    warn(o.output + ": written anyway (--force), but the player would not play it: " + why);
    return file;
  };
  std::string raw_problem = raw_refusal(audio);
  if (o.coding == "raw") return checked(Coding::Raw, make(Coding::Raw), raw_problem);
  if (o.coding == "rle") {
    std::vector<uint8_t> coded = make(Coding::RunLength);
    std::string why = coded_refusal(coded);
    return checked(Coding::RunLength, std::move(coded), why);
  }
  // Decoded data alone too big for the heap: coding cannot help.
  if (daxo::coded_heap_bytes(1, audio.pcm.size()) <= daxo::kPlayerHeapSize) {
    std::vector<uint8_t> coded = make(Coding::RunLength);
    bool smaller = coded.size() < daxo::kHeaderSize + audio.pcm.size();
    if (coded_refusal(coded).empty() && (smaller || !raw_problem.empty())) return coded;
  }
  return checked(Coding::Raw, make(Coding::Raw), raw_problem);
}

int encode(const EncodeOptions& o) {
  std::string error;
  auto audio = daxo::encode_audio(o.input, o.settings, &error);
  if (!audio) throw Failure(error);
  for (const std::string& w : audio->warnings) warn(w);
  uint64_t frames = audio->pcm.size() / audio->format.frame_size();
  if (frames > 0xFFFFFFFFull || audio->pcm.size() > 0xFFFFFFFFull)
    throw Failure(o.input + ": too long for a DAXO file at " + std::to_string(audio->format.sample_rate) + " Hz");
  std::vector<uint8_t> file = choose_file(*audio, o);
  make_parent_folder(o.output);
  if (!daxo::write_bytes(o.output, file, &error)) throw Failure(error);
  daxo::Header h = daxo::parse_header(file.data());
  std::cout << o.output << ": " << format_text(audio->format) << ", "
            << (h.coding ? "run-length coded" : "raw") << ", " << frames << " frames\n";
  return 0;
}

// ---- decode ----

struct DecodeOptions {
  std::string input, output;
  bool as_played = false;
  int volume = 100;
};

void write_wav(const std::string& path, int rate, int channels, int subtype,
               const std::vector<int16_t>& samples) {
  make_parent_folder(path);
  vyros::OutputFile file(path);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | subtype;
  SNDFILE* sf = sf_open(file.temp_path().c_str(), SFM_WRITE, &info);
  if (!sf) throw Failure("cannot write " + path + ": " + sf_strerror(nullptr));
  sf_count_t frames = sf_count_t(samples.size() / unsigned(channels));
  bool ok = sf_writef_short(sf, samples.data(), frames) == frames;
  std::string why = sf_strerror(sf);
  ok = sf_close(sf) == 0 && ok;
  if (!ok) throw Failure("cannot write " + path + ": " + why);
  std::string error;
  if (!file.commit(&error)) throw Failure(error);
}

std::vector<int16_t> stored_samples(const daxo::LoadResult& r) {
  unsigned width = r.format.bits / 8u;
  std::vector<int16_t> out;
  for (size_t i = 0; i + width <= r.pcm.size(); i += width) out.push_back(daxo::sample16(&r.pcm[i], r.format.bits));
  return out;
}

int decode(const DecodeOptions& o) {
  daxo::LoadResult r = daxo::check_file(read_file(o.input));
  if (!r.ok) throw Failure(o.input + ": the player refuses it (" + r.reason + ")");
  uint64_t stored = r.pcm.size() / r.format.frame_size();
  if (stored < r.src_frames)
    warn(o.input + " holds " + std::to_string(stored) + " of its " + std::to_string(r.src_frames) +
         " frames; the player plays silence for the rest");
  if (o.as_played) {
    if (!r.stream_problem.empty()) warn(o.input + ": " + r.stream_problem);
    write_wav(o.output, int(daxo::kOutputRate), 2, SF_FORMAT_PCM_16, daxo::as_played(r, o.volume));
  } else {
    write_wav(o.output, int(r.format.sample_rate), r.format.channels,
              r.format.bits == 8 ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_16, stored_samples(r));
  }
  return 0;
}

// ---- info ----

struct InfoOptions {
  std::string file;
  bool json = false, summary = false;
};

// What info reports: the header fields the player checked, then the
// verdict.
struct Report {
  std::vector<daxo::FieldCheck> fields;
  daxo::LoadResult result;
  uint64_t heap_bytes = 0;  // coded files
  uint64_t stored_frames = 0;
};

Report examine(const std::vector<uint8_t>& file) {
  Report rep;
  if (file.size() >= daxo::kHeaderSize) rep.fields = daxo::check_header(daxo::parse_header(file.data()));
  rep.result = daxo::check_file(file);
  const daxo::LoadResult& r = rep.result;
  if (r.ok) {
    rep.stored_frames = r.pcm.size() / r.format.frame_size();
    if (!r.raw) rep.heap_bytes = daxo::coded_heap_bytes(daxo::parse_header(file.data()).payload_size, r.pcm.size());
  }
  return rep;
}

bool plays(const Report& rep) { return rep.result.ok && rep.result.stream_problem.empty(); }

void print_text(const Report& rep) {
  const daxo::LoadResult& r = rep.result;
  for (const daxo::FieldCheck& f : rep.fields) std::cout << f.name << ": " << f.value << "\n";
  if (!r.ok) {
    std::cout << "loads: no (" << r.reason << ")\n";
    return;
  }
  std::cout << "format: " << format_text(r.format) << ", " << (r.raw ? "raw" : "run-length coded") << "\n"
            << "duration: " << seconds_text(r.duration_ms) << " (" << r.out_frames << " frames at 48000 Hz)\n";
  if (!r.raw) std::cout << "heap: " << rep.heap_bytes << " of " << daxo::kPlayerHeapSize << " bytes\n";
  if (rep.stored_frames < r.src_frames)
    std::cout << "note: the file holds " << rep.stored_frames << " of " << r.src_frames
              << " frames; the player plays silence for the rest\n";
  std::cout << "loads: yes\n";
  if (r.raw) std::cout << "streams: " << (r.stream_problem.empty() ? "yes" : "no (" + r.stream_problem + ")") << "\n";
}

void print_json(const std::string& path, const Report& rep) {
  const daxo::LoadResult& r = rep.result;
  nlohmann::ordered_json j;
  j["file"] = path;
  j["header"] = nlohmann::ordered_json::object();
  for (const daxo::FieldCheck& f : rep.fields) j["header"][f.name] = f.number;
  j["loads"] = r.ok;
  if (!r.ok) {
    j["reason"] = r.reason;
  } else {
    j["format"] = {{"sample_rate", r.format.sample_rate}, {"bits", r.format.bits},
                   {"channels", r.format.channels}, {"coding", r.raw ? "raw" : "rle"}};
    j["out_frames"] = r.out_frames;
    j["duration_ms"] = r.duration_ms;
    j["stored_frames"] = rep.stored_frames;
    if (!r.raw) j["heap_bytes"] = rep.heap_bytes;
  }
  j["plays"] = plays(rep);
  if (r.ok && r.raw && !r.stream_problem.empty()) j["stream_problem"] = r.stream_problem;
  std::cout << j.dump(2) << "\n";
}

void print_summary(const std::string& path, const Report& rep) {
  const daxo::LoadResult& r = rep.result;
  std::cout << path << ": ";
  if (!r.ok) {
    std::cout << "the player refuses it (" << r.reason << ")\n";
    return;
  }
  std::cout << format_text(r.format) << ", " << (r.raw ? "raw" : "run-length coded") << ", "
            << seconds_text(r.duration_ms);
  if (!r.stream_problem.empty()) std::cout << "; " << r.stream_problem;
  std::cout << "\n";
}

int info(const InfoOptions& o) {
  Report rep = examine(read_file(o.file));
  if (o.json) {
    print_json(o.file, rep);
  } else if (o.summary) {
    print_summary(o.file, rep);
  } else {
    print_text(rep);
  }
  return plays(rep) ? 0 : kFailed;
}

// ---- command line ----

void add_encode(CLI::App& app, EncodeOptions& o) {
  CLI::App* c = app.add_subcommand("encode", "make a DAXO file from an audio file (WAV, FLAC, Ogg Vorbis, AIFF, ...)");
  c->add_option("INPUT", o.input, "audio file to read (any format libsndfile reads)")->required();
  c->add_option("OUTPUT", o.output, "DAXO file to write (its folder is created)")->required();
  c->add_option("-c,--coding", o.coding,
                "auto: run-length coded when smaller and the player loads it, else raw; "
                "raw or rle: that coding")
      ->check(CLI::IsMember({"auto", "raw", "rle"}))
      ->capture_default_str();
  c->add_flag_callback("--raw", [&o] { o.coding = "raw"; }, "same as --coding raw");
  c->add_flag_callback("--rle", [&o] { o.coding = "rle"; }, "same as --coding rle");
  c->add_option("-b,--bits", o.settings.bits, "8 or 16 bits per sample (default: 8 for 8-bit input, else 16)")
      ->check(CLI::IsMember({8u, 16u}));
  c->add_option("--channels", o.settings.channels,
                "1 or 2 (default: the input's; more than two are mixed down to stereo)")
      ->check(CLI::IsMember({1u, 2u}));
  c->add_option("-r,--rate", o.settings.rate, "sample rate in Hz, resampled with soxr (default: the input's)")
      ->check(CLI::Range(1u, 4294967295u));
  c->add_flag("-d,--dither", o.settings.dither, "add triangular dither when rounding to fewer bits");
  c->add_flag("-f,--force", o.force, "write the file even when the player would not play it");
  c->footer(
      "Mixing more than two channels: left = front left + 0.71 x (centre, left surround,\n"
      "left side, ...), right likewise, LFE dropped, each side divided by the sum of its\n"
      "weights; channels without a known role count as centre. Stereo to mono averages.\n"
      "Every lossy step (mixing, resampling, rounding, clipping) prints one warning line.");
}

void add_decode(CLI::App& app, DecodeOptions& o) {
  CLI::App* c = app.add_subcommand("decode", "write a DAXO file's samples as a WAV file");
  c->add_option("INPUT", o.input, "DAXO file to read")->required();
  c->add_option("OUTPUT", o.output, "WAV file to write (its folder is created)")->required();
  c->add_flag("-p,--as-played", o.as_played,
              "write what the player feeds its device: 48000 Hz, 16-bit, stereo, with its "
              "conversion (default: the stored samples, bit-exact, at their own rate)");
  c->add_option("-v,--volume", o.volume, "volume in percent for --as-played, 0 to 400 in steps of 10")
      ->check(CLI::Range(0, 400) & CLI::Validator(
                                       [](std::string& v) {
                                         return std::stoi(v) % 10 == 0 ? "" : "volume must be a multiple of 10";
                                       },
                                       "", "step 10"))
      ->capture_default_str();
}

void add_info(CLI::App& app, InfoOptions& o) {
  CLI::App* c = app.add_subcommand("info", "check a DAXO file as the player loads it");
  c->add_option("FILE", o.file, "DAXO file to check")->required();
  auto* json = c->add_flag("-j,--json", o.json, "print the result as JSON");
  c->add_flag("-s,--summary", o.summary, "print one line: format and duration, or why the player refuses it")
      ->excludes(json);
  c->footer(
      "Prints the header fields in the order the player checks them and stops at the first\n"
      "one it refuses, with the reason; then format, duration, and whether the player loads\n"
      "the file and can stream it (a raw file whose blocks need more than the 32 KiB stream\n"
      "buffer loads but never plays).");
}

int run(int argc, char** argv) {
  CLI::App app{"Makes, checks and decodes DAXO audio files for view_backend_daxo.", "daxo"};
  app.set_version_flag("-V,--version", std::string("daxo ") + VYROS_VERSION);
  app.require_subcommand(1);
  app.footer(kStatusHelp);
  EncodeOptions enc;
  DecodeOptions dec;
  InfoOptions inf;
  add_encode(app, enc);
  add_decode(app, dec);
  add_info(app, inf);
  for (CLI::App* sub : app.get_subcommands({})) sub->footer(sub->get_footer() + "\n" + kStatusHelp);
  if (argc > 1 && argv[1][0] != '-' && app.get_subcommands([&](CLI::App* c) { return c->get_name() == argv[1]; }).empty()) {
    std::cerr << "daxo: unknown command '" << argv[1] << "' (encode, decode or info; daxo --help)\n";
    return kUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "daxo: " << e.what() << " (daxo --help, daxo COMMAND --help)\n";
    return kUsage;
  }
  if (app.got_subcommand("encode")) return encode(enc);
  if (app.got_subcommand("decode")) return decode(dec);
  return info(inf);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "daxo: " << e.what() << "\n";
    return kFailed;
  }
}
