#include "services/events.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <sstream>

#include <vyros/abi.h>

#include "bounded_read.h"
#include "core/kernel.h"
#include "services/audio.h"
#include "services/gui_records.h"
#include "services/window.h"

namespace vyros {

namespace {

struct NamedKey {
  const char* name;
  int32_t type;
  int32_t key;
};

constexpr NamedKey kNamedKeys[] = {
    {"space", kEventKey, ' '},
    {"esc", kEventKey, VYROS_KEY_ESCAPE},
    {"escape", kEventKey, VYROS_KEY_ESCAPE},
    {"plus", kEventKey, '+'},
    {"minus", kEventKey, '-'},
    {"enter", kEventKey, VYROS_KEY_ENTER},
    {"tab", kEventKey, VYROS_KEY_TAB},
    {"backspace", kEventKey, VYROS_KEY_BACKSPACE},
    {"comma", kEventKey, ','},
    {"up", kEventKey, VYROS_KEY_UP},
    {"down", kEventKey, VYROS_KEY_DOWN},
    // The arrows' names in older scripts, after what the player does with them.
    {"volup", kEventKey, VYROS_KEY_UP},
    {"voldown", kEventKey, VYROS_KEY_DOWN},
    {"close", kEventClose, 0},
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// "1.5" seconds or "1500ms"; whole microseconds, no floating point.
std::optional<uint64_t> parse_time(const std::string& s) {
  std::string digits = s;
  uint64_t scale = 1000000;
  if (digits.size() > 2 && digits.compare(digits.size() - 2, 2, "ms") == 0) {
    digits.resize(digits.size() - 2);
    scale = 1000;
  }
  size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  std::string frac = dot == std::string::npos ? "" : digits.substr(dot + 1);
  // One side of the point may be missing, so ".5" and "2." are times, but "." alone is not.
  if (whole.empty() && frac.empty()) return std::nullopt;
  auto all_digits = [](const std::string& t) {
    return std::all_of(t.begin(), t.end(), [](unsigned char c) { return std::isdigit(c); });
  };
  // Nine whole digits at most keep the result far inside 64 bits: 999999999 seconds is just under
  // 10^15 microseconds.
  if (!all_digits(whole) || !all_digits(frac) || whole.size() > 9) return std::nullopt;
  uint64_t us = (whole.empty() ? 0 : std::stoull(whole)) * scale;
  // The worth of the next fraction digit, a tenth of the one before. "1.5" gives 1000000 + 5 *
  // 100000 = 1500000; "1.2345ms" gives 1000 + 200 + 30 + 4 = 1234 and drops the 5.
  uint64_t unit = scale;
  for (char c : frac) {
    unit /= 10;
    if (unit == 0) break;  // finer than a microsecond: ignored
    us += uint64_t(c - '0') * unit;
  }
  return us;
}

std::optional<int64_t> parse_number(const std::string& s) {
  if (s.size() < 2) return std::nullopt;
  bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const std::string body = hex ? s.substr(2) : s;
  // Ten digits, decimal or hex, always fit in 64 bits, so stoll below cannot throw; the 32-bit
  // limit is checked on the value.
  if (body.empty() || body.size() > 10) return std::nullopt;
  for (unsigned char c : body)
    if (hex ? !std::isxdigit(c) : !std::isdigit(c)) return std::nullopt;
  int64_t v = std::stoll(body, nullptr, hex ? 16 : 10);
  if (v > 0xFFFFFFFFll) return std::nullopt;
  return v;
}

// A single character is tried before a number, so "7" is the character with code 55 while "07" is
// the number 7.
std::optional<ScriptedEvent> parse_what(const std::string& what) {
  ScriptedEvent e;
  if (what.size() == 1) {
    e.key = static_cast<unsigned char>(what[0]);
    return e;
  }
  if (auto n = parse_number(what)) {
    // Values from 0x80000000 up wrap to negative keys: 0xFFFFFFFF becomes -1.
    e.key = static_cast<int32_t>(static_cast<uint32_t>(*n));
    return e;
  }
  std::string lower = what;
  for (auto& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& k : kNamedKeys)
    if (lower == k.name) {
      e.type = k.type;
      e.key = k.key;
      return e;
    }
  return std::nullopt;
}

// Signed decimal numbers separated by commas: "10,-20".
std::optional<std::vector<int32_t>> parse_numbers(const std::string& text) {
  std::vector<int32_t> out;
  std::istringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) {
    part = trim(part);
    size_t digits = part.size() > 0 && part[0] == '-' ? 1 : 0;
    if (part.size() == digits || part.size() > digits + 10) return std::nullopt;
    for (size_t i = digits; i < part.size(); ++i)
      if (!std::isdigit(static_cast<unsigned char>(part[i]))) return std::nullopt;
    int64_t v = std::stoll(part);
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    out.push_back(int32_t(v));
  }
  return out;
}

// The pointer's entries: "click(x,y)" (the left button pressed and
// released there; "click(x,y,b)" button b), "move(x,y)", "wheel(steps)".
std::optional<std::vector<ScriptedEvent>> parse_pointer(const std::string& what) {
  size_t open = what.find('(');
  if (open == std::string::npos || what.back() != ')') return std::nullopt;
  std::string name = what.substr(0, open);
  auto args = parse_numbers(what.substr(open + 1, what.size() - open - 2));
  if (!args) return std::nullopt;
  const std::vector<int32_t>& v = *args;
  if (name == "move" && v.size() == 2)
    return std::vector<ScriptedEvent>{{0, VYROS_EVENT_POINTER, 0, {v[0], v[1], 0}}};
  if (name == "wheel" && v.size() == 1)
    return std::vector<ScriptedEvent>{{0, VYROS_EVENT_WHEEL, 0, {v[0], 0, 0}}};
  if (name == "click" && (v.size() == 2 || v.size() == 3)) {
    int32_t button = v.size() == 3 ? v[2] : VYROS_BUTTON_LEFT;
    if (button < VYROS_BUTTON_LEFT || button > VYROS_BUTTON_RIGHT) return std::nullopt;
    return std::vector<ScriptedEvent>{{0, VYROS_EVENT_BUTTON, button, {v[0], v[1], 1}},
                                      {0, VYROS_EVENT_BUTTON, button, {v[0], v[1], 0}}};
  }
  return std::nullopt;
}

std::vector<std::string> split_entries(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    line = line.substr(0, line.find('#'));
    std::string entry;
    for (size_t i = 0; i <= line.size(); ++i) {
      // A separator right after "TIME:" is the key itself (e.g. "2:,").
      bool is_key = i > 0 && line[i - 1] == ':' && i < line.size();
      bool in_call = entry.find('(') != std::string::npos && entry.find(')') == std::string::npos;
      if (i == line.size() || ((line[i] == ',' || line[i] == ';') && !is_key && !in_call)) {
        if (!trim(entry).empty()) out.push_back(trim(entry));
        entry.clear();
      } else {
        entry += line[i];
      }
    }
  }
  return out;
}

}  // namespace

