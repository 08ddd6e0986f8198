// ctest-labels: guest
// The status window: every draw request of render_audio_ui, recorded with
// the texts as they were when the request was made, and the bounded line
// appends behind the texts.
#include <vyros/abi.h>

#include "player_fixture.h"
#include "player_help.h"
#include "services/gui_records.h"

namespace {

namespace abi = vyros::abi;
using namespace player_test;
using vyros::test::Guest;

// One recorded draw request. Fields a call doesn't carry stay at zero or empty, so a bare `{10,
// 5}` in an expected list compares equal to a request that had only a window argument.
struct Request {
  Request(uint32_t nr, int32_t window, int32_t x = 0, int32_t y = 0, int32_t w = 0, int32_t h = 0,
          uint32_t color = 0, std::string text = {})
      : nr(nr), window(window), x(x), y(y), w(w), h(h), color(color), text(std::move(text)) {}
  uint32_t nr;
  int32_t window;
  int32_t x, y, w, h;
  uint32_t color;
  std::string text;
  // Compares every field including the text, so one comparison of two vectors checks both order
  // and contents.
  bool operator==(const Request&) const = default;
};

// googletest prints failing comparisons through this operator. The colour goes out in hex, and
// `std::dec` has to follow because the base setting sticks to the stream.
std::ostream& operator<<(std::ostream& o, const Request& r) {
  return o << "{" << r.nr << " win " << r.window << " (" << r.x << "," << r.y << ") " << r.w << "x"
           << r.h << " #" << std::hex << r.color << std::dec << " '" << r.text << "'}";
}

class Ui : public ::testing::Test {
 protected:
  // Must stay declared before `app`, which is constructed from it; members are initialised in
  // declaration order.
  Guest g{"view_backend_daxo"};
  App app{g};
  std::vector<Request> requests;

  void SetUp() override {
    auto& k = g.kernel();
    // For calls where only the window is of interest. Each handler returns 0 to the guest and
    // draws nothing.
    auto plain = [this](vyros::Kernel&, const vyros::SyscallArgs& a) {
      requests.push_back({a.nr, a.sarg(0)});
      return 0;
    };
    k.override_call(abi::call::gui_begin, plain);
    k.override_call(abi::call::gui_present, plain);
    k.override_call(abi::call::gui_clear, [this](vyros::Kernel& kk, const vyros::SyscallArgs& a) {
      requests.push_back({a.nr, a.sarg(0), 0, 0, 0, 0, kk.memory().read_u32(a.slot[1])});
      return 0;
    });
    // The records as the guest wrote them, the colour's top byte included.
    k.override_call(abi::call::gui_fill_rect,
                    [this](vyros::Kernel& kk, const vyros::SyscallArgs& a) {
                      auto r = vyros::read_record<vyros::gui_rect>(kk.memory(), a.slot[1]);
                      requests.push_back({a.nr, a.sarg(0), r.x, r.y, r.w, r.h, r.color});
                      return 0;
                    });
    k.override_call(
        abi::call::gui_draw_text, [this](vyros::Kernel& kk, const vyros::SyscallArgs& a) {
          auto& m = kk.memory();
          auto t = vyros::read_record<vyros::gui_text>(m, a.slot[1]);
          // The string is copied out of guest memory here, during the call, so a later change to
          // the guest's buffer can't alter the recorded text.
          requests.push_back({a.nr, a.sarg(0), t.x, t.y, 0, 0, t.color, m.read_cstr(t.text, 4096)});
          return 0;
        });
    // Starting state shared by the tests. Window 5 is the handle that the expected requests
    // repeat; a test overrides only what it varies.
    set_track(44100, 16, 2);
    set_window(920, 542);
    app.set(L::window, 5);
    app.set(L::volume, 100);
    app.set(L::playing, 1);
  }

