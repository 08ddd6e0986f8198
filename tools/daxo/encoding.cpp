#include "encoding.h"

#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <type_traits>

namespace daxo {

namespace {

// A side or centre channel enters at about 3 dB below a front channel, before the weights are
// normalised.
constexpr double kSideWeight = 0.70710678118654752;  // 1/sqrt(2)
constexpr size_t kChunkFrames = 65536;

enum class Side { Left, Right, LeftSide, RightSide, Centre, Dropped };

// Sorts a channel role by the output it feeds. Centre feeds both outputs, so a channel with an
// unknown role is still heard instead of being lost.
Side side_of(int role) {
  switch (role) {
    case SF_CHANNEL_MAP_LEFT:
    case SF_CHANNEL_MAP_FRONT_LEFT: return Side::Left;
    case SF_CHANNEL_MAP_RIGHT:
    case SF_CHANNEL_MAP_FRONT_RIGHT: return Side::Right;
    case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
    case SF_CHANNEL_MAP_REAR_LEFT:
    case SF_CHANNEL_MAP_SIDE_LEFT:
    case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
    case SF_CHANNEL_MAP_TOP_REAR_LEFT: return Side::LeftSide;
    case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
    case SF_CHANNEL_MAP_REAR_RIGHT:
    case SF_CHANNEL_MAP_SIDE_RIGHT:
    case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
    case SF_CHANNEL_MAP_TOP_REAR_RIGHT: return Side::RightSide;
    case SF_CHANNEL_MAP_LFE: return Side::Dropped;
    default:  // centres, mono, ambisonic and unknown channels
      return Side::Centre;
  }
}

// Scales the weights to a sum of 1, so that mixing channels within full scale cannot go beyond it.
// When no channel feeds this output the sum is 0 and the weights stay 0, which avoids a division
// by zero.
void normalise(std::vector<double>& weights) {
  double sum = 0;
  for (double w : weights) sum += w;
  if (sum > 0)
    for (double& w : weights) w /= sum;
}

// Input bits per sample of a libsndfile subtype; 0 for floating point and
// lossy codecs, which have no fixed depth.
unsigned input_bits(int format) {
  // The mask strips the container type and byte order. A result of 0 makes open() treat the
  // samples as losing depth at any output size.
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32: return 32;
    case SF_FORMAT_FLOAT:
    case SF_FORMAT_DOUBLE:
    case SF_FORMAT_VORBIS:
    case SF_FORMAT_OPUS:
    case 0x0080:  // MPEG layers I to III (libsndfile 1.1 and later)
    case 0x0081:
    case 0x0082: return 0;
    default:  // 16-bit PCM, and codecs that decode to at most 16 bits
      return 16;
  }
}

std::string depth_text(unsigned bits) {
  return bits ? std::to_string(bits) + "-bit" : "floating-point";
}

struct SndFileCloser {
  void operator()(SNDFILE* f) const { sf_close(f); }
};

// The roles of a file's channels, as libsndfile's SF_CHANNEL_MAP_* values.
using ChannelRoles = std::vector<int>;

// Weights of each input channel in the left and right output.
struct StereoWeights {
  std::vector<double> left, right;
};

ChannelRoles default_roles(unsigned channels) {
  static const int order[] = {
      SF_CHANNEL_MAP_FRONT_LEFT,
      SF_CHANNEL_MAP_FRONT_RIGHT,
      SF_CHANNEL_MAP_FRONT_CENTER,
      SF_CHANNEL_MAP_LFE,
      SF_CHANNEL_MAP_REAR_LEFT,
      SF_CHANNEL_MAP_REAR_RIGHT,
      SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER,
      SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER,
      SF_CHANNEL_MAP_REAR_CENTER,
      SF_CHANNEL_MAP_SIDE_LEFT,
      SF_CHANNEL_MAP_SIDE_RIGHT,
  };
  ChannelRoles roles;
  // Channels past the end of the table get the INVALID role, which side_of() counts as centre.
  for (unsigned c = 0; c < channels; ++c)
    roles.push_back(c < std::size(order) ? order[c] : SF_CHANNEL_MAP_INVALID);
  return roles;
}

// For front left, front right, centre, LFE, rear left and rear right, the left weights start as 1,
// 0, 0.707, 0, 0.707, 0. Their sum is 2.414, so they end as 0.414, 0, 0.293, 0, 0.293, 0; the
// right side mirrors this.
StereoWeights downmix_weights(const ChannelRoles& roles) {
  StereoWeights w;
  for (int role : roles) {
    Side side = side_of(role);
    w.left.push_back(side == Side::Left                               ? 1
                     : side == Side::LeftSide || side == Side::Centre ? kSideWeight
                                                                      : 0);
    w.right.push_back(side == Side::Right                               ? 1
                      : side == Side::RightSide || side == Side::Centre ? kSideWeight
                                                                        : 0);
  }
  normalise(w.left);
  normalise(w.right);
  return w;
}

// Mixes interleaved frames of in_channels to out_channels (1 or 2).
class Mixer {
 public:
  Mixer(unsigned in_channels, const ChannelRoles& roles, unsigned out_channels)
      : in_(in_channels), out_(out_channels) {
    // Mono and stereo input skip the weights, so their channel roles have no effect on the mix.
    if (in_ > 2) weights_ = downmix_weights(roles);
  }
  // Resizes out to exactly the mixed samples, so one buffer can serve every chunk.
  void mix(const float* in, size_t frames, std::vector<float>& out) const {
    out.resize(frames * out_);
    for (size_t i = 0; i < frames; ++i) {
      const float* frame = in + i * in_;
      // Mono is taken as both left and right. Averaging the two for a mono output gives the same
      // value back, so mono to mono changes nothing.
      double left = frame[0], right = in_ > 1 ? frame[1] : frame[0];
      if (in_ > 2) {
        left = right = 0;
        for (unsigned c = 0; c < in_; ++c) {
          left += weights_.left[c] * frame[c];
          right += weights_.right[c] * frame[c];
        }
      }
      if (out_ == 1) {
        out[i] = float((left + right) / 2);
      } else {
        out[2 * i] = float(left);
        out[2 * i + 1] = float(right);
      }
    }
  }

