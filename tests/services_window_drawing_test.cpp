// The window system's drawing calls beyond the player's: lines, outlines,
// characters, blits, icons, loaded fonts and their metrics, the title and
// the pointer; clipping at the window's edges; UTF-8 text; pointer events
// in scripts. Whole runs of a guest program that uses each call through
// its runtime wrapper are compared with golden PNGs in tests/data (see
// HACKING.md, "Golden images", to make them again).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <vyros/abi.h>

#include "guest.h"
#include "services/events.h"
#include "services/font.h"
#include "services/text_decoding.h"
#include "services/window.h"

namespace vyros {
namespace {

using Kind = DrawRequest::Kind;
namespace fs = std::filesystem;

const fs::path kData = fs::path(__FILE__).parent_path() / "data";
constexpr const char* kMonoFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The stored golden picture, or (VYROS_UPDATE_REFERENCE=1) the picture
// stored as the golden one first.
void expect_golden(const std::string& png, const std::string& golden_name) {
  fs::path golden = kData / golden_name;
  std::string error;
  if (const char* update = std::getenv("VYROS_UPDATE_REFERENCE"); update && *update == '1')
    fs::copy_file(png, golden, fs::copy_options::overwrite_existing);
  auto want = read_png(golden.string(), &error);
  ASSERT_TRUE(want) << error;
  auto got = read_png(png, &error);
  ASSERT_TRUE(got) << error;
  EXPECT_TRUE(*got == *want) << png << " differs from " << golden;
}

// Runs the window probe with these arguments in a root holding a font.
struct ProbeRun {
  test::TempRoot root;
  test::CommandRun run;
  std::string png;
};

std::unique_ptr<ProbeRun> run_probe(const std::vector<std::string>& options,
                                    const std::vector<std::string>& probe_args) {
  auto p = std::make_unique<ProbeRun>();
  fs::create_directories(p->root.path() / "fonts");
  fs::copy_file(kMonoFont, p->root.path() / "fonts/mono.ttf");
  p->png = (p->root.path() / "window.png").string();
  std::vector<std::string> args = {"--root", p->root.path().string(), "--png", p->png};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(test::guest_image_path("window_probe"));
  args.insert(args.end(), probe_args.begin(), probe_args.end());
  p->run = test::run_vyros_run(args);
  return p;
}

TEST(WindowDrawing, EveryCallThroughItsWrapperDrawsTheGoldenPicture) {
  auto p = run_probe({"--window-size", "240x120"}, {"draw", "/fonts/mono.ttf"});
  ASSERT_EQ(p->run.exit_status, 0) << p->run.stderr_text;
  // Metrics of the default font (DejaVu Sans 12 px) and of the loaded one
  // (DejaVu Sans Mono 16 px): ascent, descent, line height, advance.
  EXPECT_EQ(p->run.stdout_text,
            "title 0\n"
            "font 1\n"
            "missing font -2\n"
            "set font 0\n"
            "unknown font -9\n"
            "metrics 0: 0 12 3 14\n"
            "  advance 7\n"
            "metrics 1: 0 15 4 19\n"
            "  advance 10\n"
            "warp 0\n"
            "cursor 0\n"
            "present 0\n");
  expect_golden(p->png, "window_calls.png");
}

// A name in UTF-8 shows as the same name in Latin-1 bytes; bytes that are
// not UTF-8 show as Latin-1, as they always have.
TEST(WindowDrawing, Utf8TextDrawsAsTheSameTextInLatin1) {
  auto utf8 = run_probe({"--window-size", "60x20"}, {"text", "S\xC3\xA5ng"});
  auto latin1 = run_probe({"--window-size", "60x20"}, {"text", "S\xE5ng"});
  ASSERT_EQ(utf8->run.exit_status, 0) << utf8->run.stderr_text;
  ASSERT_EQ(latin1->run.exit_status, 0) << latin1->run.stderr_text;
  std::string error;
  EXPECT_EQ(read_png(utf8->png, &error), read_png(latin1->png, &error)) << error;
  expect_golden(utf8->png, "window_sang.png");
}

TEST(TextDecoding, ReadsUtf8AndElseEachByteAsLatin1) {
  struct Case {
    std::string bytes;
    std::u32string codes;
  } cases[] = {
      {"plain", U"plain"},
      {"S\xC3\xA5ng", U"S\u00E5ng"},
      {"S\xE5ng", U"S\u00E5ng"},
      {"\xE2\x82\xAC 5", U"\u20AC 5"},
      {"\xF0\x9F\x8E\xB5", U"\U0001F3B5"},
      {"\xC3", U"\u00C3"},                                // cut short
      {"a\xC3(", U"a\u00C3("},                            // not a continuation
      {"\xC0\xAF", U"\u00C0\u00AF"},                      // overlong
      {"\xED\xA0\x80", U"\u00ED\u00A0\u0080"},            // a surrogate
      {"\xF4\x90\x80\x80", U"\u00F4\u0090\u0080\u0080"},  // past U+10FFFF
      {"\xC3\xA5\xFF", U"\u00C3\u00A5\u00FF"},            // one bad byte: all Latin-1
      {"", U""},
  };
  for (const Case& c : cases) EXPECT_EQ(decode_text(c.bytes), c.codes) << c.bytes;
}

DrawRequest line(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  DrawRequest r{Kind::Line, x0, y0, 0, 0, 0xFFFFFF, ""};
  r.x1 = x1;
  r.y1 = y1;
  return r;
}

DrawRequest shape(Kind kind, int32_t x, int32_t y, int32_t w = 0, int32_t h = 0) {
  DrawRequest r{kind, x, y, w, h, 0xFFFFFF, ""};
  if (kind == Kind::Text) r.text = "Wg\xC3\xA5\xE2\x82\xAC";
  if (kind == Kind::Char) r.code = 0x20AC;
  if (kind == Kind::Icon)
    for (size_t i = 0; i < r.bitmap.size(); ++i) r.bitmap[i] = uint8_t(0x5A ^ i * 37);
  if (kind == Kind::Blit) {
    auto pixels = std::make_shared<std::vector<uint8_t>>(size_t(w) * h * 3);
    for (size_t i = 0; i < pixels->size(); ++i) (*pixels)[i] = uint8_t(i * 7);
    r.pixels = pixels;
  }
  return r;
}

DrawRequest moved(DrawRequest r, int32_t by) {
  r.x += by, r.y += by, r.x1 += by, r.y1 += by;
  return r;
}

// Clipping: a request drawn on a small window shows exactly the part of
// it that falls on the window, as drawn on a larger one and cut out; and
// drawn inside a clip area, it changes nothing outside that area.
TEST(WindowClipping, ShowsWhatFallsOnTheWindowAndNothingElse) {
  constexpr int kW = 40, kH = 30, kMargin = 64;
  struct Case {
    const char* what;
    DrawRequest request;
  } cases[] = {
      {"line across the left edge", line(-20, 5, 10, 12)},
      {"line across the right edge", line(30, 2, 60, 28)},
      {"steep line through top and bottom", line(12, -30, 20, 50)},
      {"line upwards out of the top", line(5, 20, 15, -25)},
      {"line right to left", line(35, 25, -10, 3)},
      {"vertical line from outside", line(39, -10, 39, 10)},
      {"line wholly outside", line(-30, -30, -5, -2)},
      {"one-pixel line on the corner", line(39, 29, 39, 29)},
      {"outline over the corner", shape(Kind::Outline, 30, -5, 20, 12)},
      {"outline round the window", shape(Kind::Outline, -1, -1, kW + 2, kH + 2)},
      {"outline one pixel wide", shape(Kind::Outline, 0, -3, 1, 10)},
      {"fill over the bottom", shape(Kind::FillRect, 10, 25, 10, 20)},
      {"icon over the left edge", shape(Kind::Icon, -7, 4)},
      {"icon over the bottom right", shape(Kind::Icon, 30, 20)},
      {"blit over the top", shape(Kind::Blit, 5, -4, 12, 9)},
      {"blit over the right edge", shape(Kind::Blit, 35, 10, 12, 9)},
      {"text over the right edge", shape(Kind::Text, 25, 10)},
      {"text over the top", shape(Kind::Text, 2, -6)},
      {"character over the left edge", shape(Kind::Char, -4, 12)},
  };
  Rasteriser raster;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image small(kW, kH);
    raster.draw(small, c.request);
    Image large(kW + 2 * kMargin, kH + 2 * kMargin);
    raster.draw(large, moved(c.request, kMargin));
    Image cut(kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) cut.set_pixel(x, y, large.pixel(x + kMargin, y + kMargin));
    EXPECT_TRUE(small == cut);

    Area clip{8, 6, 20, 15};
    Image clipped(kW, kH);
    raster.draw(clipped, c.request, clip);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        bool inside = x >= clip.x && x < clip.x + clip.w && y >= clip.y && y < clip.y + clip.h;
        ASSERT_EQ(clipped.pixel(x, y), inside ? small.pixel(x, y) : 0u) << x << "," << y;
      }
    // What the request may paint holds all it paints.
    Area extent = raster.extent(c.request, kW, kH);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        if (small.pixel(x, y) == 0) continue;
        ASSERT_TRUE(x >= extent.x && x < extent.x + extent.w && y >= extent.y &&
                    y < extent.y + extent.h)
            << x << "," << y;
      }
  }
}

