// make_default_track: synthesises the bundled demo track, a short piece of
// music (a chord progression with bass, pads and a plucked melody), and
// writes it as a raw DAXO file in the player's own format, 48000 Hz 16-bit
// stereo, which it plays through its direct path exactly as stored.
//
//   make_default_track OUT.daxo [SECONDS]
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "daxo.h"

namespace {

constexpr double kRate = daxo::kOutputRate;
constexpr double kPi = 3.14159265358979323846;

double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Attack, decay to a sustain level, release at the note's end.
double envelope(double t, double length, double attack, double decay, double sustain,
                double release) {
  if (t < 0 || t > length + release) return 0;
  double level = t < attack           ? t / attack
                 : t < attack + decay ? 1 - (1 - sustain) * (t - attack) / decay
                                      : sustain;
  if (t > length) level *= 1 - (t - length) / release;
  return level;
}

struct Voice {
  int note;
  double start, length;  // seconds
  double gain, pan;      // pan: 0 left .. 1 right
  enum Kind { Pad, Bass, Pluck } kind;
};

double tone(const Voice& v, double t) {
  double f = midi_hz(v.note), phase = 2 * kPi * f * t;
  switch (v.kind) {
    case Voice::Pad:  // soft, a little detuned for width
      return (std::sin(phase) + 0.35 * std::sin(2 * phase) + 0.15 * std::sin(3 * phase) +
              0.5 * std::sin(phase * 1.003)) *
             0.5 * envelope(t, v.length, 0.25, 0.4, 0.7, 0.5);
    case Voice::Bass:
      return (std::sin(phase) + 0.3 * std::sin(2 * phase)) *
             envelope(t, v.length, 0.01, 0.2, 0.6, 0.15);
    case Voice::Pluck: {
      // Bright attack whose upper partials die away faster.
      double s = 0;
      for (int h = 1; h <= 6; ++h) s += std::sin(h * phase) * std::exp(-t * (2.0 + 3.0 * h)) / h;
      return s * envelope(t, v.length, 0.005, 0.05, 0.9, 0.2);
    }
  }
  return 0;
}

std::vector<Voice> score(double seconds) {
  // C major, A minor, F major, G major: two seconds each, repeated.
  const int chords[4][3] = {{60, 64, 67}, {57, 60, 64}, {53, 57, 60}, {55, 59, 62}};
  const int melody[4][4] = {{76, 74, 72, 79}, {76, 72, 69, 72}, {77, 76, 72, 69}, {74, 71, 67, 74}};
  std::vector<Voice> voices;
  for (int bar = 0; bar * 2.0 < seconds; ++bar) {
    const int c = bar % 4;
    double t0 = bar * 2.0;
    for (int i = 0; i < 3; ++i)
      voices.push_back({chords[c][i], t0, 1.8, 0.09, 0.3 + 0.2 * i, Voice::Pad});
    voices.push_back({chords[c][0] - 24, t0, 0.9, 0.22, 0.5, Voice::Bass});
    voices.push_back({chords[c][0] - 12, t0 + 1.0, 0.9, 0.18, 0.5, Voice::Bass});
    for (int i = 0; i < 4; ++i)
      voices.push_back({melody[c][i], t0 + 0.5 * i, 0.4, 0.16, i % 2 ? 0.65 : 0.4, Voice::Pluck});
  }
  return voices;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_default_track OUT.daxo [SECONDS]\n");
    return 2;
  }
  double seconds = argc == 3 ? std::atof(argv[2]) : 8.0;
  if (!(seconds > 0 && seconds <= 600)) {
    std::fprintf(stderr, "make_default_track: bad length %s\n", argv[2]);
    return 2;
  }
  const size_t frames = size_t(seconds * kRate);
  std::vector<double> left(frames), right(frames);
  for (const Voice& v : score(seconds)) {
    size_t first = size_t(v.start * kRate);
    size_t last = std::min(frames, size_t((v.start + v.length + 0.5) * kRate));
    for (size_t i = first; i < last; ++i) {
      double s = v.gain * tone(v, i / kRate - v.start);
      left[i] += s * std::sqrt(1 - v.pan);
      right[i] += s * std::sqrt(v.pan);
    }
  }
  // Fade the last half second so the track ends cleanly.
  std::vector<uint8_t> pcm;
  pcm.reserve(frames * 4);
  for (size_t i = 0; i < frames; ++i) {
    double fade = std::min(1.0, (frames - i) / (0.5 * kRate));
    for (double s : {left[i], right[i]}) {
      long v = std::lround(std::tanh(1.8 * s * fade) * 30000);
      int16_t w = int16_t(v);
      pcm.push_back(uint8_t(w));
      pcm.push_back(uint8_t(uint16_t(w) >> 8));
    }
  }
  daxo::Format format{2, 16, daxo::kOutputRate};
  if (!daxo::write_file(argv[1], format, pcm, daxo::Coding::Raw)) {
    std::fprintf(stderr, "make_default_track: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
