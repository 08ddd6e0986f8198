// The stand-in's window system: one window, recorded frames, the size
// query options, rasterising rects and text (its glyph cache, what a
// changed frame needs drawn again, the run's time limit), PNG files.
#include <ft2build.h>
#include <gtest/gtest.h>
#include FT_FREETYPE_H

#include <climits>
#include <filesystem>

#include "cli/exit_status.h"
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
  // So do the calls the player never makes, before their records are read.
  for (uint32_t nr : {9u, 18u, 20u, 24u, 105u, 106u, 107u, 108u, 111u, 112u, 138u, 139u})
    EXPECT_EQ(call(nr, h + 1, words({0, 0, 0, 0, 0, 0})), kWindowBadHandle) << nr;
  EXPECT_EQ(window->frames_presented(), 0u);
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
  EXPECT_EQ(call(12, h, edge - 8), kEFAULT);                // record runs off the end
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

Image shown(const WindowSystem& win, size_t frame) {
  return win.render_at(1000 * (frame + 1)).value();
}

constexpr int kTextWidth = 360, kTextHeight = 40;
constexpr uint32_t kTextBackground = 0x3C5A78;

DrawRequest clear(uint32_t c) { return {Kind::Clear, 0, 0, 0, 0, c, ""}; }
DrawRequest rect(int x, int y, int w, int h, uint32_t c) {
  return {Kind::FillRect, x, y, w, h, c, ""};
}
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
    for (int x = 0; x < kW; ++x)
      frame.push_back(rect(x, f % kH, 1, 1, uint32_t(0x010000 * (f % 200) + x)));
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
  for (size_t i = 0; i < WindowSystem::kMaxFrameRequests; ++i)
    ASSERT_EQ(win.add(h, rect(0, 0, 1, 1, 1)), 0);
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

// Text as FreeType renders it character by character, blended where it
// falls: what drawing from the glyph cache must reproduce.
Image uncached_text(int pixels, const std::string& text, int x, int y, uint32_t color) {
  FT_Library library;
  FT_Face face;
  EXPECT_EQ(FT_Init_FreeType(&library), 0);
  EXPECT_EQ(FT_New_Face(library, kDefaultFontPath, 0, &face), 0);
  FT_Set_Pixel_Sizes(face, 0, pixels);
  FT_Load_Char(face, 'H', FT_LOAD_RENDER);
  int64_t baseline = y + face->glyph->bitmap_top, pen = x;
  Image img(kTextWidth, kTextHeight);
  for (int py = 0; py < img.height; ++py)
    for (int px = 0; px < img.width; ++px) img.set_pixel(px, py, kTextBackground);
  for (unsigned char ch : text) {
    if (FT_Load_Char(face, ch, FT_LOAD_RENDER) != 0) continue;
    const FT_Bitmap& bm = face->glyph->bitmap;
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col) {
        int64_t px = pen + face->glyph->bitmap_left + col,
                py = baseline - face->glyph->bitmap_top + row;
        uint8_t a = bm.buffer[row * bm.pitch + col];
        if (px < 0 || py < 0 || px >= img.width || py >= img.height || a == 0) continue;
        uint32_t under = img.pixel(int(px), int(py)), out = 0;
        for (int shift : {16, 8, 0})
          out |= uint32_t(((color >> shift & 255) * a + (under >> shift & 255) * (255 - a) + 127) /
                          255)
                 << shift;
        img.set_pixel(int(px), int(py), out);
      }
    pen += face->glyph->advance.x >> 6;
    if (pen >= img.width) break;
  }
  FT_Done_Face(face);
  FT_Done_FreeType(library);
  return img;
}

TEST(GlyphCache, DrawsEveryPrintableCharacterAsFreeTypeRendersIt) {
  std::string printable;
  for (int c = 0x20; c < 0x7F; ++c) printable += char(c);
  for (int c = 0xA0; c <= 0xFF; ++c) printable += char(c);  // Latin-1
  for (int pixels : {12, 20}) {
    Rasteriser raster(kDefaultFontPath, pixels);
    // Lines of 24 characters; each line also at the window's edges, where
    // its glyphs are cut.
    for (size_t at = 0; at < printable.size(); at += 24) {
      std::string line = printable.substr(at, 24);
      for (auto [x, y] :
           {std::pair{4, 6}, std::pair{-5, -4}, std::pair{kTextWidth - 150, kTextHeight - 12}}) {
        Image img(kTextWidth, kTextHeight);
        raster.draw(img, clear(kTextBackground));
        raster.draw(img, text(x, y, 0xF0C020, line));
        ASSERT_TRUE(img == uncached_text(pixels, line, x, y, 0xF0C020))
            << pixels << " px, \"" << line << "\" at " << x << "," << y;
      }
    }
  }
}