// Hostile coordinates: lines and outlines as long as 32 bits allow are
// drawn where they cross the window, as the pixels they would have there,
// in time proportional to the window.
TEST(WindowClipping, LinesOfAnyLengthDrawOnlyTheirVisiblePixels) {
  constexpr int kW = 40, kH = 30;
  using Pixels = std::vector<std::pair<int, int>>;
  auto diagonal = [] {
    Pixels p;
    for (int i = 0; i < kH; ++i) p.push_back({i, i});
    return p;
  };
  auto row = [](int y) {
    Pixels p;
    for (int x = 0; x < kW; ++x) p.push_back({x, y});
    return p;
  };
  struct Case {
    const char* what;
    DrawRequest request;
    Pixels painted;
  } cases[] = {
      {"row 5 from end to end of 32 bits", line(INT32_MIN, 5, INT32_MAX, 5), row(5)},
      {"the diagonal from far away", line(-1000000000, -1000000000, 1000000000, 1000000000),
       diagonal()},
      {"reversed", line(INT32_MAX, INT32_MAX, INT32_MIN + 1, INT32_MIN + 1), diagonal()},
      {"past the window below it", line(INT32_MIN, kH, INT32_MAX, kH), {}},
      {"outline as wide as 32 bits", shape(Kind::Outline, INT32_MIN, 7, INT32_MAX, 100), {}},
      {"outline whose edge is row 0", shape(Kind::Outline, -5, 0, INT32_MAX, INT32_MAX), row(0)},
  };
  Rasteriser raster;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Image image(kW, kH);
    raster.draw(image, c.request);
    Image want(kW, kH);
    for (auto [x, y] : c.painted) want.set_pixel(x, y, 0xFFFFFF);
    EXPECT_TRUE(image == want);
  }
}

