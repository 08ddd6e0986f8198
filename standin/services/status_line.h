// One line on the terminal, rewritten in place while live play runs, as
// mpv shows it; never written when standard output is not a terminal.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace vyros {

// What the line tells, as far as the host knows it.
struct PlayStatus {
  uint64_t played_ms = 0;  // what the host's audio device has played
  bool paused = false;     // the device is not being fed
  uint32_t underruns = 0;
  std::optional<uint64_t> duration_ms;  // of the track, when known
  std::string name;                     // of the track, when known
};

// "(Paused) 00:12 / 03:45 (5%) -03:33 song.flac": minutes and seconds,
// with hours in front from an hour on, and with the length the part played
// and the time left; "| 2 underruns" after it when there were any.
std::string status_text(const PlayStatus& status);

class StatusLine {
 public:
  StatusLine();
  ~StatusLine() { clear(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  bool on() const { return on_; }
  // When the line is next due: 100 ms after the last one.
  uint64_t due_us() const { return shown_ ? last_us_ + kPeriodUs : 0; }
  bool due(uint64_t now_us) const { return on_ && now_us >= due_us(); }
  // What the line shows now (empty when nothing).
  const std::string& text() const { return text_; }
  // Writes the line when its text differs from what the terminal shows.
  void show(uint64_t now_us, const std::string& text);
  void clear();
  // Ends the line shown with a line break, so that it stays above what
  // comes next.
  void keep();

 private:
  static constexpr uint64_t kPeriodUs = 100000;  // at most 10 lines a second
  bool on_;
  bool shown_ = false;
  uint64_t last_us_ = 0;
  std::string text_;
};

}  // namespace vyros
