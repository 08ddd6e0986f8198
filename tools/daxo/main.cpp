// daxo: makes DAXO files from audio files, turns them back into WAV files,
// and tells whether the player loads them.
//
//   daxo encode [options] INPUT OUTPUT.daxo
//   daxo decode [--as-played [--volume PCT]] FILE.daxo OUTPUT.wav
//   daxo info [--json|--summary] FILE.daxo
//
// This file holds the command line; each subcommand has its own source.
#include <CLI/CLI.hpp>
#include <charconv>
#include <iostream>
#include <string>

#include "commands.h"
#include "process_guard.h"

namespace {

using namespace daxo_command;

// Also handed to guard_process, and returned when an exception reaches main.
constexpr int kFailed = 1;
constexpr int kUsage = 2;
const char* const kStatusHelp =
    "exit status: 0 done (info: the player loads and plays the file); 1 failed (a file\n"
    "that cannot be read or written, or that the player would refuse); 2 usage error.";

// A whole number from min to max in steps of step, with a message that
// names the value otherwise (and why the range is what it is).
CLI::Validator whole_number(uint64_t min, uint64_t max, uint64_t step, std::string why = "") {
  // For 0, 400 and 10 this gives "0 to 400 in steps of 10". The text serves both the error message
  // and the validator's description in the help.
  std::string range = std::to_string(min) + " to " + std::to_string(max) +
                      (step > 1 ? " in steps of " + std::to_string(step) : "") + why;
  // Captures by value, because CLI11 keeps the validator and calls it during parsing, long after
  // whole_number has returned. An empty string means the value is accepted.
  auto check = [=](const std::string& v) -> std::string {
    uint64_t n = 0;
    // from_chars skips no blanks and takes no sign for an unsigned number. It stops at the first
    // other character, so "48k" gives 48 with end short of the string's end, and a number too big
    // for 64 bits sets ec.
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    // Steps count from 0, not from min, so min should itself be a multiple of step, and step must
    // not be 0. With 0 to 400 in steps of 10, 250 passes and 255 fails, as 255 % 10 is 5.
    bool ok = !v.empty() && ec == std::errc() && end == v.data() + v.size() && n >= min &&
              n <= max && n % step == 0;
    return ok ? "" : "needs a whole number from " + range + ", not '" + v + "'";
  };
  return CLI::Validator(check, range);
}

// The options and callbacks hold references into o, which parsing fills in later, so o must
// outlive the parse. The same goes for add_decode and add_info.
void add_encode(CLI::App& app, EncodeOptions& o) {
  CLI::App* c = app.add_subcommand(
      "encode", "make a DAXO file from an audio file (WAV, FLAC, Ogg Vorbis, AIFF, ...)");
  c->add_option("INPUT", o.input,
                "audio file to read (any format libsndfile reads; - for standard input)")
      ->required();
  c->add_option("OUTPUT", o.output,
                "DAXO file to write (its folder is created; - for standard output)")
      ->required();
  c->add_option("-c,--coding", o.coding,
                "auto: run-length coded when smaller and the player loads it, else raw; "
                "raw or rle: that coding")
      ->check(CLI::IsMember({"auto", "raw", "rle"}))
      ->capture_default_str();
  // The callbacks set the string directly and do not pass through the IsMember check above, so
  // their words must stay in that set.
  c->add_flag_callback(
      "--raw", [&o] { o.coding = "raw"; }, "same as --coding raw");
  c->add_flag_callback(
      "--rle", [&o] { o.coding = "rle"; }, "same as --coding rle");
  c->add_flag("-k,--keep-format", o.settings.keep_format,
              "keep the input's rate, depth and channels (default: the player's own 48000 Hz, "
              "16-bit, stereo, which it plays exactly as stored)");
  // The check runs only on a value the user gives. The default 0, which leaves the choice to the
  // encoder, is never tested and cannot be typed; channels and rate work the same way.
  c->add_option("-b,--bits", o.settings.bits,
                "8 or 16 bits per sample (default 16; with --keep-format 8 for 8-bit input)")
      ->check(CLI::IsMember({8u, 16u}));
  c->add_option("--channels", o.settings.channels,
                "1 or 2 (default 2; with --keep-format the input's, more than two mixed down "
                "to stereo)")
      ->check(CLI::IsMember({1u, 2u}));
  c->add_option("-r,--rate", o.settings.rate,
                "sample rate in Hz, resampled with soxr at very high quality (default 48000; with "
                "--keep-format the input's)")
      ->check(whole_number(1, daxo::kMaxStreamRate, 1, " (the most the player streams)"));
  // Two flags over an optional give three states: true, false, and nullopt when neither is given,
  // which leaves the choice to the encoder's own rule.
  c->add_flag_callback(
      "-d,--dither", [&o] { o.settings.dither = true; },
      "add triangular dither wherever samples are rounded");
  c->add_flag_callback(
      "--no-dither", [&o] { o.settings.dither = false; },
      "never dither (default: dither where the depth drops, except with --keep-format)");
  c->add_flag("-f,--force", o.force, "write the file even when the player would not play it");
  c->footer(
      "Mixing more than two channels: left = front left + 0.71 x (centre, left surround,\n"
      "left side, ...), right likewise, LFE dropped, each side divided by the sum of its\n"
      "weights; channels without a known role count as centre. Stereo to mono averages.\n"
      "Every lossy step (mixing, resampling, rounding, clipping) prints one warning line;\n"
      "the summary line says what was done. Rates above " +
      std::to_string(daxo::kMaxStreamRate) +
      " Hz are refused: the player streams none of them.\n"
      "An output that is the input file (through any link) is refused, the input untouched.");
}

void add_decode(CLI::App& app, DecodeOptions& o) {
  CLI::App* c =
      app.add_subcommand("decode", "write a DAXO file's samples as a WAV, FLAC, Ogg or AIFF file");
  // Decoding reads the file twice (its check, then its samples), which a
  // stream cannot give.
  auto not_stdin = [](const std::string& path) -> std::string {
    return path == "-" ? "decode reads a DAXO file, not standard input" : "";
  };
  c->add_option("INPUT", o.input, "DAXO file to read")
      ->required()
      ->check(CLI::Validator(not_stdin, "FILE"));
  // Asking output_type during parsing turns an unknown extension into a usage error, status 2,
  // before decode starts.
  auto known_type = [](const std::string& path) -> std::string {
    if (output_type(path)) return "";
    return "'" + path +
           "' names no file type decode writes: .wav, .flac, .ogg, .aiff, or - for "
           "WAV on standard output";
  };
  c->add_option("OUTPUT", o.output,
                "file to write, of the type its extension names: .wav, .flac, .ogg (Vorbis), "
                ".aiff; - for WAV on standard output (its folder is created)")
      ->required()
      ->check(CLI::Validator(known_type, "FILE"));
  c->add_flag("-p,--as-played", o.as_played,
              "write what the player feeds its device: 48000 Hz, 16-bit, stereo, with its "
              "conversion (default: the stored samples, bit-exact, at their own rate)");
  c->add_option("-v,--volume", o.volume,
                "volume in percent for --as-played, 0 to 400 in steps of 10")
      ->check(whole_number(0, 400, 10))
      ->capture_default_str();
}

void add_info(CLI::App& app, InfoOptions& o) {
  CLI::App* c = app.add_subcommand("info", "check a DAXO file as the player loads it");
  c->add_option("FILE", o.file, "DAXO file to check (- for standard input)")->required();
  // The pointer is kept so that --summary can exclude this flag; giving both is a parse error, so
  // info never has to choose between them.
  auto* json = c->add_flag("-j,--json", o.json, "print the result as JSON");
  c->add_flag("-s,--summary", o.summary,
              "print one line: format and duration, or why the player refuses it")
      ->excludes(json);
  c->footer(
      "Prints the header fields in the order the player checks them and stops at the first\n"
      "one it refuses, with the reason; then format, duration, and whether the player loads\n"
      "the file and can stream it (a raw file whose blocks need more than the 32 KiB stream\n"
      "buffer loads but never plays).");
}

// An option no command has, which the parser would only report after a
// missing argument or command: "daxo encode --bogus" names --bogus.
std::string first_unknown_option(CLI::App& app) {
  std::vector<CLI::App*> apps{&app};
  for (CLI::App* sub : app.get_subcommands()) apps.push_back(sub);
  for (CLI::App* a : apps)
    for (const std::string& arg : a->remaining())
      if (arg.size() > 1 && arg[0] == '-') return arg;
  return "";
}

int run(int argc, char** argv) {
  CLI::App app{"Makes, checks and decodes DAXO audio files for view_backend_daxo.", "daxo"};
  app.set_version_flag("-V,--version", std::string("daxo ") + VYROS_VERSION);
  app.require_subcommand(1);
  EncodeOptions enc;
  DecodeOptions dec;
  InfoOptions inf;
  add_encode(app, enc);
  add_decode(app, dec);
  add_info(app, inf);
  for (CLI::App* sub : app.get_subcommands({})) {
    std::string own = sub->get_footer();
    sub->footer(own.empty() ? kStatusHelp : own + "\n\n" + kStatusHelp);
  }
  app.footer(kStatusHelp);  // after the subcommands, which would inherit it
  if (argc > 1 && argv[1][0] != '-' &&
      app.get_subcommands([&](CLI::App* c) { return c->get_name() == argv[1]; }).empty()) {
    std::cerr << "daxo: unknown command '" << argv[1]
              << "' (encode, decode or info; daxo --help)\n";
    return kUsage;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::string unknown = first_unknown_option(app);
    std::cerr << "daxo: " << (unknown.empty() ? e.what() : "unknown option " + unknown)
              << " (daxo --help, daxo COMMAND --help)\n";
    return kUsage;
  }
  if (app.got_subcommand("encode")) return encode(enc);
  if (app.got_subcommand("decode")) return decode(dec);
  return info(inf);
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first, so that it precedes all parsing and file work.
  vyros::guard_process("daxo", kFailed);
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "daxo: " << e.what() << "\n";
    return kFailed;
  }
}
