// Sleeps while nothing plays: on the real-time clock, with the audio device
// idle, a sleep may go on past the time asked until the events source has
// something; otherwise it is exact.
#include <gtest/gtest.h>

#include <thread>

#include <vyros/abi.h>

#include "core/kernel.h"
#include "services/audio.h"
#include "services/core_services.h"
#include "services/events.h"
#include "services/idle_sleep.h"

namespace vyros {
namespace {

// A source with no events that keeps the waits it is asked for and returns
// from each at once, as a desktop event would end it.
class RecordingSource : public EventSource {
 public:
  struct Wait {
    uint64_t now_us, until_us;
  };
  std::optional<uint64_t> wake_in_us;  // when it has something, from now
  std::vector<Wait> waits;

  std::optional<ScriptedEvent> take(uint64_t) override { return std::nullopt; }
  std::optional<uint64_t> next_wake(uint64_t now_us) const override {
    if (!wake_in_us) return std::nullopt;
    return now_us + *wake_in_us;
  }
  void wait(Clock&, uint64_t now_us, uint64_t until_us) override {
    waits.push_back({now_us, until_us});
  }
};

enum class Device { Closed, Playing, PlayedOut };

struct Case {
  const char* name;
  bool real_time;
  Device device;
  std::optional<uint64_t> wake_in_us;
  std::optional<uint64_t> waited_us;  // how far the source is asked to wait; none: not asked
};

TEST(IdleSleep, LingersOnlyOnTheRealTimeClockWhileTheDeviceIsIdle) {
  constexpr uint64_t kAsked = 10000;
  const Case cases[] = {
      {"virtual clock", false, Device::Closed, std::nullopt, std::nullopt},
      {"never initialised", true, Device::Closed, std::nullopt, kAsked + kIdleSlackUs},
      {"stopped and played out", true, Device::PlayedOut, std::nullopt, kAsked + kIdleSlackUs},
      {"playing", true, Device::Playing, std::nullopt, std::nullopt},
      {"an event due before the slack ends", true, Device::Closed, 30000, 30000},
      {"an event due within the time asked", true, Device::Closed, 5000, kAsked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KernelConfig config;
    config.real_time = c.real_time;
    Kernel k(config);
    add_core_services(k);
    auto audio = std::make_shared<AudioDevice>();
    auto source = std::make_shared<RecordingSource>();
    source->wake_in_us = c.wake_in_us;
    add_idle_sleep(k, audio, source);
    if (c.device != Device::Closed) {
      std::vector<uint8_t> chunk(4096, 0);  // 1024 frames, 21.3 ms
      ASSERT_EQ(audio->init(k.clock().now_us()), 0);
      ASSERT_EQ(audio->write(k.clock().now_us(), chunk.data(), 4096), 4096);
      if (c.device == Device::PlayedOut) {
        audio->stop(k.clock().now_us());
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
      }
    }

    uint64_t before = k.clock().now_us();
    SyscallArgs a;
    a.nr = abi::call::usleep;
    a.slot[0] = kAsked;
    EXPECT_EQ(k.serve(*k.handler(abi::call::usleep), a), 0);
    // At least the time asked, also when the wait ended at once.
    EXPECT_GE(k.clock().now_us() - before, kAsked);
    if (!c.real_time) {
      EXPECT_EQ(k.clock().now_us() - before, kAsked);
    }
    if (!c.waited_us) {
      EXPECT_TRUE(source->waits.empty());
      continue;
    }
    ASSERT_EQ(source->waits.size(), 1u);
    EXPECT_EQ(source->waits[0].until_us - source->waits[0].now_us, *c.waited_us);
  }
}

}  // namespace
}  // namespace vyros
