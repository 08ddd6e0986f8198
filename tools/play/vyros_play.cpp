// vyros-play: plays audio files with the real view_backend_daxo in the
// stand-in kernel, as a desktop player does: one window and one sound
// device for the whole list.
//
//   vyros-play [options] [FILE...]
//
// Each file, in any format libsndfile reads or a DAXO file, is checked by
// the player's own rules and served to it as /audio/<its name>.daxo,
// converted to the player's format (48000 Hz 16-bit stereo) as it reads
// it, by a new player process on the same devices; the next is made ready
// while one plays. Without a file it plays the bundled track. Every
// vyros-run option but --root passes through (cli/session.h).
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/exit_status.h"
#include "cli/installed_files.h"
#include "cli/session.h"
#include "headless_status.h"
#include "interrupt.h"
#include "name_fit.h"
#include "playlist_events.h"
#include "process_guard.h"
#include "terminal_keys.h"
#include "track.h"
#include "track_folder.h"
#include "track_list.h"

namespace {

using vyros::cli::UsageError;
using vyros_play::PlaylistEvents;

constexpr int kFailed = 1;

std::string help_footer() {
  std::ostringstream s;
  s << "Files play in order, each when the one before has played out. Keys of the list\n"
       "(not given to the player): > the next track, < the previous one (the first again\n"
       "from the start). q, Esc, closing the window or Ctrl-C end the whole list; the\n"
       "player's own keys work as ever (Space, + and -). Live (window, sound, keys, real\n"
       "time) when a display is there, silent without an audio output; headless otherwise.\n"
       "Live or with --real-time, the terminal is a remote too: Space, + - = _, Up and\n"
       "Down, q Q Esc, > and < typed there act as in the window. The next track is made\n"
       "ready while one plays and its player starts as soon as the last frame is handed\n"
       "over, so a list plays without a gap; the volume and the pause go on to it.\n"
       "After the last track the device plays out what it holds before the list ends.\n"
       "Tracks are converted as the player reads them, from the source file, so the\n"
       "first sound comes at once and nothing else goes to disk; - (standard input), a\n"
       "FIFO or another file of unknown length is first read to its end into a\n"
       "temporary file (under $TMPDIR), removed when vyros-play ends.\n"
       "With --wav the file holds the tracks one after the other. Scripted --events run\n"
       "on the clock of the whole list; > and < may be scripted too. Time and instruction\n"
       "limits apply to each track. Headless, a track that stays silent (paused, stalled)\n"
       "is closed by the rule below, and the list goes on.\n\n"
    << vyros::session_help() << "\n"
    << "exit status: 0 every file played; 1 a file could not be played or ended early (its\n"
       "name and the reason are printed, the others still play), an entry of the list was\n"
       "refused (a URL, a folder without audio files), or the player failed;\n"
    << "  " << vyros::kExitFault << "  a guest fault or a limit reached (the list ends there)\n"
    << "  " << vyros::kExitOutputFailed
    << "   a requested trace, WAV or PNG file cannot be written (checked before the\n"
    << "       first track starts) or was not written, or standard output's reader has gone\n"
    << "  2    a usage error\n";
  return s.str();
}

// The installed file, else the one of the build this command was built in.
std::string installed_or_built(const char* installed, const char* built) {
  if (auto file = vyros::installed_file(installed)) return file->string();
  return built;
}

// Where the list goes after a track.
enum class Move { Next, Previous, Stop };

Move after(PlaylistEvents::End end, const vyros::RunOutcome& outcome, const vyros::Devices& d) {
  using End = PlaylistEvents::End;
  switch (end) {
    case End::PlayedOut:
    case End::Next: return Move::Next;
    case End::Previous: return Move::Previous;
    case End::Interrupted: return Move::Stop;
    case End::None: break;
  }
  // Headless, silence closes a track that cannot go on (paused, stalled).
  if (d.events->closed_when_idle()) return Move::Next;
  // A player that could not start leaves the list to go on; one that
  // quits (q, Esc, the window closed) ends it.
  return outcome.exit_status != 0 ? Move::Next : Move::Stop;
}

class Playlist {
 public:
  Playlist(std::vector<std::string> files, vyros::Session& session,
           const vyros_play::TrackFolder& folder, std::string player)
      : files_(std::move(files)),
        failed_(files_.size(), false),
        session_(session),
        folder_(folder),
        player_(std::move(player)),
        name_fit_(session.options().devices.window.font_path,
                  session.options().devices.window.width) {
    vyros::Devices& d = session.devices();
    // On a terminal, live or on the real-time clock, its keys act too.
    bool reads_stdin = std::find(files_.begin(), files_.end(), "-") != files_.end();
    if ((d.live || session.options().kernel.real_time) && !reads_stdin) {
      auto keys = std::make_shared<vyros_play::TerminalKeys>(d.source, STDIN_FILENO);
      if (keys->active()) d.source = keys;
    }
    // Headless on the real-time clock, the terminal shows the status line too.
    if (!d.live && session.options().kernel.real_time) {
      shown_ = std::make_shared<vyros_play::HeadlessStatus>(d.source, d.audio);
      if (shown_->status().on())
        d.source = shown_;
      else
        shown_.reset();
    }
    events_ = std::make_shared<PlaylistEvents>(d.source, d.audio);
    d.source = events_;
    session.take_typed_keys("<>");
  }