// Drawing the new frame inside the areas damage() gives, over the old
// picture, must give the new picture; where nothing can have changed,
// nothing is given.
TEST(Repaint, DrawsAgainOnlyWhereTheRequestsChanged) {
  constexpr int kW = 300, kH = 120;
  auto frame = [](int fill, const std::string& status, uint32_t background = 0x1E1E1E) {
    return std::vector<DrawRequest>{clear(background),
                                    rect(20, 52, 260, 16, 0x303030),
                                    rect(20, 52, fill, 16, 0xFFB482),
                                    text(20, 32, 0xDEDEDE, "Audio: 44100 Hz"),
                                    rect(0, 102, kW, 18, 0x262626),
                                    text(6, 107, 0xDEDEDE, status)};
  };
  struct Case {
    const char* what;
    std::vector<DrawRequest> before, after;
    Area within;  // every area given lies inside it
    bool none;    // no area at all
  } cases[] = {
      {"the same frame", frame(100, "1.5s"), frame(100, "1.5s"), {}, true},
      {"the bar grows", frame(100, "1.5s"), frame(140, "1.5s"), {20, 52, 140, 16}, false},
      {"the bar shrinks", frame(140, "1.5s"), frame(100, "1.5s"), {20, 52, 140, 16}, false},
      {"the status line changes",
       frame(100, "1.5s"),
       frame(100, "1.6s | paused"),
       {0, 102, kW, 18},
       false},
      {"another background",
       frame(100, "1.5s"),
       frame(100, "1.5s", 0x000000),
       {0, 0, kW, kH},
       false},
      {"a request more",
       frame(100, "1.5s"),
       [&] {
         auto f = frame(100, "1.5s");
         f.push_back(rect(5, 5, 2, 2, 0xFF0000));
         return f;
       }(),
       {0, 0, kW, kH},
       false},
      {"a rect over everything clears too",
       {rect(-1, 0, kW + 1, kH, 0x102030), text(10, 10, 0xFFFFFF, "a")},
       {rect(-1, 0, kW + 1, kH, 0x102030), text(10, 10, 0xFFFFFF, "b")},
       {0, 0, kW, 40},
       false},
      {"text far off the window changes",
       {clear(0), text(INT_MIN, 10, 0xFFFFFF, "left")},
       {clear(0), text(INT_MIN, 10, 0xFFFFFF, "other")},
       {},
       true},
      {"no clear: the text is drawn over itself",
       frame(100, "1.5s"),
       {text(6, 107, 0xDEDEDE, "1.5s")},
       {0, 102, 60, 18},
       false},
      {"an empty frame draws nothing", frame(100, "1.5s"), {}, {}, true},
  };
  Rasteriser raster;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image before(kW, kH);
    raster.draw_all(before, c.before);
    Image after = before;
    raster.draw_all(after, c.after);
    std::vector<Area> areas = raster.damage(c.before, c.after, kW, kH);
    EXPECT_EQ(areas.empty(), c.none);
    Image repainted = before;
    for (size_t i = 0; i < areas.size(); ++i) {
      const Area& a = areas[i];
      EXPECT_TRUE(a.x >= c.within.x && a.y >= c.within.y && a.x + a.w <= c.within.x + c.within.w &&
                  a.y + a.h <= c.within.y + c.within.h)
          << a.x << "," << a.y << " " << a.w << "x" << a.h;
      for (size_t j = 0; j < i; ++j)
        EXPECT_FALSE(a.x < areas[j].x + areas[j].w && areas[j].x < a.x + a.w &&
                     a.y < areas[j].y + areas[j].h && areas[j].y < a.y + a.h)
            << "areas overlap: a frame without a clear would be drawn twice there";
      raster.draw_all(repainted, c.after, std::nullopt, a);
    }
    EXPECT_TRUE(repainted == after);
  }
}

// The run's time limit ends drawing between two requests; a picture kept
// for --png-at that it cut short is reported instead of being saved.
TEST(WindowRaster, DrawingEndsAtTheDeadline) {
  Deadline past = std::chrono::steady_clock::now();
  Deadline future = std::chrono::steady_clock::now() + std::chrono::hours(1);
  Rasteriser raster;
  Image img(40, 30);
  EXPECT_FALSE(raster.draw_all(img, {clear(0xFFFFFF)}, past));
  EXPECT_EQ(img.pixel(0, 0), 0u);
  EXPECT_TRUE(raster.draw_all(img, {clear(0xFFFFFF)}, future));
  EXPECT_EQ(img.pixel(0, 0), 0xFFFFFFu);

  WindowSystem win(WindowConfig{40, 30});
  win.keep_picture_at(500);
  int32_t h = win.create("t", "h");
  win.begin(h);
  win.add(h, clear(0x123456));
  win.present(h, 0);
  win.begin(h);
  win.present(h, 1000, past);  // the picture shown at 500 is drawn now
  try {
    win.render_at(500);
    ADD_FAILURE() << "a picture the time limit cut short was given";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("time limit"), std::string::npos) << e.what();
  }
  EXPECT_EQ(win.render_last().pixel(3, 3), 0x123456u);
}

// A guest that fills every frame with the longest texts, all far to the
// left of the window and never cleared, is stopped by --time-limit like
// any other: each frame costs next to nothing to draw.
TEST(WindowLimits, AFloodOfTextOffTheWindowEndsAtTheTimeLimit) {
  test::CommandRun r = test::run_vyros_run(
      {"--time-limit", "1", test::guest_image_path("window_probe"), "flood-offscreen"});
  EXPECT_EQ(r.exit_status, kExitFault);
  EXPECT_NE(r.stderr_text.find("time limit of 1 s exceeded"), std::string::npos) << r.stderr_text;
}

TEST(WindowRaster, PngRoundTrip) {
  auto win =
      small_window({{clear(0x123456), rect(3, 4, 5, 6, 0xFEDCBA), text(1, 1, 0xFFFFFF, "a")}});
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
