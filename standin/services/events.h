// Window events: a script of key presses and close events at times on the
// kernel's clock, handed out one at a time by the poll call, which never
// waits, and by the wait call, which sleeps until the next one is due.
//
// Script syntax: entries "TIME:WHAT" separated by commas, semicolons or
// line breaks; '#' starts a comment to the end of the line. TIME is in
// seconds ("1.5") or milliseconds ("1500ms"). WHAT is a key name (space,
// esc, q, plus, minus, enter, tab, backspace, comma, up, down; volup and voldown name the arrows
// too), a single character ("+", "=", "a"), a key code of two or more digits in decimal or hex
// ("0x2102"), "close" for a close event (type 3), or one of the pointer's: "click(X,Y)" (button 1
// pressed and released at X, Y: two button events; "click(X,Y,B)" button B, 1 to 3), "move(X,Y)"
// (a pointer event, no button held) and "wheel(STEPS)" (up positive).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <vyros/abi.h>

#include "core/clock.h"
#include "core/service.h"

namespace vyros {

class AudioDevice;
class WindowSystem;

constexpr int32_t kEventKey = VYROS_EVENT_KEY;
constexpr int32_t kEventClose = VYROS_EVENT_CLOSE;

struct ScriptedEvent {
  uint64_t time_us = 0;
  int32_t type = kEventKey;
  int32_t key = 0;
  std::array<int32_t, 3> data{};  // the event record's further words
  bool operator==(const ScriptedEvent&) const = default;
};

// A script time, "1.5" seconds or "1500ms", in whole microseconds;
// nullopt when it is not one.
std::optional<uint64_t> parse_event_time(const std::string& text);
// Parses a script; on a bad entry gives nullopt and a one-line reason.
std::optional<std::vector<ScriptedEvent>> parse_event_script(const std::string& text,
                                                             std::string* error);
// Reads a script file of at most kMaxEventFileBytes; nullopt when it cannot
// be read, is larger, or does not parse.
constexpr uint64_t kMaxEventFileBytes = 1 << 20;
std::optional<std::vector<ScriptedEvent>> read_event_script(const std::string& path,
                                                            std::string* error);

// Where the window's events come from: the script (headless) or the
// desktop's keyboard and window (live).
class EventSource {
 public:
  virtual ~EventSource() = default;
  // The next event due at now_us, removed from the source; nullopt if none.
  virtual std::optional<ScriptedEvent> take(uint64_t now_us) = 0;
  // When an event may next be due (at least now_us); nullopt when none
  // ever can be.
  virtual std::optional<uint64_t> next_wake(uint64_t now_us) const = 0;
  // Sleeps on the clock from now_us until until_us, or less where an event
  // can come sooner than the source knows.
  virtual void wait(Clock& clock, uint64_t now_us, uint64_t until_us) {
    clock.sleep_us(until_us - now_us);
  }
};

// The headless source: a script of events at times on the kernel's clock.
class EventQueue : public EventSource {
 public:
  // Events are delivered in time order; equal times keep script order.
  explicit EventQueue(std::vector<ScriptedEvent> script = {});

  // With auto close, a close event follows once every scripted event has
  // been delivered and the audio device has been silent for kIdleCloseUs,
  // whether it ever played or not: a headless run always ends.
  static constexpr uint64_t kIdleCloseUs = 2000000;
  void set_auto_close(std::shared_ptr<AudioDevice> audio) { auto_close_ = std::move(audio); }
  bool auto_close() const { return auto_close_ != nullptr; }
  // For a tree of processes that starts at from_us on the same devices:
  // one more automatic close, after silence counted from then at the
  // earliest.
  void restart_auto_close(uint64_t from_us) {
    close_sent_ = false;
    quiet_from_us_ = from_us;
  }

  std::optional<ScriptedEvent> take(uint64_t now_us) override;
  std::optional<uint64_t> next_wake(uint64_t now_us) const override;

  size_t pending() const { return script_.size() - next_; }
  size_t delivered() const { return delivered_; }
  bool closed_when_idle() const { return close_sent_; }

 private:
  // When the automatic close is due; nullopt when it cannot come (yet).
  std::optional<uint64_t> idle_close_due() const;

  std::vector<ScriptedEvent> script_;
  size_t next_ = 0;
  size_t delivered_ = 0;
  std::shared_ptr<AudioDevice> auto_close_;
  bool close_sent_ = false;
  uint64_t quiet_from_us_ = 0;
};

// Calls 15 and 16, the window's event poll and wait; each writes a 20-byte
// event record. The poll never waits; the wait ends with no event (0) at
// the run's deadline. While other processes run, the wait stops its
// process (Kernel::wait) rather than the whole tree.
class EventService : public Service {
 public:
  EventService(std::shared_ptr<EventSource> source, std::shared_ptr<const WindowSystem> window)
      : source_(std::move(source)), window_(std::move(window)) {}
  const char* name() const override { return "events"; }
  std::vector<SyscallEntry> calls() override;

 private:
  std::shared_ptr<EventSource> source_;
  std::shared_ptr<const WindowSystem> window_;
};

}  // namespace vyros