 private:
  unsigned in_, out_;
  StereoWeights weights_;
};

// Rounds samples to the target depth, keeping the dither generator's state
// across calls.
class Quantiser {
 public:
  Quantiser(unsigned bits, bool dither) : bits_(bits), dither_(dither) {}
  // Appends to out without clearing it. n counts single samples, not frames.
  void append(const float* samples, size_t n, std::vector<uint8_t>& out) {
    // libsndfile's float reads divide integer PCM by the same full scale, so undithered 16-bit
    // input comes back bit for bit: 1000 is read as 1000/32768 and scaled to 1000 again.
    double scale = bits_ == 8 ? 128.0 : 32768.0;
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (size_t i = 0; i < n; ++i) {
      double v = samples[i] * scale;
      // The difference of two uniform values is triangular noise between -1 and 1 output steps.
      if (dither_) v += unit(rng_) - unit(rng_);
      // The positive limit is one step lower than the negative: 1.0 scales to 32768 and is held at
      // 32767, while -1.0 fits as -32768. NaN is caught first, because clamp would let it through
      // and its conversion to int is undefined.
      double r = std::isnan(v) ? 0 : std::clamp(std::nearbyint(v), -scale, scale - 1);
      // Rounding or dither at the edges is not clipping; input beyond full scale is.
      if (samples[i] >= 1.0f || samples[i] < -1.0f) ++clipped;
      int s = int(r);
      if (bits_ == 8) {
        // 8-bit samples are stored unsigned with 128 as zero, so -128 becomes 0 and 127 becomes
        // 255.
        out.push_back(uint8_t(s + 128));
      } else {
        out.push_back(uint8_t(s & 0xFF));
        out.push_back(uint8_t((s >> 8) & 0xFF));
      }
    }
  }
  uint64_t clipped = 0;