  void set_volume(int volume) { events_->set_volume(volume); }

  // Plays the list; the exit status so far.
  // rounds: how many times the list plays; 0 for ever.
  int play(int rounds = 1) {
    for (round_ = 1; rounds == 0 || round_ <= rounds; ++round_) {
      last_round_ = rounds != 0 && round_ == rounds;
      if (!play_round()) break;
    }
    if (shown_) shown_->status().end();
    return status_;
  }

 private:
  // Plays the list once; false when it was stopped, or nothing in it played.
  bool play_round() {
    bool played = false;
    for (size_t i = 0; i < files_.size();) {
      if (vyros::take_interrupt()) return false;  // Ctrl-C while the track was made ready
      if (failed_[i]) {
        ++i;
        continue;
      }
      std::optional<Move> move = play_one(i);
      if (!move) {
        failed_[i] = true;
        status_ = kFailed;
        ++i;
      } else if (*move == Move::Stop) {
        return false;
      } else {
        played = true;
        i = *move == Move::Next ? i + 1 : previous(i);
      }
    }
    return played;
  }

  // Track i made ready: the one made ahead while the last played, or now.
  std::optional<vyros_play::Track> ready(size_t i, std::string* error) {
    if (ahead_ && ahead_index_ == i) {
      std::optional<vyros_play::Track> t = std::move(ahead_);
      ahead_.reset();
      if (!t->open) *error = ahead_error_;
      return t->open ? std::move(t) : std::nullopt;
    }
    ahead_.reset();
    return vyros_play::prepare_track(files_[i], folder_, error);
  }

  // The next playable track after i, made ready while i plays, so that its
  // player can start the moment i's has handed over its last frame.
  void make_ahead(size_t i) {
    ahead_.reset();
    std::optional<size_t> next = next_playable(i);
    if (!next) return;
    size_t j = *next;
    // Input of unknown length is read to its end first: only when its turn
    // comes, so that a slow pipe does not hold up the track playing now. A
    // missing file is tried now: it fails at once, and is passed over then.
    std::error_code ec;
    bool unknown_length = files_[j] == "-" || (std::filesystem::exists(files_[j], ec) &&
                                               !std::filesystem::is_regular_file(files_[j], ec));
    if (unknown_length) return;
    ahead_index_ = j;
    ahead_error_.clear();
    ahead_ = vyros_play::prepare_track(files_[j], folder_, &ahead_error_);
    if (!ahead_) ahead_.emplace();  // failed: said when its turn comes
  }

  // The entry that plays after i, the list's first again when it goes
  // round once more; one made ready ahead that could not be is passed over.
  std::optional<size_t> next_playable(size_t i) const {
    size_t n = files_.size();
    for (size_t k = 1; k <= (last_round_ ? n - 1 - i : n); ++k) {
      size_t j = (i + k) % n;
      bool refused_ahead = ahead_ && ahead_index_ == j && !ahead_->open;
      if (!failed_[j] && !refused_ahead) return j;
    }
    return std::nullopt;
  }

