// Names shortened in the middle for the player's status line.
#include <gtest/gtest.h>

#include "name_fit.h"

namespace {

using vyros_play::shortened_to_fit;

TEST(NameFit, ShortenedInTheMiddleByWholeCharacters) {
  struct Row {
    std::string name;
    size_t bytes;  // fits: at most this many bytes
    std::string want;
  } rows[] = {
      {"short", 10, "short"},
      {"abcdefghij", 9, "abc\xE2\x80\xA6hij"},
      {"abcdefghij", 3, "\xE2\x80\xA6"},
      // "å" and "ü" are two bytes each: never cut in two.
      {"S\xC3\xA5ngtr\xC3\xBC"
       "ck",
       9,
       "S\xC3\xA5n\xE2\x80\xA6"
       "ck"},
      {"S\xC3\xA5ngtr\xC3\xBC"
       "ck",
       8,
       "S\xC3\xA5\xE2\x80\xA6"
       "ck"},
  };
  for (const Row& r : rows) {
    std::string got =
        shortened_to_fit(r.name, [&](const std::string& s) { return s.size() <= r.bytes; });
    EXPECT_EQ(got, r.want) << r.name;
  }
}

// With the window's font, a long name is cut until the whole status line
// fits the left half of a 920-pixel window; a short one stays.
TEST(NameFit, TheStatusLineFitsBeforeTheKeyHelp) {
  vyros::Rasteriser raster;
  vyros_play::NameFit fit(vyros::kDefaultFontPath, 920);
  std::string long_name = "An extremely long track name that goes on and on, part 2.daxo";
  std::string got = fit.fitted(long_name, 225000);
  EXPECT_NE(got.find("\xE2\x80\xA6"), std::string::npos) << got;
  EXPECT_TRUE(got.starts_with("An ") && got.ends_with(" 2.daxo")) << got;
  int width =
      vyros_play::drawn_width(raster, "/audio/" + got + " | 225.0s / 225.0s | 400% | playing");
  EXPECT_LE(width, 920 / 2 - 6 - 8);
  EXPECT_GT(width, 920 / 2 - 6 - 8 - 30) << "cut no more than needed";
  EXPECT_EQ(fit.fitted("song.daxo", 225000), "song.daxo");
}

}  // namespace