 private:
  unsigned bits_;
  bool dither_;
  // The fixed seed makes the dither repeatable: the same input and settings give the same bytes.
  std::mt19937 rng_{20240601};
};

// soxr as a stream: interleaved float frames in, resampled frames out to
// the sink as they come.
class Resampler {
 public:
  using Sink = std::function<void(const float* samples, size_t count)>;
  // On failure *error is set and ok() is false; feed() must not be called then.
  Resampler(double from, double to, unsigned channels, std::string* error)
      : channels_(channels), out_(kOutFrames * channels) {
    soxr_error_t e = nullptr;
    soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_.reset(soxr_create(from, to, channels, &e, nullptr, &quality, nullptr));
    if (!soxr_) *error = std::string("resampler: ") + soxr_strerror(e);
  }
  bool ok() const { return soxr_ != nullptr; }

  // data null: the input has ended, hand out what soxr still holds. The
  // output goes out in pieces of kOutFrames, whatever the ratio.
  bool feed(const float* data, size_t frames, const Sink& sink) {
    size_t capacity = kOutFrames;
    // soxr may take only part of the input or fill the whole output buffer, so the loop goes on
    // until the input is used up and a piece comes back short. A full piece means more may be
    // waiting: 65536 frames doubled in rate make about 131072, some eight pieces.
    for (;;) {
      size_t used = 0, made = 0;
      if (soxr_process(soxr_.get(), data, frames, &used, out_.data(), capacity, &made))
        return false;
      // The sink counts samples, not frames, and may get a count of 0.
      sink(out_.data(), made * channels_);
      // A null pointer must stay null while draining, since that is what tells soxr the input has
      // ended.
      if (data) data += used * channels_;
      frames -= used;
      if (made < capacity && frames == 0) return true;
    }
  }

 private:
  struct Deleter {
    void operator()(soxr_t s) const { soxr_delete(s); }
  };
  static constexpr size_t kOutFrames = 16384;
  // soxr_t is itself a pointer type, so the pointer is removed to name what unique_ptr owns.
  std::unique_ptr<std::remove_pointer_t<soxr_t>, Deleter> soxr_;
  unsigned channels_;
  std::vector<float> out_;
};

// With two or fewer input channels the text assumes stereo going to mono, the one such case for
// which open() calls this.
std::string mix_warning(unsigned in, unsigned out, const ChannelRoles& roles) {
  std::ostringstream w;
  if (in > 2) {
    bool lfe = std::count(roles.begin(), roles.end(), SF_CHANNEL_MAP_LFE) > 0;
    w << in << " channels mixed down to " << (out == 1 ? "stereo, then mono" : "stereo")
      << " (front left/right 1, centre and surround 0.71, normalised"
      << (lfe ? "; LFE dropped" : "") << ")";
  } else {
    w << "stereo mixed to mono (average of left and right)";
  }
  return w.str();
}

std::string channels_text(unsigned n) {
  return n == 1 ? "mono" : n == 2 ? "stereo" : std::to_string(n) + " channels";
}

std::string kind_of(int format) {
  SF_FORMAT_INFO info{};
  info.format = format & SF_FORMAT_TYPEMASK;
  if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
    return "audio";
  std::string name = info.name;
  return name.substr(0, name.find(' '));  // "WAV (Microsoft)" gives "WAV"
}

// Standard input as a file libsndfile can seek in: itself when it is one,
// else copied into an anonymous temporary file (FLAC, among others, cannot
// be read from a pipe).
std::optional<int> seekable_stdin(std::FILE*& spool) {
  if (::lseek(STDIN_FILENO, 0, SEEK_CUR) >= 0) return STDIN_FILENO;
  spool = std::tmpfile();
  if (!spool) return std::nullopt;
  char piece[1 << 16];
  for (ssize_t n; (n = ::read(STDIN_FILENO, piece, sizeof piece)) != 0;) {
    if (n < 0 || std::fwrite(piece, 1, size_t(n), spool) != size_t(n)) return std::nullopt;
  }
  // libsndfile reads through the descriptor and would miss bytes still in the stdio buffer. The
  // descriptor also stands at the end after writing, so it has to be rewound.
  if (std::fflush(spool) != 0) return std::nullopt;
  ::lseek(fileno(spool), 0, SEEK_SET);
  return fileno(spool);
}

}  // namespace

