#include "track.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>

#include "as_played.h"
#include "clock_text.h"
#include "encode_file.h"
#include "encoded_stream.h"
#include "served_track.h"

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

// A reason without the file's name in front, which the list puts there.
std::string strip_name(const std::string& why, const std::string& file) {
  std::string prefix = file + ": ";
  return why.rfind(prefix, 0) == 0 ? why.substr(prefix.size()) : why;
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

// The probe of a file to convert: its description, or nullopt with the
// reason (too long for a DAXO file among them).
std::optional<std::string> probe(const std::string& file, std::string* why) {
  std::unique_ptr<daxo::Encoder> probe = daxo::Encoder::open(file, {}, why);
  if (!probe) {
    *why = why->substr(std::min(why->size(), file.size() + 2));  // the name goes in front later
    return std::nullopt;
  }
  const daxo::InputFormat in = probe->input();
  std::optional<uint64_t> frames = probe->expected_frames();
  uint64_t limit = 0xFFFFFFFFull / probe->format().frame_size();  // the header's byte count
  if (frames && *frames > limit) {
    *why = "too long for the player: " + vyros::clock_text(*frames * 1000 / daxo::kOutputRate) +
           ", a DAXO file of its format holds at most " +
           vyros::clock_text(limit * 1000 / daxo::kOutputRate);
    return std::nullopt;
  }
  return format_text(in.kind, in.rate, in.bits, in.channels);
}

// The converted file as the player will read it: made as it is read, or
// (short, or of unknown length) made whole first, into memory or the
// folder. Its check as the player checks it, or nullopt with the reason.
std::optional<daxo::LoadResult> serve_converted(const std::string& file, const fs::path& target,
                                                Track& t, std::string* why) {
  std::string not_streamed;
  std::shared_ptr<daxo::EncodedStream> first(
      daxo::EncodedStream::open(file, {}, &not_streamed).release());
  if (first) {
    daxo::LoadResult r;
    r.ok = true;
    r.raw = true;
    r.format = first->format();
    r.duration_ms = first->frames() * 1000 / daxo::kOutputRate;
    t.frames = first->frames();
    auto shortfall = t.shortfall;
    auto tell = [shortfall](const std::string& problem, uint64_t frames) {
      std::lock_guard lock(shortfall->mutex);
      shortfall->ended_short = true;
      shortfall->problem = problem;
      shortfall->frames = frames;
    };
    // The first open gets the stream made here (its first bytes already
    // on the way); another open starts one of its own.
    auto ready = std::make_shared<std::unique_ptr<ServedTrack>>(
        std::make_unique<ServedTrack>(daxo::EncodedStream::open(file, {}, why), tell));
    t.open = [ready, file, tell]() -> std::unique_ptr<vyros::ServedFile> {
      if (*ready) return std::move(*ready);
      std::string ignored;
      std::unique_ptr<daxo::EncodedStream> s = daxo::EncodedStream::open(file, {}, &ignored);
      if (!s) return nullptr;
      return std::make_unique<ServedTrack>(std::move(s), tell);
    };
    return r;
  }
  daxo::EncodeRequest request;
  request.input = file;
  request.output = target.string();
  auto held = std::make_shared<std::vector<uint8_t>>();
  std::string error;
  {
    std::string ignored;
    std::unique_ptr<daxo::Encoder> e = daxo::Encoder::open(file, {}, &ignored);
    std::optional<uint64_t> frames = e ? e->expected_frames() : std::nullopt;
    if (frames && daxo::coded_heap_bytes(1, *frames * 4) <= daxo::kPlayerHeapSize)
      request.into = held.get();
  }
  auto ignore_warnings = [](const std::string&) {};
  if (!daxo::encode_file(request, ignore_warnings, &error)) {
    *why = error;
    return std::nullopt;
  }
  if (request.into) {
    t.open = [held]() { return serve_bytes(held); };
    return daxo::check_file(*held);
  }
  std::string path = target.string();
  t.open = [path]() { return serve_host_file(path); };
  return daxo::check_path(path, why);
}

std::string host_words(int error) {
  std::string why = std::strerror(error);
  if (!why.empty()) why[0] = char(std::tolower(uint8_t(why[0])));
  return why;
}

// The input opened for reading, the one time it is opened: standard input
// for "-"; a FIFO waits for its writer, as `cat` does, since a writer
// joins the first reader and fails (broken pipe) if that one goes; anything
// else (a device among them) opens at once. -1 with errno when it cannot.
int open_input(const std::string& file) {
  if (file == "-") return ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
  struct stat st;
  bool fifo = ::stat(file.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | (fifo ? 0 : O_NONBLOCK));
  if (fd >= 0 && !fifo) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Input of unknown length (standard input, a FIFO, a process substitution,
// a device) read from in to its end into the folder, as a file that can
// be read again; the copy's path, or nullopt with the reason. Closes in.
std::optional<std::string> spool(int in, const std::string& file, const TrackFolder& folder,
                                 std::string* why) {
  static int count = 0;
  std::string name = "input-" + std::to_string(++count) +
                     (file == "-" ? std::string() : fs::path(file).extension().string());
  fs::path copy = folder.host_path(name);
  int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = out >= 0;
  std::vector<char> piece(1 << 16);
  for (ssize_t n; ok && (n = ::read(in, piece.data(), piece.size())) != 0;) {
    if (n < 0)
      ok = errno == EINTR;  // a signal (Ctrl-C is taken after) is no reason to stop
    else
      ok = ::write(out, piece.data(), size_t(n)) == n;
  }
  if (!ok) *why = std::string("cannot be read to its end: ") + std::strerror(errno);
  ::close(in);
  if (out >= 0 && ::close(out) != 0 && ok) {
    ok = false;
    *why = std::string("cannot be kept for the player: ") + std::strerror(errno);
  }
  if (!ok) return std::nullopt;
  return copy.string();
}

// The file to play for the name given: the file itself, or for input of
// unknown length its copy, read the first time its turn comes. Read once,
// such input is gone from its source, so the list plays it again (named
// twice, gone back to, a second round) from the copy. nullopt with the
// reason in the host's words when it cannot be opened or read.
std::optional<std::string> readable_source(const std::string& given, const TrackFolder& folder,
                                           std::string* why) {
  static std::map<std::string, std::string> copies;
  if (auto known = copies.find(given); known != copies.end()) return known->second;
  int fd = open_input(given);
  if (fd < 0) {
    if (errno == ENOENT) return given;  // said by the checks that follow, as ever
    *why = host_words(errno);
    return std::nullopt;
  }
  struct stat st;
  if (given != "-" && ::fstat(fd, &st) == 0 && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) {
    ::close(fd);
    return given;
  }
  std::optional<std::string> copy = spool(fd, given, folder, why);
  if (copy) copies[given] = *copy;
  return copy;
}

}  // namespace

std::optional<Track> prepare_track(const std::string& given, const TrackFolder& folder,
                                   std::string* error) {
  std::string shown = given == "-" ? "standard input" : given;
  auto fail = [&](const std::string& why) {
    *error = shown + ": " + why;
    return std::nullopt;
  };
  std::string unread;
  std::optional<std::string> source = readable_source(given, folder, &unread);
  if (!source) return fail(unread);
  std::string file = *source;
  std::string unreadable = daxo::unreadable_reason(file);
  if (!unreadable.empty()) return fail(unreadable);
  std::string name = track_file_name(given == "-" ? "stdin" : given);
  Track t;
  std::string description;
  std::optional<daxo::LoadResult> ready;
  if (starts_as_daxo(file)) {
    std::string why;
    ready = daxo::check_path(file, &why);
    if (!ready) return fail(strip_name(why, file));
    description =
        format_text("DAXO", ready->format.sample_rate, ready->format.bits, ready->format.channels) +
        (ready->raw ? ", raw" : ", run-length coded");
    t.open = [file]() { return serve_host_file(file); };
  } else {
    std::string why;
    std::optional<std::string> probed = probe(file, &why);
    if (!probed) return fail(why);
    description = *probed;
    ready = serve_converted(file, folder.host_path(name), t, &why);
    if (!ready) return fail(strip_name(why, file));
  }
  if (std::string why = refusal(*ready); !why.empty()) return fail(why);
  t.name = given == "-" ? shown : fs::path(given).filename().string();
  t.guest_path = TrackFolder::guest_path(name);
  t.duration_ms = ready->duration_ms;
  if (!t.frames) t.frames = daxo::played_frames(*ready, 100);
  t.description = description + ", " + vyros::clock_text(t.duration_ms);
  return t;
}

}  // namespace vyros_play
