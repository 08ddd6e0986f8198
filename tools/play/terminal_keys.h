// The terminal as a remote: keys typed there reach the player as the
// window's keys do (Space, + - = _, the Up and Down arrows, q Q Esc, and
// the list's > <), beside the devices' own events. The terminal is in raw
// mode meanwhile (common/raw_terminal.h) and restored on every way out.
#pragma once
#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "raw_terminal.h"
#include "services/events.h"

namespace vyros_play {

// The key codes of bytes typed at a terminal: characters as they are, the
// arrows' escape sequences as the volume keys, a lone Esc as Esc; other
// escape sequences and control bytes give nothing.
std::deque<int32_t> terminal_key_codes(const std::string& typed);

class TerminalKeys : public vyros::EventSource {
 public:
  TerminalKeys(std::shared_ptr<vyros::EventSource> devices, int fd);

  bool active() const { return terminal_.active(); }
  std::optional<vyros::ScriptedEvent> take(uint64_t now_us) override;
  std::optional<uint64_t> next_wake(uint64_t now_us) const override;
  void wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) override;

 private:
  std::shared_ptr<vyros::EventSource> devices_;
  vyros::RawTerminal terminal_;
  std::deque<int32_t> typed_;
};

}  // namespace vyros_play