std::optional<uint64_t> parse_event_time(const std::string& text) { return parse_time(trim(text)); }

std::optional<std::vector<ScriptedEvent>> parse_event_script(const std::string& text,
                                                             std::string* error) {
  std::vector<ScriptedEvent> events;
  for (const auto& entry : split_entries(text)) {
    size_t colon = entry.find(':');
    auto fail = [&](const char* why) {
      if (error) *error = "bad event \"" + entry + "\": " + why;
      return std::nullopt;
    };
    if (colon == std::string::npos) return fail("expected TIME:KEY");
    auto time = parse_event_time(entry.substr(0, colon));
    if (!time) return fail("bad time");
    std::string what = trim(entry.substr(colon + 1));
    if (what.size() > 1 && what.find('(') != std::string::npos) {
      auto pointer = parse_pointer(what);
      if (!pointer)
        return fail("expected click(X,Y), click(X,Y,BUTTON), move(X,Y) or wheel(STEPS)");
      for (ScriptedEvent& e : *pointer) {
        e.time_us = *time;
        events.push_back(e);
      }
      continue;
    }
    auto event = parse_what(what);
    if (!event) return fail("unknown key");
    event->time_us = *time;
    events.push_back(*event);
  }
  return events;
}

std::optional<std::vector<ScriptedEvent>> read_event_script(const std::string& path,
                                                            std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return std::nullopt;
  };
  std::vector<uint8_t> bytes;
  switch (read_at_most(path, kMaxEventFileBytes, bytes)) {
    case BoundedRead::Ok: break;
    case BoundedRead::CannotOpen:
    case BoundedRead::CannotRead: return fail("cannot read " + path);
    case BoundedRead::TooLarge:
      return fail(path + " is larger than " + std::to_string(kMaxEventFileBytes) + " bytes");
    case BoundedRead::NotAFile: return fail(path + " is not a regular file");
  }
  return parse_event_script(std::string(bytes.begin(), bytes.end()), error);
}

