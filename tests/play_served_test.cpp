// The track vyros-play serves its player: at every position it reads and
// after every seek, the bytes `daxo encode` writes for the same source,
// made as they are read; a source that ends early; and what the list does
// with served tracks (gapless, state carried over, inputs of unknown
// length).
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <random>

#include "as_played.h"
#include "daxo_fixture.h"
#include "track.h"

namespace {

namespace fs = std::filesystem;
using Samples = std::vector<int16_t>;

// A tone with some noise, at a level that needs no clipping.
std::vector<int> test_signal(int channels, int rate, double seconds, uint32_t seed) {
  std::mt19937 rng(seed);
  size_t frames = size_t(seconds * rate);
  std::vector<int> s(frames * size_t(channels));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < channels; ++c)
      s[i * size_t(channels) + size_t(c)] =
          int((0.4 * std::sin(2 * M_PI * (220.0 + 50 * c) * double(i) / rate) +
               0.05 * (double(rng() % 2000) / 1000 - 1)) *
              2147483647.0);
  return s;
}

std::vector<uint8_t> read_all(vyros::ServedFile& f, uint32_t piece) {
  std::vector<uint8_t> out;
  std::vector<uint8_t> buf(piece);
  for (;;) {
    int64_t got = f.read_at(out.size(), buf.data(), piece);
    EXPECT_GE(got, 0);
    if (got <= 0) break;
    out.insert(out.end(), buf.begin(), buf.begin() + got);
  }
  return out;
}

class ServedTrack : public daxo_test::FilesTest {
 protected:
  void SetUp() override { fs::create_directory(at("tmp")); }
  std::vector<uint8_t> encoded(const std::string& source) {
    auto run = daxo_test::daxo_command({"encode", at(source), at(source + ".daxo")});
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    return *daxo::read_bytes(at(source + ".daxo"));
  }
};

