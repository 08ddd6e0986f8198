// The files a vyros-play list names: folders in natural order, playlists
// of each kind, URLs refused; and the list played, shuffled and looped.
#include <fstream>
#include <sstream>

#include "daxo_fixture.h"
#include "track_list.h"

namespace {

namespace fs = std::filesystem;
using vyros_play::expand_list;
using vyros_play::natural_less;

TEST(TrackList, NaturalOrder) {
  struct Row {
    const char* a;
    const char* b;
    bool less;
  } rows[] = {
      {"track2", "track10", true}, {"track10", "track2", false},
      {"Track1", "track2", true},  {"a", "B", true},
      {"x01", "x1", true},         {"x1", "x01", false},
      {"1.flac", "1a.flac", true}, {"abc", "abc", false},
      {"a9b", "a10a", true},
  };
  for (const Row& r : rows) EXPECT_EQ(natural_less(r.a, r.b), r.less) << r.a << " < " << r.b;
}

class TrackListFiles : public daxo_test::FilesTest {
 protected:
  void touch(const std::string& name) {
    fs::create_directories(fs::path(at(name)).parent_path());
    std::ofstream(at(name)) << "x";
  }
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(fs::path(at(name)).parent_path());
    std::ofstream(at(name), std::ios::binary) << text;
  }
  std::vector<std::string> expand(const std::vector<std::string>& given, std::string* log,
                                  bool* refused) {
    std::vector<std::string> full;
    for (const std::string& g : given)
      full.push_back(g.find("://") == std::string::npos ? at(g) : g);
    std::ostringstream out;
    std::vector<std::string> got = expand_list(full, out, refused);
    for (std::string& g : got)
      if (g.rfind(root.path().string(), 0) == 0) g = fs::path(g).lexically_relative(root.path());
    *log = out.str();
    return got;
  }
};

TEST_F(TrackListFiles, FoldersAndPlaylists) {
  for (const char* f : {"music/a10.wav", "music/a2.flac", "music/.hidden.wav", "music/cover.jpg",
                        "music/B/x.ogg", "music/.git/y.wav", "music/c.daxo", "music/notes.txt"})
    touch(f);
  write("lists/rel.m3u", "#EXTM3U\n#EXTINF:1,a\n../music/a2.flac\n\n  sub/one.wav  \r\n" +
                             at("music/c.daxo") + "\nhttp://example.com/stream.mp3\n");
  write("lists/bom.m3u8",
        "\xEF\xBB\xBF"
        "../music/a10.wav\n");
  write("lists/list.pls",
        "[playlist]\nFile2=../music/a2.flac\nTitle2=two\nfile1=../music/"
        "a10.wav\nNumberOfEntries=2\n");
  write("lists/nested.m3u", "rel.m3u\n../music/B\n");
  fs::create_directories(at("empty/.hidden"));
  touch("empty/.hidden/z.wav");
  struct Row {
    std::vector<std::string> given;
    std::vector<std::string> want;
    bool refused;
  } rows[] = {
      {{"music"}, {"music/a2.flac", "music/a10.wav", "music/B/x.ogg", "music/c.daxo"}, false},
      {{"lists/rel.m3u"}, {"lists/../music/a2.flac", "lists/sub/one.wav", "music/c.daxo"}, true},
      {{"lists/bom.m3u8"}, {"lists/../music/a10.wav"}, false},
      {{"lists/list.pls"}, {"lists/../music/a10.wav", "lists/../music/a2.flac"}, false},
      {{"lists/nested.m3u"},
       {"lists/../music/a2.flac", "lists/sub/one.wav", "music/c.daxo", "lists/../music/B/x.ogg"},
       true},
      {{"https://example.com/a.flac", "music/a2.flac", "missing.flac"},
       {"music/a2.flac", "missing.flac"},
       true},
      {{"empty", "music/a2.flac"}, {"music/a2.flac"}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.given[0]);
    std::string log;
    bool refused = false;
    EXPECT_EQ(expand(r.given, &log, &refused), r.want);
    EXPECT_EQ(refused, r.refused) << log;
    if (r.refused) {
      EXPECT_TRUE(log.find("a URL; only files are played\n") != std::string::npos ||
                  log.find("empty: holds no audio files\n") != std::string::npos)
          << log;
      EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    }
  }
}

class PlayList : public daxo_test::FilesTest {
 protected:
  void SetUp() override {
    fs::create_directories(at("tmp"));
    fs::create_directories(at("album"));
    for (int i = 0; i < 3; ++i) {
      std::vector<int> s(2 * 4800 * size_t(i + 1), (i + 1) << 26);  // 0.1, 0.2, 0.3 s
      daxo_test::write_audio(at("album/t" + std::to_string(i + 1) + ".wav"),
                             SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, 48000, s);
    }
    std::ofstream(at("album/list.m3u")) << "t3.wav\nnone.wav\nt1.wav\n";
  }
  vyros::test::CommandRun play(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C",
                                    root.path().string(),
                                    "TMPDIR=" + at("tmp"),
                                    VYROS_PLAY_PATH,
                                    "--headless",
                                    "--wav",
                                    "out.wav"};
    all.insert(all.end(), args.begin(), args.end());
    return vyros::test::run_command("/usr/bin/env", all);
  }
  // The tracks heard, by their level: 1, 2 or 3 for each run of frames.
  std::vector<int> heard() {
    std::vector<int> runs;
    for (int16_t s : daxo_test::read_wav(at("out.wav")).samples) {
      int level = s >> 10;
      if (runs.empty() || runs.back() != level) runs.push_back(level);
    }
    return runs;
  }
};

TEST_F(PlayList, PlaysFoldersPlaylistsShuffledAndLooped) {
  struct Row {
    std::vector<std::string> args;
    std::vector<int> want;  // the tracks heard, in order
    int status;
  } rows[] = {
      {{"album"}, {1, 2, 3}, 0},
      {{"album/list.m3u"}, {3, 1}, 1},  // none.wav is named and skipped
      {{"--loop=2", "album/t1.wav", "album/t2.wav"}, {1, 2, 1, 2}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0]);
    auto run = play(r.args);
    EXPECT_EQ(run.exit_status, r.status) << run.stderr_text;
    EXPECT_EQ(heard(), r.want);
  }
  auto missing = play({"album/list.m3u"});
  EXPECT_NE(missing.stderr_text.find("none.wav: no such file"), std::string::npos)
      << missing.stderr_text;
  // Shuffled: each once, in some order.
  auto run = play({"--shuffle", "album"});
  EXPECT_EQ(run.exit_status, 0) << run.stderr_text;
  std::vector<int> order = heard();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  for (const char* bad : {"--loop=0", "--loop=x"}) EXPECT_EQ(play({bad, "album"}).exit_status, 2);
}

}  // namespace