// Past the characters a font keeps rendered, the others are rendered each
// time they are drawn, and drawn alike.
TEST(WindowClipping, CharactersPastTheKeptOnesDrawAlike) {
  auto worn = std::make_shared<Font>(kDefaultFontPath, kDefaultFontPixels);
  for (uint32_t c = 0x4E00; c < 0x4E00 + Font::kMaxKeptGlyphs; ++c) worn->glyph(c);
  DrawRequest r = shape(Kind::Text, 2, 2);
  r.text = "\xE2\x82\xAC\xE2\x82\xA4\xE2\x82\xAC";  // the last one kept or rendered again
  Rasteriser raster;
  Image fresh(40, 20), past(40, 20);
  raster.draw(fresh, r);
  r.font = worn;
  raster.draw(past, r);
  EXPECT_TRUE(past == fresh);
  EXPECT_NE(fresh, Image(40, 20));
}

// Drives the window calls with records in guest memory, in a kernel whose
// root holds a font.
class WindowFonts : public testing::Test {
 protected:
  test::TempRoot root;
  test::Guest g{"runtime_test_image", root.config()};
  std::shared_ptr<WindowSystem> window = std::make_shared<WindowSystem>(WindowConfig{64, 32});
  WindowService service{window};
  int32_t h = 0;

