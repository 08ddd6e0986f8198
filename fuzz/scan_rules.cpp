/*
 * Runs a scanf-style format over an input string and records what should be stored. rule_sscanf
 * walks the format and hands each directive to a single Scan, which keeps the input position and
 * fills the destinations in order. The first directive that fails ends the scan, and whatever was
 * stored and counted before it stays in the outcome. A suppressed conversion moves through the
 * input but takes no destination.
 */
#include "scan_rules.h"

namespace vyros::fuzz {
namespace {

bool format_space(char c) { return c == '\t' || c == '\n' || c == ' '; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
int digit_in(char c, uint32_t base) {
  // 99 lies above both letters and bases, so one comparison rejects other characters and digits
  // too large for the base.
  int d = is_digit(c)              ? c - '0'
          : (c >= 'a' && c <= 'f') ? c - 'a' + 10
          : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                   : 99;
  return uint32_t(d) < base ? d : -1;
}

class Scan {
 public:
  Scan(const std::string& in, ScanOutcome& out) : in_(in), out_(out) {}

  char cur() const { return i_ < in_.size() ? in_[i_] : '\0'; }
  char next() const { return i_ + 1 < in_.size() ? in_[i_ + 1] : '\0'; }
  void skip_blanks() {
    while (cur() == ' ' || cur() == '\t') ++i_;
  }

  // False when the scan stops here.
  bool integer(char conv, bool store) {
    // A newline is not skipped here: "\n5" fails %d unless the format has white space before it.
    skip_blanks();
    bool negative = false;
    if (cur() == '+' || cur() == '-') {
      // %u refuses '+' as well as '-'.
      if (conv == 'u') return false;
      negative = cur() == '-';
      ++i_;
    }
    uint32_t base = conv == 'x' || conv == 'X' ? 16 : 10;
    if (conv == 'i') {
      // Only %i takes a prefix; %x reads "0x1f" as 0 and stops at the x. For octal the leading 0
      // stays as a digit, so "08" gives 0 and leaves the 8.
      if (cur() == '0' && (next() == 'x' || next() == 'X'))
        base = 16, i_ += 2;
      else if (cur() == '0')
        base = 8;
    }
    if (digit_in(cur(), base) < 0) return false;
    uint32_t v = 0;
    for (int d; (d = digit_in(cur(), base)) >= 0; ++i_) v = v * base + uint32_t(d);
    if (negative) v = 0u - v;
    if (store) {
      // Lowest byte first, as the guest holds an int.
      uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      return assign(b, 4);
    }
    return true;
  }

  // Fails only at the end of the input. A newline right after the blanks gives an empty word,
  // which still stores its terminator and counts.
  bool word(bool store) {
    skip_blanks();
    if (!cur()) return false;
    std::string w;
    while (cur() && cur() != ' ' && cur() != '\t' && cur() != '\n') w.push_back(in_[i_++]);
    if (!store) return true;
    w.push_back('\0');
    return assign(reinterpret_cast<const uint8_t*>(w.data()), w.size());
  }

  // Blanks are not skipped, and no terminator is stored.
  bool character(bool store) {
    if (!cur()) return false;
    uint8_t c = uint8_t(in_[i_++]);
    return !store || assign(&c, 1);
  }

  bool literal(char c) {
    if (!cur() || cur() != c) return false;
    ++i_;
    return true;
  }

  void skip_input_space() {
    while (format_space(cur())) ++i_;
  }

 private:
  bool assign(const uint8_t* b, size_t n) {
    if (next_ == out_.destinations.size()) {
      out_.out_of_destinations = true;
      return false;
    }
    std::vector<uint8_t>& d = out_.destinations[next_++];
    // A destination may be larger than the value, in which case its remaining bytes keep what the
    // caller gave.
    if (d.size() < n) {
      out_.out_of_destinations = true;
      return false;
    }
    std::copy(b, b + n, d.begin());
    ++out_.count;
    return true;
  }

  const std::string& in_;
  ScanOutcome& out_;
  size_t i_ = 0;
  size_t next_ = 0;
};

}  // namespace

ScanOutcome rule_sscanf(const std::string& input, const std::string& format,
                        std::vector<std::vector<uint8_t>> destinations) {
  ScanOutcome out;
  out.destinations = std::move(destinations);
  Scan scan(input, out);
  for (size_t f = 0; f < format.size();) {
    char c = format[f];
    if (format_space(c)) {
      scan.skip_input_space();
      while (f < format.size() && format_space(format[f])) ++f;
      continue;
    }
    if (c != '%') {
      if (!scan.literal(c)) return out;
      ++f;
      continue;
    }
    ++f;
    bool store = true;
    // The width digits after this are passed over without effect, so %5d reads like %d.
    if (f < format.size() && format[f] == '*') store = false, ++f;
    while (f < format.size() && is_digit(format[f])) ++f;
    // A format ending in a bare % yields a zero byte here, matches no case and ends the scan.
    char conv = f < format.size() ? format[f] : '\0';
    bool go_on = false;
    switch (conv) {
      case 'd':
      case 'i':
      case 'x':
      case 'X':
      case 'u': go_on = scan.integer(conv, store); break;
      case 's': go_on = scan.word(store); break;
      case 'c': go_on = scan.character(store); break;
      case '%': go_on = scan.literal('%'); break;
      default: break;
    }
    if (!go_on) return out;
    ++f;
  }
  return out;
}

}  // namespace vyros::fuzz
