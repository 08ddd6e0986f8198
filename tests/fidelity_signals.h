// Test signals given as functions of time, so that the very same signal
// can be sampled at the input's rate (to encode) and at the player's
// 48000 Hz in double precision (the reference of what should be heard),
// and the signal-to-noise ratio of what the player plays against it.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fidelity {

struct Signal {
  const char* name;
  int rate;      // of the input file
  int channels;  // of the input file
  double seconds;
  std::function<double(double t, int channel)> at;  // in [-1, 1]
};

// A 50 ms fade at each end keeps the signal band-limited where it
// starts and stops.
inline double fade(double t, double seconds) {
  double edge = std::min(t, seconds - t) / 0.05;
  return edge >= 1 ? 1 : edge <= 0 ? 0 : 0.5 - 0.5 * std::cos(M_PI * edge);
}

inline std::vector<Signal> signals() {
  return {
      {"44.1 kHz stereo, 5 kHz tone", 44100, 2, 2.0,
       [](double t, int ch) { return 0.5 * fade(t, 2.0) * std::sin(2 * M_PI * 5000 * t + ch); }},
      {"22.05 kHz mono, 3 kHz tone", 22050, 1, 2.0,
       [](double t, int) { return 0.5 * fade(t, 2.0) * std::sin(2 * M_PI * 3000 * t); }},
      // A sweep over the voice band with a syllable-like 4 Hz envelope.
      {"8 kHz mono, speech-like sweep", 8000, 1, 2.0,
       [](double t, int) {
         double phase = 2 * M_PI * (200 * t + 0.5 * (3400 - 200) / 2.0 * t * t);
         return 0.5 * fade(t, 2.0) * (0.6 + 0.4 * std::sin(2 * M_PI * 4 * t)) * std::sin(phase);
       }},
  };
}

// The signal sampled at rate, rounded to 16 bits, interleaved.
inline std::vector<int16_t> sampled16(const Signal& s, int rate) {
  std::vector<int16_t> out;
  for (int64_t i = 0; i < int64_t(s.seconds * rate); ++i)
    for (int ch = 0; ch < s.channels; ++ch)
      out.push_back(int16_t(std::lround(s.at(double(i) / rate, ch) * 32767)));
  return out;
}

// SNR in dB of interleaved 48000 Hz stereo samples against the signal at
// 48000 Hz in double precision (a mono signal on both sides), over all but
// the first and last 0.1 s.
inline double snr_db(const Signal& s, const std::vector<int16_t>& played) {
  double signal = 0, noise = 0;
  size_t frames = played.size() / 2;
  for (size_t k = 4800; k + 4800 < frames; ++k)
    for (int ch = 0; ch < 2; ++ch) {
      double want = s.at(double(k) / 48000, s.channels == 1 ? 0 : ch) * 32767;
      double got = played[2 * k + ch];
      signal += want * want;
      noise += (got - want) * (got - want);
    }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

}  // namespace fidelity