  void SetUp() override {
    fs::create_directories(root.path() / "fonts");
    fs::copy_file(kMonoFont, root.path() / "fonts/mono.ttf");
    h = call(8, g.str("Fonts"), g.str("help"));
  }
  int32_t call(uint32_t nr, uint32_t a = 0, uint32_t b = 0, uint32_t c = 0) {
    return g.serve(service, nr, {a, b, c});
  }
  uint32_t words(std::vector<uint32_t> w) {
    uint32_t addr = g.alloc(uint32_t(w.size() * 4));
    for (size_t i = 0; i < w.size(); ++i) g.set_u32(addr + uint32_t(4 * i), w[i]);
    return addr;
  }
  int32_t load(const std::string& path, int32_t pixels = 16) {
    return call(abi::call::gui_load_font, g.str(path), uint32_t(pixels));
  }
};

TEST_F(WindowFonts, LoadsFontFilesOfTheRootAndRefusesTheRest) {
  ASSERT_EQ(::mkfifo((root.path() / "fifo.ttf").c_str(), 0600), 0);
  fs::create_directories(root.path() / "folder.ttf");
  root.write_file("notes.ttf", "not a font at all");
  // Larger than a font may be; sparse, so it costs no disk.
  std::ofstream(root.path() / "huge.ttf").close();
  fs::resize_file(root.path() / "huge.ttf", abi::kMaxFontFileBytes + 1);
  root.write_outside("outside.ttf", "x");
  struct Case {
    const char* path;
    int32_t pixels;
    int32_t result;
  } cases[] = {
      {"/fonts/mono.ttf", 16, 1},
      {"fonts/mono.ttf", 9, 2},  // relative to the working folder, "/"
      {"/no/such.ttf", 16, -VYROS_ENOENT},
      {"/fifo.ttf", 16, -VYROS_EINVAL},  // refused at once, no writer waited for
      {"/folder.ttf", 16, -VYROS_EINVAL},
      {"/notes.ttf", 16, -VYROS_EINVAL},
      {"/huge.ttf", 16, -VYROS_EFBIG},
      {"/../outside.ttf", 16, -VYROS_EACCES},
      {"/fonts/mono.ttf", 0, -VYROS_EINVAL},
      {"/fonts/mono.ttf", abi::kMaxFontPixels + 1, -VYROS_EINVAL},
  };
  for (const Case& c : cases) EXPECT_EQ(load(c.path, c.pixels), c.result) << c.path;
  EXPECT_EQ(call(abi::call::gui_load_font, 0x10, 16), kEFAULT);
}