EventQueue::EventQueue(std::vector<ScriptedEvent> script) : script_(std::move(script)) {
  // take looks only at the next entry, so the list must be in time order; the stable sort keeps
  // events of equal time in the order they were written.
  std::stable_sort(script_.begin(), script_.end(),
                   [](const auto& a, const auto& b) { return a.time_us < b.time_us; });
}

std::optional<uint64_t> EventQueue::idle_close_due() const {
  if (!auto_close_ || close_sent_ || next_ < script_.size()) return std::nullopt;
  // Silence counts from the later of the two times. The device reports 0 before any sound, and
  // quiet_from_us_ then sets the start.
  return std::max(auto_close_->sounding_until_us(), quiet_from_us_) + kIdleCloseUs;
}

// Gives at most one event a call: when several are due, repeated calls return them in order, and
// the automatic close comes only after the script's last.
std::optional<ScriptedEvent> EventQueue::take(uint64_t now_us) {
  if (next_ < script_.size() && script_[next_].time_us <= now_us) {
    ++delivered_;
    return script_[next_++];
  }
  if (auto due = idle_close_due(); due && *due <= now_us) {
    close_sent_ = true;
    ++delivered_;
    return ScriptedEvent{now_us, kEventClose, 0};
  }
  return std::nullopt;
}

// While a process waits alone nothing writes to the device, so the time
// its sound ends, and with it the automatic close, cannot move meanwhile;
// a wait that lets others run asks again each time it is looked at.
std::optional<uint64_t> EventQueue::next_wake(uint64_t now_us) const {
  // An overdue event yields now_us, so the wake time is never in the past.
  if (next_ < script_.size()) return std::max(script_[next_].time_us, now_us);
  if (auto due = idle_close_due()) return std::max(*due, now_us);
  return std::nullopt;
}

namespace {

constexpr int32_t kEINVAL = -VYROS_EINVAL;

// While others run, the wait call stops its process until an event may be
// there: on the virtual clock until the time the next is due (which the
// tree moves on to when every process waits), on the host's clock until
// then or until the desktop has one.
Wait event_wait(Clock& clock, EventSource& q) {
  Wait w{"gui_wait_event", [&clock, &q] {
           uint64_t now = clock.now_us();
           if (clock.real_time()) q.wait(clock, now, now);  // what the desktop has now
           std::optional<uint64_t> wake = q.next_wake(now);
           return !wake || *wake <= now;
         }};
  if (clock.real_time())
    w.external = true;
  else
    w.due_us = [&clock, &q] { return q.next_wake(clock.now_us()); };
  return w;
}

// Calls 15 and 16. The wait, alone, sleeps on the kernel's clock until an
// event is due; while other processes run it waits as other calls do
// (event_wait). When none ever can be due, or the run's time limit has
// come, it returns 0 like the poll rather than blocking for good.
int32_t next_event(Kernel& k, const SyscallArgs& a, EventSource& q, const WindowSystem& w,
                   bool wait) {
  if (!w.valid(a.sarg(0))) return kWindowBadHandle;
  if (a.slot[2] < sizeof(gui_event)) return kEINVAL;
  // Checked before taking, so that an event is never lost on a bad record.
  if (!k.memory().is_mapped(a.slot[1], sizeof(gui_event), true)) return kEFAULT;
  for (;;) {
    uint64_t now = k.clock().now_us();
    if (auto e = q.take(now)) {
      write_record(
          k.memory(), a.slot[1],
          gui_event{
              e->type, e->key, {uint32_t(e->data[0]), uint32_t(e->data[1]), uint32_t(e->data[2])}});
      return 1;
    }
    std::optional<uint64_t> wake = wait ? q.next_wake(now) : std::nullopt;
    if (!wake || passed(k.clock().deadline())) return 0;
    if (k.sharing()) {
      k.wait(event_wait(k.clock(), q));
      return 0;
    }
    q.wait(k.clock(), now, *wake);
  }
}

}  // namespace

std::vector<SyscallEntry> EventService::calls() {
  // The handlers capture bare pointers, and the service's own members keep the objects alive, so
  // these entries must not be called after the service is gone.
  EventSource* q = source_.get();
  const WindowSystem* w = window_.get();
  return {
      {abi::call::gui_poll_event,
       [q, w](Kernel& k, const SyscallArgs& a) { return next_event(k, a, *q, *w, false); }},
      {abi::call::gui_wait_event,
       [q, w](Kernel& k, const SyscallArgs& a) { return next_event(k, a, *q, *w, true); }},
  };
}

}  // namespace vyros
