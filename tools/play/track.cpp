/*
 * Turns one file of the list into a DAXO file in the track folder and a Track that describes it.
 * prepare_track empties the folder, then takes one of two paths: a file that begins with DAXO's
 * magic is checked and copied as it is, anything else goes through convert. Both paths end in the
 * same check of the file written, which gives the length and frame count. Failures come back as
 * nullopt with the reason in *error.
 */
#include "track.h"

#include <fstream>

#include "as_played.h"
#include "clock_text.h"
#include "encode_file.h"

namespace vyros_play {
namespace {

namespace fs = std::filesystem;

bool starts_as_daxo(const std::string& path) {
  uint8_t magic[4] = {};
  std::ifstream in(path, std::ios::binary);
  in.read(reinterpret_cast<char*>(magic), sizeof magic);
  // Put together byte by byte, lowest first, so the result does not depend on the host's byte
  // order. A file under four bytes leaves zeros here and fails the gcount test.
  uint32_t word = uint32_t(magic[0]) | uint32_t(magic[1]) << 8 | uint32_t(magic[2]) << 16 |
                  uint32_t(magic[3]) << 24;
  return in.gcount() == 4 && word == daxo::kMagic;
}

// The file's name without its extension, as the player's file: short
// enough for any file system, cut at a character boundary.
std::string track_file_name(const std::string& path) {
  std::string stem = fs::path(path).stem().string();
  if (stem.size() > 200) {
    // With a two-byte character at bytes 199 and 200, stem[200] is a continuation byte, so cut
    // steps back to 199 and the whole character goes.
    size_t cut = 200;
    while (cut > 0 && (uint8_t(stem[cut]) & 0xC0) == 0x80) --cut;
    stem.resize(cut);
  }
  return (stem.empty() ? "track" : stem) + ".daxo";
}

std::string channels_text(unsigned n) {
  return n == 1 ? "mono" : n == 2 ? "stereo" : std::to_string(n) + " channels";
}

std::string format_text(const std::string& kind, uint32_t rate, unsigned bits, unsigned channels) {
  return kind + ", " + std::to_string(rate) + " Hz, " +
         (bits ? std::to_string(bits) + "-bit" : std::string("floating-point")) + ", " +
         channels_text(channels);
}

// Why the player would not play a DAXO file, in the words of the list.
std::string refusal(const daxo::LoadResult& r) {
  // An empty result means playable; a file that loads can still be refused for its stream_problem.
  if (r.ok) return r.stream_problem.empty() ? "" : "too fast to stream (" + r.stream_problem + ")";
  // The cases are told apart by words in daxo's reason, so a change of its wording changes the
  // message chosen here.
  if (r.reason.find("heap") != std::string::npos)
    return "too large for the player (" + r.reason + ")";
  if (r.reason.find("too long") != std::string::npos) return r.reason;
  return "not a file the player plays (" + r.reason + ")";
}

// An audio file converted to the player's format into target; its
// description, or nullopt with the reason.
std::optional<std::string> convert(const std::string& file, const fs::path& target,
                                   std::string* why) {
  daxo::EncodeRequest request;
  request.input = file;
  request.output = target.string();
  std::unique_ptr<daxo::Encoder> probe = daxo::Encoder::open(file, request.settings, why);
  if (!probe) {
    *why = why->substr(file.size() + 2);  // without the file's name, put in front again later
    return std::nullopt;
  }
  // A copy, since the description is built from it after the probe is gone.
  const daxo::InputFormat in = probe->input();
  std::optional<uint64_t> frames = probe->expected_frames();
  // With 4-byte frames this is 1073741823 frames, a little over six hours at 48000 Hz.
  uint64_t limit = 0xFFFFFFFFull / probe->format().frame_size();  // the header's byte count
  probe.reset();
  // An input whose length is not known beforehand skips this test and goes on to encode_file.
  if (frames && *frames > limit) {
    *why = "too long for the player: " + vyros::clock_text(*frames * 1000 / daxo::kOutputRate) +
           ", a DAXO file of its format holds at most " +
           vyros::clock_text(limit * 1000 / daxo::kOutputRate);
    return std::nullopt;
  }
  auto ignore_warnings = [](const std::string&) {};
  if (!daxo::encode_file(request, ignore_warnings, why)) return std::nullopt;
  return format_text(in.kind, in.rate, in.bits, in.channels);
}

}  // namespace

std::optional<Track> prepare_track(const std::string& file, const TrackFolder& folder,
                                   std::string* error) {
  folder.clear();
  auto fail = [&](const std::string& why) {
    *error = file + ": " + why;
    return std::nullopt;
  };
  std::string unreadable = daxo::unreadable_reason(file);
  if (!unreadable.empty()) return fail(unreadable);
  std::string name = track_file_name(file);
  fs::path target = folder.host_path(name);
  std::string description;
  if (starts_as_daxo(file)) {
    std::optional<daxo::LoadResult> r = daxo::check_path(file, error);
    if (!r) return std::nullopt;
    std::string why = refusal(*r);
    if (!why.empty()) return fail(why);
    std::error_code ec;
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return fail("cannot be copied for the player: " + ec.message());
    description = format_text("DAXO", r->format.sample_rate, r->format.bits, r->format.channels) +
                  (r->raw ? ", raw" : ", run-length coded");
  } else {
    std::string why;
    std::optional<std::string> converted = convert(file, target, &why);
    if (!converted) return fail(why);
    description = *converted;
  }
  // What the player will load, checked as it checks it.
  std::optional<daxo::LoadResult> ready = daxo::check_path(target.string(), error);
  // Here check_path has set the error itself, so fail() is not used.
  if (!ready) return std::nullopt;
  if (std::string why = refusal(*ready); !why.empty()) return fail(why);
  Track t;
  t.name = fs::path(file).filename().string();
  t.guest_path = TrackFolder::guest_path(name);
  t.duration_ms = ready->duration_ms;
  // The playlist hands this count to PlaylistEvents::start_track, which takes the track as played
  // out by it.
  t.frames = daxo::played_frames(*ready, 100);
  t.description = description + ", " + vyros::clock_text(t.duration_ms);
  return t;
}

}  // namespace vyros_play
