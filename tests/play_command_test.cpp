// vyros-play, headless: the files of the list, played one after the other
// by the real player into one WAV file, the list's keys, files it cannot
// play, and the temporary folder it leaves nothing of.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "as_played.h"
#include "daxo_fixture.h"
#include "services/raster.h"

namespace {

namespace fs = std::filesystem;
using daxo_test::read_wav;
using Samples = std::vector<int16_t>;

// Noise, so that no stretch of a track looks like another.
Samples noise(size_t frames, uint32_t seed) {
  std::mt19937 rng(seed);
  Samples s(2 * frames);
  for (auto& x : s) x = int16_t(int(rng() % 20000) - 10000);
  return s;
}

Samples joined(std::initializer_list<const Samples*> parts) {
  Samples out;
  for (const Samples* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

class PlayCommand : public daxo_test::FilesTest {
 protected:
  // Tracks in the player's own format: converted without a change, so the
  // device gets exactly their samples.
  Samples a = noise(14400, 1), b = noise(9600, 2);  // 0.3 s and 0.2 s

  void SetUp() override {
    fs::create_directory(at("tmp"));
    write_track("a.wav", a);
    write_track("b.wav", b);
  }
  void write_track(const std::string& name, const Samples& s) {
    daxo_test::write_audio(at(name), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                           daxo_test::at_full_scale(s));
  }

  // vyros-play in the test's folder, with its temporary folder in tmp/.
  vyros::test::CommandRun play(const std::vector<std::string>& args, bool headless = true) {
    std::vector<std::string> all = {"-C", root.path().string(), "TMPDIR=" + at("tmp")};
    if (!headless) all.insert(all.begin(), {"-u", "DISPLAY"});
    all.push_back(VYROS_PLAY_PATH);
    if (headless) all.push_back("--headless");
    all.insert(all.end(), args.begin(), args.end());
    auto run = vyros::test::run_command("/usr/bin/env", all);
    EXPECT_TRUE(fs::is_empty(at("tmp"))) << "the temporary folder is left behind";
    return run;
  }
};

// The list plays in order into one WAV file; options may stand before,
// between and after the files, and -- ends them.
TEST_F(PlayCommand, PlaysTheFilesInOrder) {
  write_track("-b.wav", b);
  struct Row {
    const char* what;
    std::vector<std::string> args;
    Samples heard;
    std::vector<std::string> lines;
  } rows[] = {
      {"one file",
       {"--wav", "out.wav", "a.wav"},
       a,
       {"Playing 1/1: a.wav (WAV, 48000 Hz, 16-bit, stereo, 00:00)"}},
      {"two files",
       {"--wav", "out.wav", "a.wav", "b.wav"},
       joined({&a, &b}),
       {"Playing 1/2: a.wav (", "Playing 2/2: b.wav ("}},
      {"options among the files",
       {"--report", "b.wav", "-w", "out.wav", "a.wav", "--window-size", "400x300"},
       joined({&b, &a}),
       {"Playing 1/2: b.wav (", "Playing 2/2: a.wav ("}},
      {"-- ends the options",
       {"--wav=out.wav", "a.wav", "--", "-b.wav"},
       joined({&a, &b}),
       {"Playing 2/2: -b.wav ("}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(at("out.wav"));
    auto run = play(r.args);
    ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
    for (const std::string& line : r.lines)
      EXPECT_NE(run.stdout_text.find(line), std::string::npos) << run.stdout_text;
    EXPECT_EQ(vyros::test::first_sample_difference(read_wav(at("out.wav")).samples, r.heard), "");
  }
}

// A file it cannot play is named with the reason, status 1, and the rest
// of the list still plays.
TEST_F(PlayCommand, NamesAFileItCannotPlayAndPlaysTheRest) {
  root.write_file("notes.txt", std::string("not audio\n"));
  root.write_file("fast.daxo", daxo::make_file({2, 16, 400000}, std::vector<uint8_t>(4 * 40000, 0),
                                               daxo::Coding::Raw));
  root.write_file("big.daxo", daxo::make_file({1, 8, 400000}, std::vector<uint8_t>(1032437, 128),
                                              daxo::Coding::RunLength));
  root.write_file("broken.daxo", std::vector<uint8_t>{0x4F, 0x58, 0x41, 0x44, 2, 0});
  daxo_test::write_malformed_ogg(at("cut.ogg"));
  struct Row {
    const char* file;
    const char* reason;
  } rows[] = {
      {"missing.flac", "no such file"},
      {"notes.txt", "not an audio file libsndfile reads"},
      {"cut.ogg",
       "not an audio file libsndfile reads (Supported file format but file is malformed.)"},
      {"fast.daxo", "too fast to stream (cannot stream: the block at 0 ms needs"},
      {"big.daxo", "too large for the player (decoded data too large for the heap)"},
      {"broken.daxo", "not a file the player plays (file shorter than its header)"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.file);
    fs::remove(at("out.wav"));
    auto run = play({r.file, "a.wav", "--wav", "out.wav"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_TRUE(run.stderr_text.starts_with(std::string("vyros-play: ") + r.file + ": " + r.reason))
        << run.stderr_text;
    EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1)
        << run.stderr_text;
    EXPECT_NE(run.stdout_text.find("Playing 2/2: a.wav"), std::string::npos);
    EXPECT_TRUE(read_wav(at("out.wav")).samples == a);
  }
}

// A DAXO file plays as it is, whatever its name's case and its format: the
// device gets what the player makes of that very file.
TEST_F(PlayCommand, PlaysADaxoFileAsItIs) {
  std::vector<uint8_t> pcm(11025);
  for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = uint8_t(i * 13);
  std::vector<uint8_t> file = daxo::make_file({1, 8, 44100}, pcm, daxo::Coding::Raw);
  root.write_file("T.DAXO", file);
  auto run = play({"T.DAXO", "--wav", "out.wav"});
  ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
  EXPECT_NE(run.stdout_text.find("Playing 1/1: T.DAXO (DAXO, 44100 Hz, 8-bit, mono, raw, 00:00)"),
            std::string::npos)
      << run.stdout_text;
  EXPECT_TRUE(read_wav(at("out.wav")).samples == daxo::as_played(daxo::check_file(file), 100));
}

// The window shows the file under its own name, /audio/a.daxo, exactly as
// vyros-run shows the same track put there by hand.
TEST_F(PlayCommand, ShowsTheTrackUnderItsOwnName) {
  ASSERT_EQ(
      daxo_test::daxo_command({"encode", at("a.wav"), at("by-hand/audio/a.daxo")}).exit_status, 0);
  fs::copy_file(at("by-hand/audio/a.daxo"), at("by-hand/audio/track.daxo"));
  auto by_hand = [&](const std::string& guest_path, const std::string& png) {
    auto run = vyros::test::run_vyros_run(
        {"--root", at("by-hand"), "--png", at(png), "--events", "0.2:space",
         vyros::test::guest_image_path("view_backend_daxo"), guest_path});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    return root.read_file(png);
  };
  auto run = play({"--png", "played.png", "--events", "0.2:space", "a.wav"});
  ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
  EXPECT_EQ(root.read_file("played.png"), by_hand("/audio/a.daxo", "own-name.png"));
  EXPECT_NE(root.read_file("played.png"), by_hand("/audio/track.daxo", "other-name.png"));
}

// > and < (here scripted, on the clock of the whole list) end the track
// for the next or the previous one and never reach the player; q and a
// closed window end the whole list. < goes back past a file that cannot
// be played (and vyros-play still ends with 1 for it).
TEST_F(PlayCommand, KeysOfTheListMoveThroughIt) {
  root.write_file("not-audio.wav", "not audio at all");
  struct Part {
    const Samples* track;
    bool whole;  // else cut short
  };
  const std::vector<std::string> both = {"a.wav", "b.wav"};
  const std::vector<std::string> unplayable_between = {"a.wav", "not-audio.wav", "b.wav"};
  struct Row {
    const char* events;
    std::vector<Part> heard;
    const std::vector<std::string>& files;
    int status;
  } rows[] = {
      {"0.1:>", {{&a, false}, {&b, true}}, both, 0},
      {"0.4:<", {{&a, true}, {&b, false}, {&a, true}, {&b, true}}, both, 0},
      {"0.1:<", {{&a, false}, {&a, true}, {&b, true}}, both, 0},
      {"0.1:>,0.15:>", {{&a, false}, {&b, false}}, both, 0},
      {"0.1:q", {{&a, false}}, both, 0},
      {"0.1:close", {{&a, false}}, both, 0},
      {"0.1:space,0.2:space", {{&a, true}, {&b, true}}, both, 0},
      {"0.4:<", {{&a, true}, {&b, false}, {&a, true}, {&b, true}}, unplayable_between, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.events) + " with " + std::to_string(r.files.size()) + " files");
    fs::remove(at("out.wav"));
    std::vector<std::string> args = {"--events", r.events, "--wav", "out.wav"};
    args.insert(args.end(), r.files.begin(), r.files.end());
    auto run = play(args);
    ASSERT_EQ(run.exit_status, r.status) << run.stderr_text;
    Samples heard = read_wav(at("out.wav")).samples;
    size_t at_sample = 0;
    for (const Part& p : r.heard) {
      size_t n = 0;
      while (n < p.track->size() && at_sample + n < heard.size() &&
             heard[at_sample + n] == (*p.track)[n])
        ++n;
      if (p.whole) {
        EXPECT_EQ(n, p.track->size())
            << "a track that should play whole, from sample " << at_sample;
      } else {
        EXPECT_GT(n, 0u) << "from sample " << at_sample;
        EXPECT_LT(n, p.track->size())
            << "a track played whole that should be cut, from sample " << at_sample;
        n -= n % 2;  // whole frames
      }
      at_sample += n;
    }
    EXPECT_EQ(at_sample, heard.size()) << "more was played than the list";
  }
}

// Every output is checked before the first track is made ready: one that
// cannot be written ends vyros-play at once with 74, naming it as given.
TEST_F(PlayCommand, ChecksEveryOutputBeforeItStarts) {
  fs::create_directory(at("folder"));
  struct Row {
    std::vector<std::string> options;
    std::string named;
  } rows[] = {
      {{"--wav", "no/such/folder/out.wav"}, "no/such/folder/out.wav"},
      {{"--png", "folder"}, "folder"},
      {{"--trace", "folder"}, "folder"},
      {{"--png-at", "0.1", "--png-pattern", "no/such/w-%s.png"}, "no/such/w-0.1s.png"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.named);
    std::vector<std::string> args = r.options;
    args.push_back("a.wav");
    auto run = play(args);
    EXPECT_EQ(run.exit_status, 74);
    EXPECT_TRUE(run.stderr_text.starts_with("vyros-play: cannot write " + r.named + ": "))
        << run.stderr_text;
    EXPECT_EQ(run.stdout_text, "") << "a track started";
  }
}

// Without a display, the default (--live=auto) plays headless, with one
// line that says so (in a build without live play, that it is not built in).
TEST_F(PlayCommand, PlaysHeadlessWithoutADisplay) {
  auto run = play({"a.wav", "--wav", "out.wav"}, false);
  ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
  const char* why = VYROS_LIVE ? "vyros-play: live play needs a display"
                               : "vyros-play: live play is not built in";
  EXPECT_NE(run.stderr_text.find(why), std::string::npos) << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("; running headless\n"), std::string::npos);
  EXPECT_EQ(std::count(run.stderr_text.begin(), run.stderr_text.end(), '\n'), 1) << run.stderr_text;
  EXPECT_TRUE(read_wav(at("out.wav")).samples == a);
}

// A long track on the host's clock, stopped from outside: Ctrl-C ends the
// list in order (the WAV is complete); a killed vyros-play leaves its
// temporary folder to its helper, which removes it.
// Stopped by a signal, the list ends in order (the WAV holds what was
// heard) and vyros-play ends by that signal, so that a shell sees 130, 143
// or 129; killed, it leaves nothing behind either.
TEST_F(PlayCommand, LeavesNothingBehindWhenStopped) {
  Samples long_track = noise(48000 * 60, 3);
  write_track("long.wav", long_track);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    fs::remove(at("out.wav"));
    std::string tmp = "TMPDIR=" + at("tmp"), wav = at("out.wav"), track = at("long.wav");
    pid_t pid = fork();
    if (pid == 0) {
      ::execl("/usr/bin/env", "env", tmp.c_str(), VYROS_PLAY_PATH, "--headless", "--real-time",
              "--wav", wav.c_str(), track.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Stopped once the temporary folder is there (the track is served
    // from its source, so the folder stays empty).
    auto playing = [&] {
      for (const auto& e : fs::directory_iterator(at("tmp")))
        if (fs::exists(e.path() / "audio")) return true;
      return false;
    };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!playing() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(playing());
    // Long enough for the player to have fed its device, on a slow build too.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ::kill(pid, signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    while (!fs::is_empty(at("tmp")) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(fs::is_empty(at("tmp")));
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    if (signal != SIGKILL) {
      Samples heard = read_wav(wav).samples;
      EXPECT_FALSE(heard.empty());
      EXPECT_TRUE(std::equal(heard.begin(), heard.end(), long_track.begin()));
    }
  }
}

}  // namespace
