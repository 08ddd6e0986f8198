// Headless on the real-time clock, the terminal shows the same status line
// as live play (services/track_status.h), kept current as the player
// polls for its events.
#pragma once
#include <memory>

#include "services/events.h"
#include "services/track_status.h"

namespace vyros_play {

class HeadlessStatus : public vyros::EventSource {
 public:
  HeadlessStatus(std::shared_ptr<vyros::EventSource> devices,
                 std::shared_ptr<const vyros::AudioDevice> audio)
      : devices_(std::move(devices)), status_(std::move(audio)) {}

  vyros::TrackStatus& status() { return status_; }

  std::optional<vyros::ScriptedEvent> take(uint64_t now_us) override {
    status_.update(now_us);
    return devices_->take(now_us);
  }
  std::optional<uint64_t> next_wake(uint64_t now_us) const override {
    return devices_->next_wake(now_us);
  }
  // A sleep ends in time for the line's next update.
  void wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) override {
    if (status_.may_change() && status_.due_us() > now_us)
      until_us = std::min(until_us, status_.due_us());
    devices_->wait(clock, now_us, until_us);
  }

 private:
  std::shared_ptr<vyros::EventSource> devices_;
  vyros::TrackStatus status_;
};

}  // namespace vyros_play