TEST_F(WindowFonts, AreLimitedInNumberAndGoWithTheProcess) {
  for (int32_t i = 1; i <= abi::kMaxFonts; ++i) ASSERT_EQ(load("/fonts/mono.ttf"), i);
  EXPECT_EQ(load("/fonts/mono.ttf"), -VYROS_EMFILE);
  EXPECT_EQ(call(abi::call::gui_set_font, h, abi::kMaxFonts), 0);
  window->close();
  h = call(8, g.str("Fonts"), g.str("help"));
  EXPECT_EQ(window->text_font(), 0);
  EXPECT_EQ(call(abi::call::gui_set_font, h, 1), kWindowBadHandle);
  EXPECT_EQ(load("/fonts/mono.ttf"), 1);

  // A font padded to 30 MiB (sparse) still loads; a third of them would
  // take the process's fonts past their total.
  fs::copy_file(kMonoFont, root.path() / "fonts/padded.ttf");
  fs::resize_file(root.path() / "fonts/padded.ttf", 30u << 20);
  EXPECT_EQ(load("/fonts/padded.ttf"), 2);
  EXPECT_EQ(load("/fonts/padded.ttf"), 3);
  EXPECT_EQ(load("/fonts/padded.ttf"), -VYROS_ENOMEM);
  EXPECT_EQ(load("/fonts/mono.ttf"), 4);
}

TEST_F(WindowFonts, TextAndCharactersDrawInTheFontAsked) {
  int32_t mono = load("/fonts/mono.ttf", 12);
  ASSERT_EQ(mono, 1);
  uint32_t text = g.str("iW");
  // gui_draw_text in the font set, gui_draw_text_font and the character
  // calls in the font named: the same picture as the rasteriser draws.
  auto picture = [&](uint32_t nr, std::vector<uint32_t> record) {
    call(10, h);
    call(11, h, words({0}));
    int32_t result = call(nr, h, words(record));
    call(14, h);
    EXPECT_EQ(result, 0) << nr;
    return window->render_last();
  };
  Image in_mono = picture(abi::call::gui_draw_text_font, {2, 2, 0xFFFFFF, text, 1});
  Image in_default = picture(abi::call::gui_draw_text_font, {2, 2, 0xFFFFFF, text, 0});
  EXPECT_FALSE(in_mono == in_default);
  ASSERT_EQ(call(abi::call::gui_set_font, h, mono), 0);
  EXPECT_TRUE(picture(abi::call::gui_draw_text, {2, 2, 0xFFFFFF, text}) == in_mono);
  ASSERT_EQ(call(abi::call::gui_set_font, h, 0), 0);
  EXPECT_TRUE(picture(abi::call::gui_draw_text, {2, 2, 0xFFFFFF, text}) == in_default);

  Image euro_char = picture(abi::call::gui_draw_char_font, {2, 2, 0xFFFFFF, 0x20AC, 1});
  Image euro_text =
      picture(abi::call::gui_draw_text_font, {2, 2, 0xFFFFFF, g.str("\xE2\x82\xAC"), 1});
  EXPECT_TRUE(euro_char == euro_text);
  EXPECT_TRUE(picture(abi::call::gui_draw_char, {2, 2, 0xFFFFFF, 'W'}) ==
              picture(abi::call::gui_draw_text, {2, 2, 0xFFFFFF, g.str("W")}));

  EXPECT_EQ(call(abi::call::gui_draw_char_font, h, words({0, 0, 0xFFFFFF, 'a', 7})),
            kWindowBadHandle);
  EXPECT_EQ(call(abi::call::gui_draw_char, h, words({0, 0, 0xFFFFFF, 0x110000})),
            kWindowBadArgument);
}

