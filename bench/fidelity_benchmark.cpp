// fidelity_benchmark: how close what the player plays comes to an ideal
// resample of the input (signal-to-noise ratio in dB), for files encoded
// by default (the player's 48000 Hz) and with --keep-format (the input's
// rate, which the player converts by repeating and skipping samples).
#include <sndfile.h>

#include <cstdio>
#include <filesystem>

#include "as_played.h"
#include "encode_file.h"
#include "fidelity_signals.h"
#include "guest.h"

namespace {

bool write_input(const std::string& path, const fidelity::Signal& s) {
  SF_INFO info{};
  info.channels = s.channels;
  info.samplerate = s.rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return false;
  std::vector<int16_t> samples = fidelity::sampled16(s, s.rate);
  sf_writef_short(f, samples.data(), sf_count_t(samples.size() / s.channels));
  return sf_close(f) == 0;
}

// The SNR of the file encoded with these settings, as played; NaN when it
// could not be made.
double played_snr(const fidelity::Signal& s, const std::string& input, const std::string& output,
                  bool keep_format) {
  daxo::EncodeRequest request;
  request.input = input;
  request.output = output;
  request.settings.keep_format = keep_format;
  std::string error;
  if (!daxo::encode_file(
          request, [](const std::string&) {}, &error))
    return NAN;
  auto bytes = daxo::read_bytes(output);
  daxo::LoadResult loaded = daxo::check_file(*bytes);
  return fidelity::snr_db(s, daxo::as_played(loaded, 100));
}

}  // namespace

int main() {
  vyros::test::TempRoot root;
  std::string input = (root.path() / "in.wav").string();
  std::string output = (root.path() / "t.daxo").string();
  std::printf("as played against an ideal 48000 Hz resample (SNR, dB)\n\n");
  std::printf("%-32s %12s %14s %8s\n", "input", "default", "--keep-format", "goal");
  bool ok = true;
  for (const fidelity::Signal& s : fidelity::signals()) {
    if (!write_input(input, s)) return 1;
    double by_default = played_snr(s, input, output, false);
    double kept = played_snr(s, input, output, true);
    ok = ok && by_default >= 80;
    std::printf("%-32s %12.1f %14.1f %8s\n", s.name, by_default, kept, ">= 80");
  }
  return ok ? 0 : 1;
}
