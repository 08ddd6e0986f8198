// daxo decode: a DAXO file's samples, as stored or as the player plays
// them, written as a WAV file.
#include <sndfile.h>

#include "as_played.h"
#include "commands.h"
#include "output_file.h"

namespace daxo_command {
namespace {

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
  for (size_t i = 0; i + width <= r.pcm.size(); i += width)
    out.push_back(daxo::sample16(&r.pcm[i], r.format.bits));
  return out;
}

}  // namespace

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

}  // namespace daxo_command
