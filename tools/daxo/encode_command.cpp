// daxo encode: reads an audio file, converts it and writes the DAXO file
// the player can play, in the coding that suits it.
#include <iostream>

#include "commands.h"

namespace daxo_command {
namespace {

// Why the player would not play a coded file; empty when it would.
std::string coded_refusal(const std::vector<uint8_t>& file) {
  daxo::LoadResult r = daxo::check_file(file);
  if (r.ok) return "";
  daxo::Header h = daxo::parse_header(file.data());
  uint64_t decoded = uint64_t(h.frame_count) * r.format.frame_size();
  if (r.reason.find("heap") == std::string::npos) return r.reason;
  return r.reason + " (" + std::to_string(daxo::coded_heap_bytes(h.payload_size, decoded)) +
         " bytes of " + std::to_string(daxo::kPlayerHeapSize) + ")";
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
                    (c == Coding::Raw ? "; try --coding auto or a lower --rate"
                                      : "; try --coding raw or auto") +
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

}  // namespace

int encode(const EncodeOptions& o) {
  std::string error;
  auto audio = daxo::encode_audio(o.input, o.settings, &error);
  if (!audio) throw Failure(error);
  for (const std::string& w : audio->warnings) warn(w);
  uint64_t frames = audio->pcm.size() / audio->format.frame_size();
  if (frames > 0xFFFFFFFFull || audio->pcm.size() > 0xFFFFFFFFull)
    throw Failure(o.input + ": too long for a DAXO file at " +
                  std::to_string(audio->format.sample_rate) + " Hz");
  std::vector<uint8_t> file = choose_file(*audio, o);
  make_parent_folder(o.output);
  if (!daxo::write_bytes(o.output, file, &error)) throw Failure(error);
  daxo::Header h = daxo::parse_header(file.data());
  std::cout << o.output << ": " << format_text(audio->format) << ", "
            << (h.coding ? "run-length coded" : "raw") << ", " << frames << " frames\n";
  return 0;
}

}  // namespace daxo_command