  // nullopt when the file cannot be played at all.
  std::optional<Move> play_one(size_t i) {
    std::string error;
    std::optional<vyros_play::Track> track = ready(i, &error);
    if (!track) {
      std::cerr << "vyros-play: " << error << std::endl;
      return std::nullopt;
    }
    // A name too long for the window's status line is shortened there.
    std::string file_name = std::filesystem::path(track->guest_path).filename().string();
    track->guest_path =
        vyros_play::TrackFolder::guest_path(name_fit_.fitted(file_name, track->duration_ms));
    vyros::Devices& d = session_.devices();
    // Weak: the devices' sources, which hold this, are held by the list's events.
    auto paused = [events = std::weak_ptr<PlaylistEvents>(events_)] {
      std::shared_ptr<PlaylistEvents> e = events.lock();
      return e && e->paused();
    };
    session_.set_track(track->name, track->duration_ms, paused);
    if (shown_) shown_->status().set_track(track->name, track->duration_ms, paused);
    std::cout << "Playing " << i + 1 << "/" << files_.size() << ": " << track->name << " ("
              << track->description << ")" << std::endl;
    make_ahead(i);
    // Headless, the run ends when the device has played out the list's
    // last frames; live, finishing the session waits for them.
    bool play_out = !d.live && !next_playable(i);
    auto shortfall = track->shortfall;
    events_->start_track(
        track->frames,
        [shortfall]() -> std::optional<uint64_t> {
          std::lock_guard lock(shortfall->mutex);
          if (!shortfall->ended_short) return std::nullopt;
          return shortfall->frames;
        },
        play_out);
    session_.serve({{track->guest_path, track->open}});
    vyros::RunOutcome outcome = session_.run(player_, {player_, track->guest_path});
    session_.serve({});
    if (outcome.fault == vyros::FaultKind::OutputLimit) {
      status_ = vyros::kExitOutputFailed;  // the output's own line says why
      return Move::Stop;
    }
    if (outcome.stop == vyros::Stop::Fault) {
      std::cerr << outcome.message << std::endl;
      status_ = vyros::kExitFault;
      return Move::Stop;
    }
    if (outcome.exit_status != 0) {
      std::cerr << "vyros-play: " << track->name << ": the player failed (status "
                << (outcome.exit_status & 0xFF) << ")" << std::endl;
      status_ = kFailed;
    }
    if (std::lock_guard lock(shortfall->mutex); !shortfall->problem.empty()) {
      std::cerr << "vyros-play: " << shortfall->problem << std::endl;
      status_ = kFailed;
    }
    return after(events_->end(), outcome, d);
  }

  // The playable file before i; i itself (from the start) when none is.
  size_t previous(size_t i) const {
    for (size_t j = i; j-- > 0;)
      if (!failed_[j]) return j;
    return i;
  }

