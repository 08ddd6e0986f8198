#include "terminal_keys.h"

#include <vyros/abi.h>

namespace vyros_play {

std::deque<int32_t> terminal_key_codes(const std::string& typed) {
  std::deque<int32_t> keys;
  for (size_t i = 0; i < typed.size(); ++i) {
    uint8_t c = uint8_t(typed[i]);
    if (c != 0x1B) {
      if (c >= 0x20 && c != 0x7F) keys.push_back(c);
      continue;
    }
    if (i + 1 == typed.size()) {  // nothing after it: the Esc key itself
      keys.push_back(VYROS_KEY_ESCAPE);
      break;
    }
    // An escape sequence: ESC [ or ESC O, parameters, one final byte.
    size_t j = i + 1;
    if (typed[j] == '[' || typed[j] == 'O') ++j;
    while (j < typed.size() && ((typed[j] >= '0' && typed[j] <= '9') || typed[j] == ';')) ++j;
    if (j < typed.size() && typed[j] == 'A') keys.push_back(VYROS_KEY_UP);
    if (j < typed.size() && typed[j] == 'B') keys.push_back(VYROS_KEY_DOWN);
    i = j;
  }
  return keys;
}

TerminalKeys::TerminalKeys(std::shared_ptr<vyros::EventSource> devices, int fd)
    : devices_(std::move(devices)), terminal_(fd) {}

std::optional<vyros::ScriptedEvent> TerminalKeys::take(uint64_t now_us) {
  if (std::optional<vyros::ScriptedEvent> e = devices_->take(now_us)) return e;
  if (typed_.empty()) typed_ = terminal_key_codes(terminal_.take_typed());
  if (typed_.empty()) return std::nullopt;
  int32_t key = typed_.front();
  typed_.pop_front();
  return vyros::ScriptedEvent{now_us, vyros::kEventKey, key};
}

std::optional<uint64_t> TerminalKeys::next_wake(uint64_t now_us) const {
  if (!typed_.empty()) return now_us;
  return devices_->next_wake(now_us);
}

void TerminalKeys::wait(vyros::Clock& clock, uint64_t now_us, uint64_t until_us) {
  devices_->wait(clock, now_us, until_us);
}

}  // namespace vyros_play
