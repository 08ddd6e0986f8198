// The --png-at pictures of a run: each is the frame shown at its time,
// none has a name before the run is finished, and one that cannot be had
// leaves the others standing.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "guest.h"
#include "services/device_outputs.h"
#include "services/devices.h"

namespace vyros {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kRed = 0xFF0000, kGreen = 0x00FF00, kBlue = 0x0000FF;

void show(WindowSystem& w, int32_t handle, uint64_t at_us, uint32_t color) {
  w.begin(handle);
  w.add(handle, DrawRequest{DrawRequest::Kind::Clear, 0, 0, 0, 0, color, ""});
  w.present(handle, at_us);
}

// The colour of a written picture; 1 when there is no such file.
uint32_t colour_of(const fs::path& path) {
  std::string error;
  std::optional<Image> image = read_png(path.string(), &error);
  return image ? image->pixel(2, 2) : 1;
}

TEST(PngAt, PicturesAreTheFramesShownAndAppearOnlyWhenTheRunIsFinished) {
  test::TempRoot dir;
  DeviceOptions o;
  o.program = "vyros-run";
  o.window.width = 8;
  o.window.height = 6;
  o.png_pattern = (dir.path() / "w-%s.png").string();
  o.png_at = {"1ms", "2ms", "2.5ms", "5ms", "8ms"};
  Devices d = open_devices(o);
  WindowSystem& w = *d.window;
  int32_t h = w.create("t", "");
  show(w, h, 1500, kRed);  // nothing shown at 1 ms: a blank picture
  show(w, h, 3000, kGreen);
  show(w, h, 6000, kBlue);
  EXPECT_TRUE(fs::is_empty(dir.path())) << "a picture has its name before the run is finished";

  std::ostringstream log;
  ASSERT_TRUE(finish_devices(9000, d, o, log)) << log.str();
  struct {
    const char* file;
    uint32_t colour;
  } pictures[] = {{"w-1ms.png", 0},
                  {"w-2ms.png", kRed},
                  {"w-2.5ms.png", kRed},
                  {"w-5ms.png", kGreen},
                  {"w-8ms.png", kBlue}};
  for (const auto& p : pictures) EXPECT_EQ(colour_of(dir.path() / p.file), p.colour) << p.file;
  EXPECT_EQ(log.str(), "vyros-run: no frame presented by then; " +
                           (dir.path() / "w-1ms.png").string() + " is blank\n");
}

// A time past the end fails the run and has no file; the pictures that
// were reached are still written.
TEST(PngAt, TimePastTheEndIsReportedAndTheOthersAreWritten) {
  test::TempRoot dir;
  DeviceOptions o;
  o.program = "vyros-run";
  o.window.width = 8;
  o.window.height = 6;
  o.png_pattern = (dir.path() / "w-%s.png").string();
  o.png_at = {"1ms", "20ms"};
  Devices d = open_devices(o);
  int32_t h = d.window->create("t", "");
  show(*d.window, h, 0, kRed);
  show(*d.window, h, 2000, kGreen);
  std::ostringstream log;
  EXPECT_FALSE(finish_devices(9000, d, o, log));
  EXPECT_NE(log.str().find("--png-at 20ms is past the end of the run (9 ms)"), std::string::npos)
      << log.str();
  EXPECT_EQ(colour_of(dir.path() / "w-1ms.png"), kRed);
  EXPECT_FALSE(fs::exists(dir.path() / "w-20ms.png"));
}

}  // namespace
}  // namespace vyros