struct Encoder::Parts {
  std::FILE* spool = nullptr;
  std::unique_ptr<SNDFILE, SndFileCloser> in;
  ChannelRoles roles;
  std::optional<Mixer> mixer;
  std::optional<Resampler> resampler;
  std::optional<Quantiser> quantiser;
  std::vector<float> chunk, mixed;  // one block of input, mixed
  std::vector<uint8_t> bytes;       // its samples as output bytes
  uint64_t total = 0;
  // The libsndfile handle may read from the spool's descriptor, so it is closed before the spool.
  ~Parts() {
    in.reset();
    if (spool) std::fclose(spool);
  }
};

Encoder::Encoder() : parts_(std::make_unique<Parts>()) {}
// Defined here, where Parts is a complete type, as unique_ptr needs that to delete it.
Encoder::~Encoder() = default;

std::unique_ptr<Encoder> Encoder::open(const std::string& path, const EncodeSettings& settings,
                                       std::string* error) {
  std::unique_ptr<Encoder> e(new Encoder);
  e->path_ = path;
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return nullptr;
  };
  if (settings.rate > kMaxStreamRate)
    return fail("a rate above " + std::to_string(kMaxStreamRate) + " Hz cannot be played");
  Parts& p = *e->parts_;
  SF_INFO info{};
  if (path == "-") {
    std::optional<int> fd = seekable_stdin(p.spool);
    if (!fd) return fail("cannot read standard input");
    p.in.reset(sf_open_fd(*fd, SFM_READ, &info, SF_FALSE));
  } else {
    if (std::string why = unreadable_reason(path); !why.empty()) return fail(why);
    p.in.reset(sf_open(path.c_str(), SFM_READ, &info));
  }
  if (!p.in)
    return fail(std::string("not an audio file libsndfile reads (") + sf_strerror(nullptr) + ")");
  if (info.channels < 1 || info.samplerate <= 0) return fail("no channels or no sample rate");

  InputFormat& in = e->input_;
  in.kind = kind_of(info.format);
  in.rate = uint32_t(info.samplerate);
  in.channels = unsigned(info.channels);
  in.bits = input_bits(info.format);
  if (info.frames >= 0 && info.frames != SF_COUNT_MAX) in.frames = uint64_t(info.frames);
  p.roles.resize(in.channels);
  if (!sf_command(p.in.get(), SFC_GET_CHANNEL_MAP_INFO, p.roles.data(),
                  int(p.roles.size() * sizeof(int))))
    p.roles = default_roles(in.channels);

  Format& fmt = e->format_;
  bool keep = settings.keep_format;
  fmt.channels = uint8_t(settings.channels ? settings.channels
                         : keep            ? std::min(in.channels, 2u)
                                           : 2u);
  fmt.bits = uint8_t(settings.bits ? settings.bits : keep && in.bits == 8 ? 8 : 16);
  fmt.sample_rate = settings.rate ? settings.rate : keep ? in.rate : kOutputRate;

  auto& steps = e->steps_;
  auto& warnings = e->warnings_;
  if (fmt.channels < std::min(in.channels, 2u) || in.channels > 2) {
    warnings.push_back(mix_warning(in.channels, fmt.channels, p.roles));
    steps.push_back("mixed " + channels_text(in.channels) + " → " + channels_text(fmt.channels));
  } else if (fmt.channels > in.channels) {
    steps.push_back("mono copied to both channels");
  }
  // Resampling at this quality loses nothing audible: the summary line
  // names it, no warning does.
  bool resampled = fmt.sample_rate != in.rate;
  if (resampled)
    steps.push_back("resampled " + std::to_string(in.rate) + " → " +
                    std::to_string(fmt.sample_rate) + " Hz");
  bool depth_drops = in.bits == 0 || in.bits > fmt.bits;
  // Dither only where samples change: untouched input stays bit-exact.
  bool changes = depth_drops || !warnings.empty() || resampled;
  bool dither = settings.dither ? *settings.dither && changes : !keep && depth_drops;
  std::string dithered = dither ? " with dither" : "";
  if (depth_drops) {
    // Rounded with dither, what is lost is noise below the new floor.
    if (!dither)
      warnings.push_back(depth_text(in.bits) + " samples rounded to " + std::to_string(fmt.bits) +
                         " bits without dither");
    steps.push_back("rounded " +
                    (in.bits ? std::to_string(in.bits) : std::string("floating-point")) + " → " +
                    std::to_string(fmt.bits) + " bits" + dithered);
  } else if (dither) {
    steps.push_back("dithered");
  }
  if (in.bits == 8 && fmt.bits == 16) steps.push_back("widened 8 → 16 bits");

  if (fmt.sample_rate != in.rate) {
    std::string why;
    p.resampler.emplace(in.rate, fmt.sample_rate, fmt.channels, &why);
    if (!p.resampler->ok()) return fail(why);
  }
  p.mixer.emplace(in.channels, p.roles, fmt.channels);
  p.quantiser.emplace(fmt.bits, dither);
  return e;
}