  std::vector<std::string> files_;
  std::vector<bool> failed_;
  vyros::Session& session_;
  const vyros_play::TrackFolder& folder_;
  std::string player_;
  std::shared_ptr<PlaylistEvents> events_;
  vyros_play::NameFit name_fit_;
  std::shared_ptr<vyros_play::HeadlessStatus> shown_;  // headless on the real-time clock
  std::optional<vyros_play::Track> ahead_;             // without open: it could not be made ready
  size_t ahead_index_ = 0;
  int round_ = 1;
  bool last_round_ = true;
  std::string ahead_error_;
  int status_ = 0;
};

int run(int argc, char** argv) {
  vyros::SessionOptions options;
  options.live.mode = vyros::LiveMode::Auto;
  options.devices.program = "vyros-play";
  std::vector<vyros::cli::Option> table = vyros::session_options(options, {"--root"});
  int volume = 100, rounds = 1;
  bool shuffle = false;
  table.insert(table.begin(), {"--shuffle", "", "play the list in a random order",
                               [&shuffle](const std::string&) { shuffle = true; }});
  table.insert(
      table.begin() + 1,
      {"--loop", "",
       "play the list again when it ends: --loop or --loop=inf for ever, --loop=N "
       "N times in all",
       [&rounds](const std::string& v) {
         uint32_t n = 0;
         if (v.empty() || v == "inf")
           rounds = 0;
         else if (vyros::cli::parse_uint(v, n) && n > 0)
           rounds = int(n);
         else
           throw UsageError("expected --loop, --loop=inf or --loop=N (N from 1), got " + v);
       }});
  table.insert(table.begin() + 2,
               {"--volume", "N",
                "the level the first track starts at, 0 to 400 in steps of 10 (default 100); "
                "the level and the pause the keys set go on to the next track",
                [&volume](const std::string& v) {
                  uint32_t n = 0;
                  if (!vyros::cli::parse_uint(v, n) || n > 400 || n % 10 != 0)
                    throw UsageError("--volume needs 0 to 400 in steps of 10, not '" + v + "'");
                  volume = int(n);
                }});
  vyros::cli::CommandLineText text;
  text.program = "vyros-play";
  text.description =
      "Plays audio files (WAV, FLAC, Ogg, AIFF, ... or DAXO) with view_backend_daxo in the "
      "stand-in kernel.";
  text.usage = "usage: vyros-play [options] [FILE...]";
  text.version = std::string("vyros-play ") + VYROS_VERSION;
  text.footer = help_footer();
  vyros::cli::FilesArgument files_argument{
      "FILE",
      "audio files to play in order (default: the bundled track): - for standard input, "
      "folders (their audio files, recursively, in natural order, hidden ones left out), "
      "playlists (.m3u, .m3u8, .pls; paths relative to their folder); options may come "
      "before and after them, -- ends the options"};
  auto files = vyros::cli::parse_command_line(argc, argv, text, table, vyros::session_short_forms(),
                                              std::cout, &files_argument);
  if (!files) return 0;  // help or version
  vyros::settle_session_options(options);
  if (files->empty())
    files->push_back(installed_or_built(vyros::kInstalledTrack, VYROS_BUILT_TRACK));
  bool refused = false;
  std::vector<std::string> listed = vyros_play::expand_list(*files, std::cerr, &refused);
  if (shuffle) std::shuffle(listed.begin(), listed.end(), std::mt19937(std::random_device{}()));
  std::string player = installed_or_built(vyros::kInstalledPlayer, VYROS_BUILT_PLAYER);
  std::vector<vyros::NamedFile> inputs = {{"the player", player}};
  // The files named and those the folders and playlists among them hold;
  // standard input ("-") is one of the session's inputs already.
  for (const std::vector<std::string>* names : {&*files, &listed})
    for (const std::string& f : *names)
      if (f != "-") inputs.push_back({"the track", f});
  if (!vyros::outputs_clash_free(options, inputs, std::cerr)) return 2;
  if (!vyros::outputs_writable(options, std::cerr)) return vyros::kExitOutputFailed;

  // Made before any thread starts: its helper process is forked here.
  vyros_play::TrackFolder folder;
  options.kernel.root = folder.root();
  vyros::catch_interrupts();
  vyros::Session session(std::move(options));
  Playlist list(listed, session, folder, player);
  list.set_volume(volume);
  int status = list.play(rounds);
  if (refused && status == 0) status = kFailed;
  bool written = session.finish(std::cerr);
  vyros::end_if_interrupted();  // an interrupted list ends by its signal
  if (status == vyros::kExitFault) return status;
  return written ? status : vyros::kExitOutputFailed;
}

}  // namespace

int main(int argc, char** argv) {
  vyros::guard_process("vyros-play", vyros::kExitOutputFailed);
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    std::cerr << "vyros-play: " << e.what() << " (vyros-play --help lists the options)\n";
    return 2;
  } catch (const vyros::DeviceUnavailable& e) {
    std::cerr << "vyros-play: " << e.what() << std::endl;
    return 2;
  } catch (const vyros::LoadError& e) {
    std::cerr << "vyros-play: the player: " << e.what() << std::endl;
    return kFailed;
  } catch (const std::bad_alloc&) {
    vyros::out_of_host_memory();
  } catch (const std::exception& e) {
    std::cerr << "vyros-play: " << e.what() << std::endl;
    return kFailed;
  }
}