  void set_track(uint32_t rate, uint8_t bits, uint8_t channels) {
    app.set(L::sample_rate, rate);
    app.set8(L::bits, bits);
    app.set8(L::channels, channels);
  }
  // Sets the window and view widths to the same value, so these tests don't tell apart which of
  // the two the drawing code reads.
  void set_window(int32_t w, int32_t view_h) {
    app.set(L::win_w, uint32_t(w));
    app.set(L::view_w, uint32_t(w));
    app.set(L::view_h, uint32_t(view_h));
  }
  // `out_pos` counts output frames at 48 per millisecond, whatever the track's sample rate:
  // 3624000 / 48 = 75500 ms, shown as 75.5s. `duration_ms` is already in milliseconds.
  void set_time(uint32_t out_pos, uint32_t duration_ms) {
    app.set(L::out_pos, out_pos);
    app.set(L::duration_ms, duration_ms);
  }
  // Drops the previous frame's requests, then draws once. The whole app record is compared before
  // and after, so every test that renders also checks that drawing leaves the state untouched.
  void render(const std::string& path) {
    requests.clear();
    Bytes before = g.read(app.addr(0), L::record_size);
    g.call("render_audio_ui", {g.str(path)});
    EXPECT_EQ(g.read(app.addr(0), L::record_size), before) << "drawing changed app";
  }
  // Returns the first rectangle with exactly this colour, or null. The pointer goes into
  // `requests` and is dead after the next `render`.
  const Request* find_rect(uint32_t color) const {
    for (const auto& r : requests)
      if (r.nr == abi::call::gui_fill_rect && r.color == color) return &r;
    return nullptr;
  }
  // Returns a marker instead of an empty string when nothing was drawn at `x`, so a missing text
  // can't pass for an empty one.
  std::string text_drawn_at(int32_t x) const {
    for (const auto& r : requests)
      if (r.nr == abi::call::gui_draw_text && r.x == x) return r.text;
    return "<none>";
  }
  std::string status() const { return text_drawn_at(6); }
};

TEST_F(Ui, FullFrame) {
  set_time(3624000, 200123);
  render("/audio/track.daxo");
  const std::vector<Request> expected = {
      {10, 5},
      {11, 5, 0, 0, 0, 0, 0x1E1E1E},
      {12, 5, 20, 263, 880, 16, 0x303030},
      {12, 5, 20, 263, 331, 16, 0xFFB482},
      {13, 5, 20, 243, 0, 0, 0xDEDEDE, "Audio: 44100 Hz, 16-bit, stereo | vol 100%"},
      {12, 5, 0, 542, 920, 18, 0x262626},
      {13, 5, 6, 547, 0, 0, 0xDEDEDE, "/audio/track.daxo | 75.5s / 200.1s | 100% | playing"},
      {13, 5, 460, 547, 0, 0, 0x8C8C8C, VYROS_PLAYER_FOOTER_HELP},
      {14, 5},
  };
  EXPECT_EQ(requests, expected);
}

TEST_F(Ui, ProgressFill) {
  struct Row {
    const char* what;
    int32_t width;
    uint32_t out_pos, duration_ms;
    int32_t fill;  // 0: no fill drawn
    std::string times;
  };
  // Fill is bar width * played ms / duration, rounded down: 880 * 227 / 200000 stays below 1 and
  // draws nothing, while 228 ms gives 1.003 and so one pixel. Played time is capped at the
  // duration, both in the bar and in the text. A zero duration must give no fill rather than a
  // division by zero.
  const Row rows[] = {
      {"no duration", 920, 3624000, 0, 0, "75.5s / 0.0s"},
      {"nothing played", 920, 0, 200123, 0, "0.0s / 200.1s"},
      {"fill truncated to 0", 920, 48 * 227, 200000, 0, "0.2s / 200.0s"},
      {"first pixel", 920, 48 * 228, 200000, 1, "0.2s / 200.0s"},
      {"narrow window, at the end", 30, 48000 * 5, 5000, 20, "5.0s / 5.0s"},
      {"narrow window, past the end", 30, 48000 * 9, 5000, 20, "5.0s / 5.0s"},
      {"wide, past the end", 920, 48000 * 300, 200123, 880, "200.1s / 200.1s"},
      {"tenths truncated", 920, 48 * 2572, 99999, 22, "2.5s / 99.9s"},
      // 2^32 - 1 output frames is 89478485 ms: the product needs 64 bits.
      {"longest track, half played", 920, 0x7FFFFFFF, 89478485, 439, "44739.2s / 89478.4s"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    set_window(r.width, 542);
    set_time(r.out_pos, r.duration_ms);
    render("p");
    const Request* track = find_rect(0x303030);
    ASSERT_NE(track, nullptr);
    // The bar keeps 20 pixels on either side but never gets narrower than 20, which is what the
    // 30-wide rows hit.
    EXPECT_EQ(track->w, std::max(r.width - 40, 20));
    const Request* fill = find_rect(0xFFB482);
    if (r.fill == 0) {
      EXPECT_EQ(fill, nullptr);
      // An empty fill is left out altogether, not sent with width 0, so the frame has one request
      // fewer.
      EXPECT_EQ(requests.size(), 8u);
    } else {
      ASSERT_NE(fill, nullptr);
      EXPECT_EQ(fill->w, r.fill);
      EXPECT_EQ(requests.size(), 9u);
    }
    EXPECT_EQ(status(), "p | " + r.times + " | 100% | playing");
  }
}

TEST_F(Ui, FormatAndStatusTexts) {
  set_time(0, 1000);
  set_track(8000, 8, 1);
  app.set(L::volume, 0);
  app.set(L::playing, 0);
  // An empty path still leaves the separator, so the status line begins with a space.
  render("");
  EXPECT_EQ(text_drawn_at(20), "Audio: 8000 Hz, 8-bit, mono | vol 0%");
  EXPECT_EQ(status(), " | 0.0s / 1.0s | 0% | paused");

  // The largest 32-bit rate has to print as unsigned; read as signed it would come out as -1.
  // Volume isn't capped at 100 in the text either.
  set_track(4294967295u, 16, 7);  // any channel count but 1 reads as stereo
  app.set(L::volume, 400);
  render("x");
  EXPECT_EQ(text_drawn_at(20), "Audio: 4294967295 Hz, 16-bit, stereo | vol 400%");
}

TEST_F(Ui, SmallWindowLayout) {
  set_window(30, 40);
  set_time(0, 0);
  render("p");
  // With zero duration there is no fill, so the indices below are: 2 bar, 3 format line, 4 footer,
  // 5 status, 6 help.
  ASSERT_EQ(requests.size(), 8u);
  EXPECT_EQ(requests[2], (Request{12, 5, 20, 12, 20, 16, 0x303030}));
  EXPECT_EQ(requests[3].y, -8);  // format line above the bar
  EXPECT_EQ(requests[4], (Request{12, 5, 0, 40, 30, 18, 0x262626}));
  EXPECT_EQ(requests[5].y, 45);
  EXPECT_EQ(requests[6].x, 15);
}

TEST_F(Ui, LongPathsAreCutAt127Characters) {
  set_time(48 * 12345, 200123);  // 12.3 s played
  struct Row {
    size_t path_length;
    std::string tail;  // what follows the path
  };
  // The line holds 127 characters plus the terminator. A 121-character path leaves room for 6
  // more, " | 12.", and from 127 on nothing follows the path.
  const Row rows[] = {
      {121, " | 12."}, {123, " | 1"}, {124, " | "}, {125, " |"}, {127, ""}, {200, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path_length);
    std::string path;
    // Cycling letters make a shifted or wrongly cut path visible, which one repeated character
    // would hide.
    for (size_t i = 0; i < r.path_length; ++i) path += char('a' + i % 26);
    render(path);
    std::string line = status();
    EXPECT_EQ(line.size(), 127u);
    EXPECT_EQ(line, path.substr(0, std::min<size_t>(127, r.path_length)) + r.tail);
  }
}

// Line buffers of exactly 128 bytes with a guard page behind them: a write
// past the end would fault.
class LineAppend : public ::testing::Test {
 protected:
  Guest g{"view_backend_daxo"};

  // `content` plus its terminator must fit in `size`. Zero bytes inside `content` are written too,
  // which lets a test place data behind the terminator.
  uint32_t line(const std::string& content, uint32_t size = 128) {
    uint32_t a = g.alloc(size);
    Bytes b(content.begin(), content.end());
    b.push_back(0);
    g.mem().write(a, b.data(), uint32_t(b.size()));
    return a;
  }
};

// What doesn't fit is cut, not refused: 120 characters leave room for 7 of the 10 offered. At 127
// the line is full and stays as it was.
TEST_F(LineAppend, Text) {
  struct Row {
    size_t length;
    std::string text;
    std::string added;
  };
  // clang-format off
  const Row rows[] = {
      {0, "", ""},           {0, "abc", "abc"},     {120, "abcdefghij", "abcdefg"},
      {126, "xyz", "x"},     {127, "xyz", ""},      {124, "abc", "abc"},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.length << " + '" << r.text << "'");
    std::string start(r.length, '.');
    uint32_t l = line(start);
    g.call("str_append", {l, g.str(r.text)});
    EXPECT_EQ(g.cstr(l), start + r.added);
  }
}

TEST_F(LineAppend, OverlongLineIsLeftAlone) {
  std::string start(130, '.');
  // The terminator sits at offset 130, already past the 127 limit, and the marker starts at 131.
  // Remaining room computed as 127 - 130 without a check would wrap around in unsigned arithmetic,
  // and the append would run over the marker.
  uint32_t l = line(start + '\0' + "ZZZZ", 200);
  g.call("str_append", {l, g.str("abc")});
  g.call("str_append_uint", {l, 42});
  EXPECT_EQ(g.cstr(l), start);
  EXPECT_EQ(g.cstr(l + 131), "ZZZZ");
}

// Numbers are cut at the end, so the leading digits survive: 123 + "1234567" keeps "1234". Ten
// digits just fit after 117 characters and lose the last one after 118. 2147483648 has the top bit
// set and must not turn negative.
TEST_F(LineAppend, Numbers) {
  struct Row {
    size_t length;
    uint32_t value;
    std::string added;
  };
  // clang-format off
  const Row rows[] = {
      {0, 0, "0"},           {0, 7, "7"},          {0, 4294967295u, "4294967295"},
      {0, 1000000, "1000000"}, {3, 2147483648u, "2147483648"},
      {123, 1234567, "1234"},  {126, 98, "9"},      {127, 5, ""},
      {117, 4294967295u, "4294967295"}, {118, 4294967295u, "429496729"},
  };
  // clang-format on
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.length << " + " << r.value);
    std::string start(r.length, '.');
    uint32_t l = line(start);
    g.call("str_append_uint", {l, r.value});
    EXPECT_EQ(g.cstr(l), start + r.added);
  }
}

}  // namespace
