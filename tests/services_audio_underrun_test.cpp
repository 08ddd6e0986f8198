// The audio device at the edge of an underrun: a queue that has just played
// out is no underrun, one frame more of play-out time is.
#include <gtest/gtest.h>

#include <vector>

#include "services/audio.h"

namespace vyros {
namespace {

using State = AudioDevice::State;

// The first moment at which n frames are due, in whole microseconds.
uint64_t us_for(uint64_t frames) { return (frames * 1000000 + 47999) / 48000; }

TEST(AudioUnderrun, OneFrameOfPlayOutPastTheQueueIsOneUnderrun) {
  struct Case {
    uint32_t queued;  // frames written at time 0
    uint64_t due;     // frames of play-out time when the device looks again
    uint32_t underruns;
    State state;
  } cases[] = {
      {1, 1, 0, State::Playing},       {1, 2, 1, State::Starved},
      {1024, 1024, 0, State::Playing}, {1024, 1025, 1, State::Starved},
      {4096, 4096, 0, State::Playing}, {4096, 4097, 1, State::Starved},
  };
  const std::vector<uint8_t> silence(4096, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.queued << " queued, " << c.due << " due");
    AudioDevice d(AudioConfig{4096});
    ASSERT_EQ(d.init(0), 0);
    for (uint32_t left = c.queued; left > 0;) {
      uint32_t n = std::min(left, 1024u);
      ASSERT_GE(d.write(0, silence.data(), n * 4), 0);
      left -= n;
    }
    uint64_t now = us_for(c.due);
    d.update(now);
    EXPECT_EQ(d.underruns(), c.underruns);
    EXPECT_EQ(d.state(), c.state);
    EXPECT_EQ(d.frames_played(), c.queued);

    // A refill now, then a stop: the dry spell, if any, stays the only one,
    // and the refill plays out whole.
    ASSERT_GE(d.write(now, silence.data(), 4096), 0);
    d.stop(now);
    d.update(now + 1000000);
    EXPECT_EQ(d.underruns(), c.underruns);
    EXPECT_EQ(d.state(), State::Idle);
    EXPECT_EQ(d.frames_played(), c.queued + 1024u);
  }
}

}  // namespace
}  // namespace vyros
