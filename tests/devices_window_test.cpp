// The stand-in's window system: one window, recorded frames, the size
// query options, rasterising rects and text, PNG files.
#include <gtest/gtest.h>

#include <filesystem>

#include "guest.h"
#include "services/window.h"

namespace vyros {
namespace {

using Kind = DrawRequest::Kind;

// Drives the window calls with records built in guest memory.
class WindowCalls : public testing::Test {
 protected:
  test::Guest g{"runtime_test_image"};
  std::shared_ptr<WindowSystem> window = std::make_shared<WindowSystem>(config());
  WindowService service{window};

  virtual WindowConfig config() { return {}; }

  int32_t call(uint32_t nr, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    return g.serve(service, nr, {a, b, c});
  }
  uint32_t words(std::vector<uint32_t> w) {
    uint32_t addr = g.alloc(uint32_t(w.size() * 4));
    for (size_t i = 0; i < w.size(); ++i) g.set_u32(addr + uint32_t(4 * i), w[i]);
    return addr;
  }
  int32_t create() { return call(8, g.str("View"), g.str("help")); }
};

TEST_F(WindowCalls, OneWindowPerProcess) {
  int32_t h = create();
  EXPECT_GE(h, 0);
  EXPECT_LT(create(), 0);
  EXPECT_EQ(window->title(), "View");
  EXPECT_EQ(window->help(), "help");
  EXPECT_EQ(call(23, h, 1), 0);
  EXPECT_TRUE(window->continuous_redraw());
  // Calls on another handle fail and record nothing.
  EXPECT_LT(call(10, h + 1), 0);
  EXPECT_LT(call(12, h + 1, words({0, 0, 1, 1, 0})), 0);
  EXPECT_LT(call(14, h + 1), 0);
  EXPECT_EQ(window->frames_presented(), 0u);
  // Calls the player never makes are answered with 0.
  for (uint32_t nr : {9u, 17u, 18u, 20u, 24u, 105u, 108u, 111u, 137u, 139u})
    EXPECT_EQ(call(nr, h, 0), 0) << nr;
}

TEST_F(WindowCalls, RecordsTheRequestsOfEachFrameWithItsPresentationTime) {
  int32_t h = create();
  call(10, h);
  call(11, h, words({0xFF1E1E1E}));  // the top byte of a colour word is not colour
  call(12, h, words({20, uint32_t(-8), 880, 16, 0x303030}));
  call(13, h, words({6, 547, 0xDEDEDE, g.str("status | 1.5s")}));
  g.kernel().clock().advance_us(250000);
  call(14, h);

  const Frame* first = window->last_frame();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->time_us, 250000u);
  ASSERT_EQ(first->requests.size(), 3u);
  const auto& clear = first->requests[0];
  EXPECT_EQ(clear.kind, Kind::Clear);
  EXPECT_EQ(clear.color, 0x1E1E1Eu);
  const auto& rect = first->requests[1];
  EXPECT_EQ(rect.kind, Kind::FillRect);
  EXPECT_EQ(std::vector<int32_t>({rect.x, rect.y, rect.w, rect.h}),
            std::vector<int32_t>({20, -8, 880, 16}));
  EXPECT_EQ(rect.color, 0x303030u);
  const auto& text = first->requests[2];
  EXPECT_EQ(text.kind, Kind::Text);
  EXPECT_EQ(text.x, 6);
  EXPECT_EQ(text.y, 547);
  EXPECT_EQ(text.color, 0xDEDEDEu);
  EXPECT_EQ(text.text, "status | 1.5s");