TEST_F(WindowFonts, MetricsAreThoseOfTheFont) {
  ASSERT_EQ(load("/fonts/mono.ttf", 20), 1);
  uint32_t record = words({1, 0, 0, 0, 0});
  ASSERT_EQ(call(abi::call::gui_get_font_metrics, h, record), 0);
  Font mono(kMonoFont, 20);
  Font::Metrics m = mono.metrics();
  EXPECT_EQ(std::vector<uint32_t>(
                {g.u32(record + 4), g.u32(record + 8), g.u32(record + 12), g.u32(record + 16)}),
            std::vector<uint32_t>({uint32_t(m.ascent), uint32_t(m.descent), uint32_t(m.line_height),
                                   uint32_t(m.average_advance)}));
  // A monospaced font: every printable character advances alike.
  EXPECT_EQ(m.average_advance, mono.glyph('i').advance);
  EXPECT_GT(m.ascent, 0);
  EXPECT_GT(m.descent, 0);
  EXPECT_GE(m.line_height, m.ascent + m.descent - 1);
  EXPECT_EQ(call(abi::call::gui_get_font_metrics, h, words({2, 0, 0, 0, 0})), kWindowBadHandle);
  uint32_t edge = g.alloc(16) + 16;
  g.set_u32(edge - 16, 0);
  EXPECT_EQ(call(abi::call::gui_get_font_metrics, h, edge - 16), kEFAULT);
}

TEST_F(WindowFonts, BlitsReadOnlyWhatShowsWithinTheirLimits) {
  // Two rows of 4 pixels, 16 bytes apart: red, green, blue, white.
  uint32_t pixels = g.alloc(32);
  const uint16_t colours[] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
  for (uint32_t row = 0; row < 2; ++row)
    for (uint32_t i = 0; i < 4; ++i) g.mem().write(pixels + row * 16 + i * 2, &colours[i], 2);
  call(10, h);
  EXPECT_EQ(call(24, h, words({62, 30, 4, 2, pixels, 16})), 0);
  // Only the visible rows are read: the rest may lie anywhere.
  EXPECT_EQ(call(24, h, words({0, 31, 4, 1000, pixels + 16, 0x100000})), 0);
  EXPECT_EQ(call(24, h, words({0, 0, 4, 2, pixels, 7})), kWindowBadArgument);  // rows overlap
  EXPECT_EQ(call(24, h, words({0, 0, abi::kMaxBlitSide + 1, 1, pixels, 0x10000})),
            kWindowBadArgument);
  EXPECT_EQ(call(24, h, words({0, 0, 0, 2, pixels, 16})), 0);             // nothing to draw
  EXPECT_EQ(call(24, h, words({uint32_t(-100), 0, 4, 2, 0x10, 16})), 0);  // nothing shows
  EXPECT_EQ(call(24, h, words({0, 0, 4, 2, 0x10, 16})), kEFAULT);         // it shows: it is read
  call(14, h);
  Image shown = window->render_last();
  EXPECT_EQ(shown.pixel(62, 30), 0xFF0000u);
  EXPECT_EQ(shown.pixel(63, 30), 0x00FF00u);
  EXPECT_EQ(shown.pixel(63, 31), 0x00FF00u);
  EXPECT_EQ(shown.pixel(0, 31), 0xFF0000u);
  EXPECT_EQ(shown.pixel(3, 31), 0xFFFFFFu);
  EXPECT_EQ(shown.pixel(0, 30), 0u);
}

TEST(WindowLimits, AFrameHoldsABoundedNumberOfBlittedPixels) {
  test::Guest g("runtime_test_image");
  constexpr int kSide = 1024;
  auto window = std::make_shared<WindowSystem>(WindowConfig{kSide, kSide});
  WindowService service(window);
  int32_t h = g.serve(service, 8, {g.str("Blits"), g.str("")});
  uint32_t pixels = g.alloc(kSide * kSide * 2);
  uint32_t record = g.alloc(24);
  for (uint32_t v : {0u, 0u, uint32_t(kSide), uint32_t(kSide), pixels, uint32_t(kSide * 2)}) {
    g.set_u32(record, v);
    record += 4;
  }
  record -= 24;
  g.serve(service, 10, {uint32_t(h)});
  uint64_t fit = WindowSystem::kMaxFramePixels / (kSide * kSide);
  for (uint64_t i = 0; i < fit; ++i) ASSERT_EQ(g.serve(service, 24, {uint32_t(h), record}), 0);
  EXPECT_EQ(g.serve(service, 24, {uint32_t(h), record}), kWindowFrameFull);
  g.serve(service, 14, {uint32_t(h)});
  g.serve(service, 10, {uint32_t(h)});
  EXPECT_EQ(g.serve(service, 24, {uint32_t(h), record}), 0);  // a new frame has room again
}