// An estimate from the length the input file declares: 44100 frames at 44100 Hz give 48000 at
// 48000 Hz. The number run() delivers may differ.
std::optional<uint64_t> Encoder::expected_frames() const {
  if (!input_.frames) return std::nullopt;
  return uint64_t(std::llround(double(*input_.frames) * format_.sample_rate / input_.rate));
}

bool Encoder::run(const Sink& sink, std::string* error) {
  Step s = Step::More;
  while ((s = step(sink, error)) == Step::More) {
  }
  return s == Step::Done;
}

uint64_t Encoder::bytes_made() const { return parts_->total; }

Encoder::Step Encoder::step(const Sink& sink, std::string* error) {
  Parts& p = *parts_;
  auto fail = [&](const std::string& why) {
    *error = path_ + ": " + why;
    return Step::Failed;
  };
  auto quantise_out = [&](const float* samples, size_t n) {
    p.bytes.clear();
    p.quantiser->append(samples, n, p.bytes);
    p.total += p.bytes.size();
    if (!p.bytes.empty()) sink(p.bytes.data(), p.bytes.size());
  };
  p.chunk.resize(kChunkFrames * input_.channels);
  sf_count_t got = sf_readf_float(p.in.get(), p.chunk.data(), sf_count_t(kChunkFrames));
  if (got > 0) {
    p.mixer->mix(p.chunk.data(), size_t(got), p.mixed);
    if (!p.resampler) {
      quantise_out(p.mixed.data(), p.mixed.size());
    } else if (!p.resampler->feed(p.mixed.data(), size_t(got), quantise_out)) {
      return fail("resampling failed");
    }
    return Step::More;
  }
  if (sf_error(p.in.get()) != SF_ERR_NO_ERROR)
    return fail(std::string("read error: ") + sf_strerror(p.in.get()));
  if (p.resampler && !p.resampler->feed(nullptr, 0, quantise_out)) return fail("resampling failed");
  if (p.quantiser->clipped)
    warnings_.push_back(std::to_string(p.quantiser->clipped) +
                        " samples beyond full scale clipped");
  if (p.total == 0) return fail("holds no samples");
  return Step::Done;
}

// Each call starts a new Quantiser, so the dither sequence restarts and equal calls give equal
// bytes. clipped may be null.
std::vector<uint8_t> quantise(const std::vector<float>& samples, unsigned bits, bool dither,
                              uint64_t* clipped) {
  Quantiser q(bits, dither);
  std::vector<uint8_t> out;
  q.append(samples.data(), samples.size(), out);
  if (clipped) *clipped = q.clipped;
  return out;
}

}  // namespace daxo