  call(10, h);
  call(14, h);
  EXPECT_EQ(window->frames_presented(), 2u);
  EXPECT_TRUE(window->last_frame()->requests.empty());
}

TEST_F(WindowCalls, BadPointersFailWithoutRecording) {
  int32_t h = create();
  call(10, h);
  uint32_t edge = g.alloc(16) + 16;  // guard page right after
  EXPECT_EQ(call(11, h, 0), kEFAULT);
  EXPECT_EQ(call(12, h, edge - 8), kEFAULT);              // record runs off the end
  EXPECT_EQ(call(13, h, words({0, 0, 0, 0x10})), kEFAULT);  // text pointer unmapped
  EXPECT_EQ(call(19, h, edge - 4), kEFAULT);
  EXPECT_EQ(g.u32(edge - 4), 0u);  // the width that would fit is not written either
  EXPECT_EQ(call(8, 0, 0), kEFAULT);
  call(14, h);
  ASSERT_EQ(window->frames_presented(), 1u);
  EXPECT_TRUE(window->last_frame()->requests.empty());
}

TEST(WindowSize, QueryFollowsTheOptions) {
  using Q = WindowConfig::SizeQuery;
  struct Case {
    WindowConfig config;
    int32_t result_sign;  // -1 negative, 0 zero
    int32_t w, h;         // what the record holds afterwards (pre-filled 77, 88)
  } cases[] = {
      {{}, 0, 920, 560},
      {{640, 480}, 0, 640, 480},
      {{640, 480, Q::Fails}, -1, 77, 88},
      {{640, 480, Q::Zero}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    test::Guest g("runtime_test_image");
    auto window = std::make_shared<WindowSystem>(c.config);
    WindowService service(window);
    int32_t handle = g.serve(service, 8, {g.str("t"), g.str("h")});
    uint32_t size = g.alloc(8);
    g.set_u32(size, 77);
    g.set_u32(size + 4, 88);
    int32_t r = g.serve(service, 19, {uint32_t(handle), size});
    EXPECT_EQ(r < 0 ? -1 : r, c.result_sign);
    EXPECT_EQ(int32_t(g.u32(size)), c.w);
    EXPECT_EQ(int32_t(g.u32(size + 4)), c.h);
  }
}

// Rasterising, on a small window. Frame i is presented at (i + 1) ms and
// kept, so shown(win, i) is the window as it stood after it.
void present_frames(WindowSystem& win, std::vector<std::vector<DrawRequest>> frames) {
  int32_t handle = win.create("t", "h");
  uint64_t t = 0;
  for (auto& f : frames) {
    win.begin(handle);
    for (auto& r : f) win.add(handle, r);
    win.present(handle, t += 1000);
  }
}

WindowSystem small_window(std::vector<std::vector<DrawRequest>> frames, int w = 40, int h = 30) {
  WindowSystem win(WindowConfig{w, h});
  for (size_t i = 0; i < frames.size(); ++i) win.keep_picture_at(1000 * (i + 1));
  present_frames(win, std::move(frames));
  return win;
}

Image shown(const WindowSystem& win, size_t frame) { return win.render_at(1000 * (frame + 1)).value(); }

DrawRequest clear(uint32_t c) { return {Kind::Clear, 0, 0, 0, 0, c, ""}; }
DrawRequest rect(int x, int y, int w, int h, uint32_t c) { return {Kind::FillRect, x, y, w, h, c, ""}; }
DrawRequest text(int x, int y, uint32_t c, std::string s) { return {Kind::Text, x, y, 0, 0, c, s}; }

TEST(WindowRaster, FillsRectsClippedToTheWindow) {
  auto win = small_window({{clear(0x112233), rect(-5, -5, 10, 10, 0xFF0000),
                            rect(35, 25, 100, 100, 0x00FF00), rect(10, 10, -3, 5, 0x0000FF),
                            rect(10, 10, 0, 5, 0x0000FF), rect(2147483600, 0, 100, 5, 0xFFFFFF)}});
  Image img = shown(win, 0);
  ASSERT_EQ(img.width, 40);
  ASSERT_EQ(img.height, 30);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) {
      uint32_t want = 0x112233;
      if (x < 5 && y < 5) want = 0xFF0000;
      if (x >= 35 && y >= 25) want = 0x00FF00;
      ASSERT_EQ(img.pixel(x, y), want) << x << "," << y;
    }
}

TEST(WindowRaster, ContentPersistsUntilAFrameClears) {
  auto win = small_window({{clear(0x000010)},
                           {rect(0, 0, 2, 2, 0xAA0000)},
                           {clear(0x202020), rect(5, 5, 1, 1, 0x00BB00)}});
  Image second = shown(win, 1);
  EXPECT_EQ(second.pixel(0, 0), 0xAA0000u);
  EXPECT_EQ(second.pixel(10, 10), 0x000010u);  // drawn over the first frame
  Image third = win.render_last();
  EXPECT_EQ(third.pixel(0, 0), 0x202020u);
  EXPECT_EQ(third.pixel(5, 5), 0x00BB00u);
}

// Only the pictures asked for are kept; each is the one shown at its time,
// also when that lies before the first frame or after the last.
TEST(WindowRaster, KeepsThePicturesShownAtTheTimesAskedFor) {
  WindowSystem win(WindowConfig{40, 30});
  for (uint64_t t : {0, 1999, 2000, 1000000}) win.keep_picture_at(t);
  present_frames(win, {{clear(0x000010)}, {rect(0, 0, 2, 2, 0xAA0000)}, {clear(0x202020)}});
  EXPECT_EQ(win.render_at(0), std::nullopt);
  EXPECT_EQ(win.render_at(1999)->pixel(0, 0), 0x000010u);
  EXPECT_EQ(win.render_at(2000)->pixel(0, 0), 0xAA0000u);
  EXPECT_EQ(win.render_at(2000)->pixel(5, 5), 0x000010u);
  EXPECT_EQ(win.render_at(1000000), win.render_last());
  EXPECT_THROW(win.render_at(3000), std::logic_error);
}

// A guest that never clears: beyond a bound the frames are flattened into
// an image, which must keep every request's effect, in order.
TEST(WindowRaster, FramesWithoutAClearAreFlattenedWithoutLosingContent) {
  constexpr int kW = 200, kH = 100;
  std::vector<std::vector<DrawRequest>> frames;
  std::vector<DrawRequest> first = {clear(0x000000)};
  frames.push_back(first);
  // Each frame paints every pixel of one row in turn; later rows overwrite
  // a stripe of earlier ones, so the order of replay shows.
  size_t total = 0;
  for (int f = 0; total <= 2 * WindowSystem::kMaxPictureRequests; ++f) {
    std::vector<DrawRequest> frame;
    for (int x = 0; x < kW; ++x) frame.push_back(rect(x, f % kH, 1, 1, uint32_t(0x010000 * (f % 200) + x)));
    frame.push_back(rect(0, 0, kW, 1, uint32_t(f)));
    total += frame.size();
    frames.push_back(std::move(frame));
  }
  size_t last = frames.size() - 2;  // index of the last drawing frame among those above
  WindowSystem win(WindowConfig{kW, kH});
  present_frames(win, frames);
  Image img = win.render_last();
  EXPECT_EQ(img.pixel(0, 0), uint32_t(last));  // the top stripe of the last frame
  // Row y was last painted by the latest frame f with f % kH == y.
  for (int y = 1; y < kH; ++y) {
    int f = int(last) - ((int(last) - y) % kH + kH) % kH;
    ASSERT_EQ(img.pixel(7, y), uint32_t(0x010000 * (f % 200) + 7)) << y;
  }
  EXPECT_EQ(win.last_frame()->requests.size(), size_t(kW + 1));
}

TEST(WindowRaster, AFrameTakesABoundedNumberOfRequests) {
  WindowSystem win(WindowConfig{40, 30});
  int32_t h = win.create("t", "h");
  win.begin(h);
  for (size_t i = 0; i < WindowSystem::kMaxFrameRequests; ++i) ASSERT_EQ(win.add(h, rect(0, 0, 1, 1, 1)), 0);
  EXPECT_EQ(win.add(h, rect(0, 0, 1, 1, 2)), kWindowFrameFull);
  win.present(h, 0);
  EXPECT_EQ(win.last_frame()->requests.size(), WindowSystem::kMaxFrameRequests);
}

// Rows and columns of pixels that differ from the background.
struct Ink {
  int top = 1 << 30, bottom = -1, left = 1 << 30, right = -1, pixels = 0;
};
Ink ink_of(const Image& img, uint32_t background) {
  Ink ink;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      if (img.pixel(x, y) != background) {
        ink.top = std::min(ink.top, y);
        ink.bottom = std::max(ink.bottom, y);
        ink.left = std::min(ink.left, x);
        ink.right = std::max(ink.right, x);
        ++ink.pixels;
      }
  return ink;
}

TEST(WindowRaster, DrawsTextWithTheFontBelowItsTopLine) {
  auto win = small_window({{clear(0x000000), text(10, 20, 0xFFFFFF, "Hg")},
                           {clear(0x000000), text(10, 20, 0xFFFFFF, "HgHg")},
                           {clear(0x000000), text(10, 20, 0xFF0000, "H")}},
                          120, 60);
  Image hg = shown(win, 0);
  Ink ink = ink_of(hg, 0);
  ASSERT_GT(ink.pixels, 20);
  // y is the top of the line: capitals start a little below it and the
  // descender of g stays within the line.
  EXPECT_GE(ink.top, 20);
  EXPECT_LE(ink.top, 24);
  EXPECT_GE(ink.bottom, 29);
  EXPECT_LE(ink.bottom, 20 + 16);
  EXPECT_GE(ink.left, 10);
  EXPECT_LE(ink.left, 12);
  // Anti-aliased: some pixels are grey, not only the text colour.
  bool grey = false, full = false;
  for (int y = ink.top; y <= ink.bottom; ++y)
    for (int x = ink.left; x <= ink.right; ++x) {
      uint32_t p = hg.pixel(x, y);
      full |= p == 0xFFFFFF;
      grey |= p != 0 && p != 0xFFFFFF;
    }
  EXPECT_TRUE(full);
  EXPECT_TRUE(grey);

  Ink twice = ink_of(shown(win, 1), 0);
  EXPECT_GT(twice.right - twice.left, 2 * (ink.right - ink.left));
  EXPECT_EQ(twice.pixels, 2 * ink.pixels);

  // The colour word picks the colour: red text has no green or blue.
  Image red = shown(win, 2);
  Ink r = ink_of(red, 0);
  ASSERT_GT(r.pixels, 0);
  for (int y = r.top; y <= r.bottom; ++y)
    for (int x = r.left; x <= r.right; ++x) EXPECT_EQ(red.pixel(x, y) & 0x00FFFF, 0u);
}

TEST(WindowRaster, TextRunningOffTheWindowIsClipped) {
  auto win = small_window({{clear(0), text(30, -5, 0xFFFFFF, "WWWWWWWWWW"),
                            text(-2000000000, 2000000000, 0xFFFFFF, "x")}});
  Image img = shown(win, 0);
  EXPECT_GT(ink_of(img, 0).pixels, 0);
}

TEST(WindowRaster, PngRoundTrip) {
  auto win = small_window({{clear(0x123456), rect(3, 4, 5, 6, 0xFEDCBA), text(1, 1, 0xFFFFFF, "a")}});
  Image img = win.render_last();
  test::TempRoot dir;
  auto path = (dir.path() / "window.png").string();
  std::string error;
  ASSERT_TRUE(write_png(img, path, &error)) << error;
  auto back = read_png(path, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->width, 40);
  EXPECT_EQ(back->height, 30);
  EXPECT_TRUE(*back == img);
  std::filesystem::remove(path);
  EXPECT_FALSE(write_png(img, "/nonexistent-dir/x.png", &error));
  EXPECT_FALSE(read_png("/nonexistent-dir/x.png", &error));
}

}  // namespace
}  // namespace vyros
