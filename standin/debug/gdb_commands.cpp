#include "debug/gdb_commands.h"

#include "debug/gdb_packets.h"

namespace vyros::gdb {
namespace {

int digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads a hex number of 1 to 8 digits from the front of s.
std::optional<uint32_t> take_number(std::string_view& s) {
  size_t n = 0;
  uint32_t v = 0;
  while (n < s.size() && digit(s[n]) >= 0) {
    if (n == 8) return std::nullopt;
    v = v << 4 | uint32_t(digit(s[n]));
    ++n;
  }
  if (n == 0) return std::nullopt;
  s.remove_prefix(n);
  return v;
}

bool take(std::string_view& s, char c) {
  if (s.empty() || s.front() != c) return false;
  s.remove_prefix(1);
  return true;
}

bool starts(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

Command of(Command::Kind kind) {
  Command c;
  c.kind = kind;
  return c;
}

Command malformed() { return of(Command::Malformed); }

// address,length with nothing after it but what follows `end` (when given).
bool take_range(std::string_view& s, Command& c) {
  auto a = take_number(s);
  if (!a || !take(s, ',')) return false;
  auto n = take_number(s);
  if (!n) return false;
  c.address = *a;
  c.length = *n;
  return true;
}

Command memory_read(std::string_view s) {
  Command c = of(Command::ReadMemory);
  if (!take_range(s, c) || !s.empty() || c.length > kMaxPacket / 2) return malformed();
  return c;
}

Command memory_write(std::string_view s, bool binary) {
  Command c = of(Command::WriteMemory);
  if (!take_range(s, c) || !take(s, ':')) return malformed();
  if (binary) {
    c.data = std::string(s);
  } else {
    auto bytes = from_hex(s);
    if (!bytes) return malformed();
    c.data = std::move(*bytes);
  }
  if (c.data.size() != c.length) return malformed();
  return c;
}

Command point(std::string_view s, Command::Kind kind) {
  Command c = of(kind);
  auto type = take_number(s);
  if (!type || *type > 4 || !take(s, ',') || !take_range(s, c)) return malformed();
  c.number = *type;
  // Conditions and commands for the stub to evaluate (";X...") are not
  // taken: gdb then evaluates them itself.
  if (!s.empty() && s.front() != ';') return malformed();
  return c;
}

// s, c, S sig, C sig, each with an optional address to go on from.
Command resume(std::string_view s, Command::Kind kind, bool with_signal) {
  Command c = of(kind);
  if (with_signal) {
    if (!take_number(s)) return malformed();
    if (s.empty()) return c;
    if (!take(s, ';')) return malformed();
  }
  if (s.empty()) return c;
  auto a = take_number(s);
  if (!a || !s.empty()) return malformed();
  c.resume_at = a;
  return c;
}

// vCont;ACTION[:thread][;ACTION...]: the one process has one thread, so
// the first action is the one for it.
Command vcont(std::string_view s) {
  if (!take(s, ';') || s.empty()) return malformed();
  char action = s.front();
  s.remove_prefix(1);
  Command c = of(Command::Unknown);
  if (action == 's' || action == 'S') c.kind = Command::Step;
  if (action == 'c' || action == 'C') c.kind = Command::Continue;
  if (c.kind == Command::Unknown) return malformed();
  if ((action == 'S' || action == 'C') && !take_number(s)) return malformed();
  if (!s.empty() && s.front() != ':' && s.front() != ';') return malformed();
  return c;
}

Command register_write(std::string_view s) {
  Command c = of(Command::WriteRegister);
  auto n = take_number(s);
  if (!n || !take(s, '=')) return malformed();
  auto bytes = from_hex(s);
  if (!bytes || bytes->empty()) return malformed();
  c.number = *n;
  c.data = std::move(*bytes);
  return c;
}

// qXfer:features:read:ANNEX:OFFSET,LENGTH
Command features(std::string_view s) {
  Command c = of(Command::Features);
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return malformed();
  c.annex = std::string(s.substr(0, colon));
  s.remove_prefix(colon + 1);
  if (!take_range(s, c) || !s.empty()) return malformed();
  return c;
}

Command query(std::string_view s) {
  if (starts(s, "qSupported")) return of(Command::Supported);
  if (s == "qAttached" || starts(s, "qAttached:")) return of(Command::Attached);
  if (s == "qOffsets") return of(Command::Offsets);
  if (s == "qC") return of(Command::CurrentThread);
  if (s == "qfThreadInfo") return of(Command::FirstThreads);
  if (s == "qsThreadInfo") return of(Command::NextThreads);
  if (starts(s, "qSymbol:")) return of(Command::Acknowledge);
  if (starts(s, "qXfer:features:read:")) return features(s.substr(20));
  return of(Command::Unknown);
}

}  // namespace

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (char b : bytes) {
    out.push_back(kDigits[uint8_t(b) >> 4]);
    out.push_back(kDigits[uint8_t(b) & 15]);
  }
  return out;
}

std::optional<std::string> from_hex(std::string_view hex) {
  if (hex.size() % 2) return std::nullopt;
  std::string out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(char(hi << 4 | lo));
  }
  return out;
}

Command parse_command(std::string_view p) {
  if (p.empty()) return of(Command::Unknown);
  std::string_view rest = p.substr(1);
  switch (p.front()) {
    case '?': return of(rest.empty() ? Command::StopReason : Command::Malformed);
    case 'g': return of(rest.empty() ? Command::ReadRegisters : Command::Malformed);
    case 'G': {
      auto bytes = from_hex(rest);
      if (!bytes) return malformed();
      Command c = of(Command::WriteRegisters);
      c.data = std::move(*bytes);
      return c;
    }
    case 'p': {
      Command c = of(Command::ReadRegister);
      auto n = take_number(rest);
      if (!n || !rest.empty()) return malformed();
      c.number = *n;
      return c;
    }
    case 'P': return register_write(rest);
    case 'm': return memory_read(rest);
    case 'M': return memory_write(rest, false);
    case 'X': return memory_write(rest, true);
    case 'Z': return point(rest, Command::InsertPoint);
    case 'z': return point(rest, Command::RemovePoint);
    case 's': return resume(rest, Command::Step, false);
    case 'c': return resume(rest, Command::Continue, false);
    case 'S': return resume(rest, Command::Step, true);
    case 'C': return resume(rest, Command::Continue, true);
    case 'k': return of(Command::Kill);
    case 'D': return of(Command::Detach);
    case 'H':
    case 'T': return of(Command::Acknowledge);
    case 'q': return query(p);
    case 'Q': return of(p == "QStartNoAckMode" ? Command::NoAck : Command::Unknown);
    case 'v':
      if (p == "vCont?") return of(Command::VContQuery);
      if (starts(p, "vCont;")) return vcont(p.substr(5));
      if (starts(p, "vKill")) return of(Command::Kill);
      return of(Command::Unknown);
    default: return of(Command::Unknown);
  }
}

}  // namespace vyros::gdb