TEST_F(WindowFonts, TitleAndPointerAreRecorded) {
  EXPECT_EQ(call(9, h, g.str("New title")), 0);
  EXPECT_EQ(window->title(), "New title");
  EXPECT_EQ(window->pointer().warps, 0u);
  EXPECT_TRUE(window->pointer().visible);
  EXPECT_EQ(call(111, h, 12, uint32_t(-3)), 0);
  EXPECT_EQ(call(112, h, 0), 0);
  EXPECT_EQ(window->pointer().warps, 1u);
  EXPECT_EQ(window->pointer().x, 12);
  EXPECT_EQ(window->pointer().y, -3);
  EXPECT_FALSE(window->pointer().visible);
  EXPECT_EQ(call(112, h, 5), 0);
  EXPECT_TRUE(window->pointer().visible);
  EXPECT_EQ(call(9, h, 0x10), kEFAULT);
  EXPECT_EQ(window->title(), "New title");
}

TEST(PointerScript, ParsesClicksMovesAndTheWheel) {
  using E = ScriptedEvent;
  struct Case {
    const char* text;
    std::vector<E> events;
  } cases[] = {
      {"1.5:click(10,20)",
       {{1500000, VYROS_EVENT_BUTTON, 1, {10, 20, 1}},
        {1500000, VYROS_EVENT_BUTTON, 1, {10, 20, 0}}}},
      {"1:click( 3 , 4 , 3 ), 2:move(5,5)",
       {{1000000, VYROS_EVENT_BUTTON, 3, {3, 4, 1}},
        {1000000, VYROS_EVENT_BUTTON, 3, {3, 4, 0}},
        {2000000, VYROS_EVENT_POINTER, 0, {5, 5, 0}}}},
      {"3:wheel(-1);3:wheel(2),4:q",
       {{3000000, VYROS_EVENT_WHEEL, 0, {-1, 0, 0}},
        {3000000, VYROS_EVENT_WHEEL, 0, {2, 0, 0}},
        {4000000, VYROS_EVENT_KEY, 'q', {}}}},
      {"0:move(-7,2147483647)", {{0, VYROS_EVENT_POINTER, 0, {-7, INT32_MAX, 0}}}},
  };
  for (const Case& c : cases) {
    std::string error;
    auto got = parse_event_script(c.text, &error);
    ASSERT_TRUE(got) << c.text << ": " << error;
    EXPECT_EQ(*got, c.events) << c.text;
  }
  for (const char* bad :
       {"1:click(1)", "1:click(1,2,4)", "1:click(1,2,0)", "1:move(1,2,3)", "1:wheel()",
        "1:wheel(x)", "1:move(1,2", "1:drag(1,2)", "1:move(2147483648,0)"}) {
    std::string error;
    EXPECT_FALSE(parse_event_script(bad, &error)) << bad;
    EXPECT_NE(error.find("bad event"), std::string::npos) << bad;
  }
}

TEST(PointerScript, ReachesTheGuestAsItsEvents) {
  auto p = run_probe({"--events", "1:move(5,5),1.5:click(10,20),2:wheel(-1),2.5:click(3,4,3),3:a"},
                     {"events"});
  EXPECT_EQ(p->run.exit_status, 0) << p->run.stderr_text;
  EXPECT_EQ(p->run.stdout_text,
            "pointer 5 5 0\n"
            "button 1 10 20 1\n"
            "button 1 10 20 0\n"
            "wheel -1\n"
            "button 3 3 4 1\n"
            "button 3 3 4 0\n"
            "key 97\n"
            "close\n");
}

}  // namespace
}  // namespace vyros