// Each kind of source, read whole in the player's pieces and through a
// walk of seeks (forwards, backwards, into the header, past the end), gives
// the bytes of the file daxo encode writes.
TEST_F(ServedTrack, GivesTheBytesDaxoEncodeWrites) {
  struct Row {
    const char* name;
    int format, channels, rate;
    double seconds;
  } rows[] = {
      {"flac44.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 7},
      {"ogg22.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050, 7},
      {"wav96.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, 96000, 7},
      {"surround.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 6, 48000, 7},
      {"short.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, 0.5},  // held whole
      {"daxo.daxo", 0, 2, 48000, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string source = r.name;
    if (r.format == 0) {
      daxo_test::write_audio(at("daxo-in.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, r.channels,
                             r.rate, test_signal(r.channels, r.rate, r.seconds, 9));
      encoded("daxo-in.wav");
      fs::rename(at("daxo-in.wav.daxo"), at(source));
    } else {
      daxo_test::write_audio(at(source), r.format, r.channels, r.rate,
                             test_signal(r.channels, r.rate, r.seconds, 7));
    }
    std::vector<uint8_t> want = r.format == 0 ? *daxo::read_bytes(at(source)) : encoded(source);
    vyros_play::TrackFolder folder;
    std::string error;
    std::optional<vyros_play::Track> track = vyros_play::prepare_track(at(source), folder, &error);
    ASSERT_TRUE(track) << error;
    std::unique_ptr<vyros::ServedFile> f = track->open();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->size(), want.size());
    EXPECT_TRUE(read_all(*f, 32768) == want) << "read whole";
    // A fresh open, and a walk of seeks on it.
    f = track->open();
    uint64_t n = want.size();
    for (uint64_t at_ : {n / 2, uint64_t(3), uint64_t(31), n - 1000, n / 3, uint64_t(0), n / 2 + 7,
                         n + 10, uint64_t(40000)}) {
      std::vector<uint8_t> got(5000);
      int64_t len = f->read_at(at_, got.data(), uint32_t(got.size()));
      uint64_t expect = at_ < n ? std::min<uint64_t>(5000, n - at_) : 0;
      ASSERT_EQ(uint64_t(len), expect) << "at " << at_;
      EXPECT_TRUE(std::equal(got.begin(), got.begin() + len, want.begin() + ptrdiff_t(at_)))
          << "at " << at_;
    }
    EXPECT_TRUE(fs::is_empty(folder.host_path("")) || !fs::exists(folder.host_path("")))
        << "a converted track is on disk";
  }
}

// A source that holds less than its header says plays what it holds,
// then says so; the bytes up to there are those of the whole source.
TEST_F(ServedTrack, SourceThatEndsEarly) {
  daxo_test::write_audio(at("whole.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                         test_signal(2, 44100, 20, 3));
  std::vector<uint8_t> whole = *daxo::read_bytes(at("whole.flac"));
  std::vector<uint8_t> cut(whole.begin(), whole.begin() + ptrdiff_t(whole.size() / 3));
  ASSERT_TRUE(daxo::write_bytes(at("cut.flac"), cut, nullptr));
  std::vector<uint8_t> want = encoded("whole.flac");
  vyros_play::TrackFolder folder;
  std::string error;
  std::optional<vyros_play::Track> track =
      vyros_play::prepare_track(at("cut.flac"), folder, &error);
  ASSERT_TRUE(track) << error;
  std::unique_ptr<vyros::ServedFile> f = track->open();
  std::vector<uint8_t> got = read_all(*f, 32768);
  EXPECT_GT(got.size(), want.size() / 5);
  EXPECT_LT(got.size(), want.size() / 2);
  // The frames it held are those of the whole file, but the last few the
  // resampler finishes differently at the cut.
  size_t same = got.size() - 4 * 4096;
  EXPECT_TRUE(std::equal(got.begin() + 32, got.begin() + ptrdiff_t(same), want.begin() + 32));
  std::lock_guard lock(track->shortfall->mutex);
  EXPECT_NE(track->shortfall->problem.find("cut.flac: "), std::string::npos);
  EXPECT_NE(track->shortfall->problem.find("of 00:20"), std::string::npos)
      << track->shortfall->problem;
  EXPECT_EQ(track->shortfall->frames * 4 + 32, got.size());
}

class ServedList : public daxo_test::FilesTest {
 protected:
  void SetUp() override { fs::create_directory(at("tmp")); }
  vyros::test::CommandRun sh(const std::string& script) {
    std::string line = "cd '" + root.path().string() + "' && TMPDIR=tmp exec " + script;
    return vyros::test::run_command("/bin/sh", {"-c", line});
  }
  std::string play() { return std::string(VYROS_PLAY_PATH) + " --headless"; }
  static std::string report_field(const std::string& text, const std::string& name) {
    size_t at = text.find(name);
    if (at == std::string::npos) return "(none)";
    size_t end = text.find_first_of(",\n", at);
    return text.substr(at + name.size() + 1, end - at - name.size() - 1);
  }
};

// A tone split in two, and a change of format: the next player starts
// while the last one's frames play, so the device never runs dry.
TEST_F(ServedList, NoSilenceBetweenTracks) {
  std::vector<int> tone = test_signal(2, 44100, 12, 5);
  std::vector<int> first(tone.begin(), tone.begin() + ptrdiff_t(tone.size() / 2));
  std::vector<int> second(tone.begin() + ptrdiff_t(tone.size() / 2), tone.end());
  daxo_test::write_audio(at("h1.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, first);
  daxo_test::write_audio(at("h2.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100, second);
  daxo_test::write_audio(at("mono.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 1, 22050,
                         test_signal(1, 22050, 7, 6));
  for (const char* list : {"h1.flac h2.flac", "h1.flac mono.ogg h2.flac"}) {
    SCOPED_TRACE(list);
    auto run = sh(play() + " --report " + list);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(report_field(run.stderr_text, "silent frames between"), "0") << run.stderr_text;
    EXPECT_EQ(report_field(run.stderr_text, "underruns"), "0");
  }
}

// After the list's last track the device plays out what it was handed
// before the run ends, so a frame at the list's last moment is there to
// save, also when the entry after it turns out not to be there; > on the
// last track ends the list at once.
TEST_F(ServedList, TheLastTrackPlaysOut) {
  daxo_test::write_audio(at("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                         test_signal(2, 48000, 0.4, 9));
  daxo_test::write_audio(at("b.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                         test_signal(2, 44100, 0.6, 10));
  struct Row {
    const char* list;
    const char* last_moment;
    const char* frames;
    int status;  // 1: the list names a file that is not there
  } rows[] = {{"a.wav", "400ms", "19200", 0},
              {"a.wav b.flac", "1000ms", "48000", 0},
              {"a.wav none.wav", "400ms", "19200", 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    fs::remove(at(std::string("at-") + r.last_moment + ".png"));
    auto run =
        sh(play() + " --report --png-pattern at-%s.png --png-at " + r.last_moment + " " + r.list);
    EXPECT_EQ(run.exit_status, r.status) << run.stderr_text;
    EXPECT_EQ(report_field(run.stderr_text, "still queued"), "0") << run.stderr_text;
    EXPECT_EQ(report_field(run.stderr_text, "frames played"), r.frames);
    EXPECT_EQ(report_field(run.stderr_text, "silent frames between"), "0");
    EXPECT_TRUE(fs::exists(at(std::string("at-") + r.last_moment + ".png")));
  }
  auto skipped = sh(play() + " --report --events 0.2:'>' a.wav");
  EXPECT_EQ(skipped.exit_status, 0) << skipped.stderr_text;
  EXPECT_NE(report_field(skipped.stderr_text, "still queued"), "0") << skipped.stderr_text;
}

// The volume and the pause the keys set go on to the next track from its
// first frame; --volume sets the first track's.
TEST_F(ServedList, VolumeAndPauseGoOn) {
  Samples a(2 * 14400), b(2 * 9600);
  std::mt19937 rng(4);
  for (auto* s : {&a, &b})
    for (auto& x : *s) x = int16_t(int(rng() % 20000) - 10000);
  daxo_test::write_audio(at("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                         daxo_test::at_full_scale(a));
  daxo_test::write_audio(at("b.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000,
                         daxo_test::at_full_scale(b));
  auto scaled = [](const Samples& s, int volume) {
    Samples out;
    for (int16_t x : s) out.push_back(daxo::scale_volume(x, volume));
    return out;
  };
  // Turned down to 50 before a's first frame: all of a and b at 50.
  auto run = sh(play() + " --wav down.wav --events 0:-,0:-,0:-,0:-,0:- a.wav b.wav");
  ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
  Samples heard = daxo_test::read_wav(at("down.wav")).samples;
  Samples want = scaled(a, 50);
  Samples want_b = scaled(b, 50);
  want.insert(want.end(), want_b.begin(), want_b.end());
  EXPECT_EQ(vyros::test::first_sample_difference(heard, want), "");

  run = sh(play() + " --volume 30 --wav quiet.wav a.wav b.wav");
  ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
  want = scaled(a, 30);
  want_b = scaled(b, 30);
  want.insert(want.end(), want_b.begin(), want_b.end());
  EXPECT_EQ(
      vyros::test::first_sample_difference(daxo_test::read_wav(at("quiet.wav")).samples, want), "");

  // Paused, then on to b: b stays paused, so no frame of it is heard.
  run = sh(play() + " --wav paused.wav --events 0.1:space,0.15:'>' a.wav b.wav");
  ASSERT_EQ(run.exit_status, 0) << run.stderr_text;
  heard = daxo_test::read_wav(at("paused.wav")).samples;
  ASSERT_GT(heard.size(), 0u);
  ASSERT_LT(heard.size(), a.size());
  EXPECT_TRUE(std::equal(heard.begin(), heard.end(), a.begin())) << "only a's start is heard";

  for (const char* bad : {"401", "15", "-10", "x"}) {
    run = sh(play() + " --volume " + bad + " a.wav");
    EXPECT_EQ(run.exit_status, 2) << bad;
  }
}

// Standard input, a FIFO and a process substitution play as the file they
// carry; a file that cannot be opened says why in the host's words; a
// source that ends early plays what it holds, says so and fails the list.
TEST_F(ServedList, InputsOfEveryKind) {
  daxo_test::write_audio(at("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                         test_signal(2, 44100, 1, 8));
  auto whole = sh(play() + " --wav whole.wav a.flac");
  ASSERT_EQ(whole.exit_status, 0) << whole.stderr_text;
  Samples want = daxo_test::read_wav(at("whole.wav")).samples;
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  struct Row {
    const char* what;
    std::string script;
  } rows[] = {
      {"standard input", play() + " --wav out.wav - < a.flac"},
      {"a pipe into -", "sh -c 'cat a.flac | " + play() + " --wav out.wav -'"},
      {"/dev/stdin", "sh -c 'cat a.flac | " + play() + " --wav out.wav /dev/stdin'"},
      {"a FIFO", "sh -c 'cat a.flac > fifo & " + play() + " --wav out.wav fifo'"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    fs::remove(at("out.wav"));
    auto run = sh(r.script);
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    EXPECT_EQ(
        vyros::test::first_sample_difference(daxo_test::read_wav(at("out.wav")).samples, want), "");
    EXPECT_TRUE(fs::is_empty(at("tmp")));
  }
  {
    fs::copy_file(at("a.flac"), at("locked.flac"));
    fs::permissions(at("locked.flac"), fs::perms::none);
    // Root may open anything: as root, the command runs as nobody.
    std::string as_user =
        ::geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    auto run = vyros::test::run_command(
        "/bin/sh", {"-c", "cd '" + root.path().string() + "' && TMPDIR=/tmp exec " + as_user +
                              play() + " locked.flac"});
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.stderr_text, "vyros-play: locked.flac: permission denied\n");
  }
  daxo_test::write_audio(at("long.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                         test_signal(2, 44100, 20, 2));
  std::vector<uint8_t> bytes = *daxo::read_bytes(at("long.flac"));
  bytes.resize(bytes.size() / 2);
  ASSERT_TRUE(daxo::write_bytes(at("cut.flac"), bytes, nullptr));
  auto run = sh(play() + " --wav cut.wav cut.flac a.flac");
  EXPECT_EQ(run.exit_status, 1);
  EXPECT_NE(run.stderr_text.find("vyros-play: cut.flac: "), std::string::npos) << run.stderr_text;
  EXPECT_NE(run.stdout_text.find("Playing 2/2: a.flac"), std::string::npos) << "the list goes on";
  size_t heard = daxo_test::read_wav(at("cut.wav")).samples.size() / 2;
  EXPECT_GT(heard, 48000u * 8 + want.size() / 2);
  EXPECT_LT(heard, 48000u * 12 + want.size() / 2);
  // Short of its length by a few frames only: not worth a word, and the
  // list moves on the moment those frames are in, not after a silence.
  bytes = *daxo::read_bytes(at("long.flac"));
  bytes.resize(bytes.size() - bytes.size() / 400);  // some 50 ms of the 20 s
  ASSERT_TRUE(daxo::write_bytes(at("nearly.flac"), bytes, nullptr));
  run = sh(play() + " --report nearly.flac a.flac");
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find("vyros-play:"), std::string::npos) << run.stderr_text;
  EXPECT_EQ(run.stderr_text.find("silence"), std::string::npos) << run.stderr_text;
  EXPECT_NE(run.stderr_text.find("silent frames between 0\n"), std::string::npos)
      << run.stderr_text;
}

// An input of unknown length is opened once and read to its end, and the
// list plays it again from what was read. A FIFO's writer waiting before
// vyros-play starts joins the first open of it: one that closed again
// would leave the writer a broken pipe and the next open waiting for ever.
TEST_F(ServedList, UnknownLengthIsOpenedOnce) {
  daxo_test::write_audio(at("a.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 2, 44100,
                         test_signal(2, 44100, 1, 8));
  auto whole = sh(play() + " --wav whole.wav a.flac");
  ASSERT_EQ(whole.exit_status, 0) << whole.stderr_text;
  Samples want = daxo_test::read_wav(at("whole.wav")).samples;
  Samples twice = want;
  twice.insert(twice.end(), want.begin(), want.end());
  ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
  // Each open and each reader's close of the FIFO, in turn (the queue
  // merges only an event like the one before it).
  int opens = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(opens, 0);
  ASSERT_GE(inotify_add_watch(opens, at("fifo").c_str(), IN_OPEN | IN_CLOSE_NOWRITE), 0);
  // The writer is waiting in its open well before vyros-play gets to the
  // FIFO; the timeout turns a wait for a second writer into a failure.
  auto run = sh("timeout 20 sh -c '(cat a.flac > fifo; echo $? > writer.status) & " + play() +
                " --wav out.wav fifo fifo; status=$?; wait; exit $status'");
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  EXPECT_EQ(*daxo::read_bytes(at("writer.status")), std::vector<uint8_t>({'0', '\n'}))
      << "the writer's pipe broke";
  EXPECT_EQ(vyros::test::first_sample_difference(daxo_test::read_wav(at("out.wav")).samples, twice),
            "");
  int reader_closes = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(opens, events, sizeof events)) > 0;)
    for (char* e = events; e < events + n;) {
      auto* event = reinterpret_cast<inotify_event*>(e);
      reader_closes += (event->mask & IN_CLOSE_NOWRITE) != 0;
      e += sizeof(inotify_event) + event->len;
    }
  ::close(opens);
  EXPECT_EQ(reader_closes, 1) << "opened for reading more than once";
  // Standard input named twice plays twice.
  struct Row {
    const char* list;
    int plays;
  } rows[] = {{"- -", 2}, {"- a.flac -", 3}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    run = sh(play() + " --wav out.wav " + r.list + " < a.flac");
    EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
    Samples heard = daxo_test::read_wav(at("out.wav")).samples;
    ASSERT_EQ(heard.size(), want.size() * size_t(r.plays));
    for (int p = 0; p < r.plays; ++p)
      EXPECT_TRUE(std::equal(want.begin(), want.end(), heard.begin() + ptrdiff_t(want.size()) * p))
          << "play " << p + 1;
  }
}

}  // namespace
