// Fuzz target: the scanning engine (vsscanf) and the buffer engine of the
// printf family (vsnprintf) on fuzzed formats and input.
//  - vsscanf: count and every destination byte against the engine's rules
//    written out on the host (scan_rules.h).
//  - vsnprintf, on formats built from the directives whose meaning is the
//    POSIX one: the text and the length against the host's snprintf.
//  - vsnprintf, on any format: no fault, the same full length whatever the
//    buffer size, the stored text a prefix of the full text, terminated,
//    and nothing written past the given size.
#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "guest_fuzzer.h"
#include "scan_rules.h"

using namespace vyros::fuzz;

namespace {

constexpr uint32_t kDestinations = 16;
constexpr uint32_t kDestinationSize = 256;
constexpr uint32_t kMaxText = 200;
constexpr uint32_t kArgWords = 64;
constexpr uint32_t kBigBuffer = 1 << 16;
constexpr uint8_t kCanary = 0xA5;

struct Target {
  uint32_t input = 0, format = 0, dest = 0, args = 0, big = 0, small = 0, texts = 0;
  GuestFuzzer g{"runtime_test_image", [this](GuestFuzzer& f) {
                  input = f.scratch(kMaxText + 1);
                  format = f.scratch(4 * kMaxText + 1);
                  dest = f.scratch(kDestinations * kDestinationSize);
                  args = f.scratch(4 * kArgWords);
                  big = f.scratch(kBigBuffer);
                  small = f.scratch(512);
                  texts = f.scratch(4 * kMaxText);
                  std::vector<uint8_t> fill(kDestinations * kDestinationSize, kCanary);
                  f.write(dest, fill.data(), uint32_t(fill.size()));
                }};
};

// Consumes the input front to back; past its end everything is zero.
class Bytes {
 public:
  Bytes(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  uint8_t byte() { return i_ < n_ ? d_[i_++] : 0; }
  uint32_t word() { return byte() | byte() << 8 | byte() << 16 | uint32_t(byte()) << 24; }
  // Up to the next zero byte (or max bytes).
  std::string text(size_t max) {
    std::string s;
    while (i_ < n_ && s.size() < max) {
      char c = char(d_[i_++]);
      if (!c) break;
      s.push_back(c);
    }
    return s;
  }
  bool empty() const { return i_ >= n_; }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t i_ = 0;
};

void scan(Target& t, Bytes& in) {
  std::string format = in.text(kMaxText), input = in.text(kMaxText);
  std::vector<std::vector<uint8_t>> fresh(kDestinations,
                                          std::vector<uint8_t>(kDestinationSize, kCanary));
  ScanOutcome expected = rule_sscanf(input, format, fresh);
  if (expected.out_of_destinations) return;  // the guest would take a pointer we did not give
  uint32_t in_addr = t.g.put_at_end(t.input, kMaxText + 1, input);
  uint32_t fmt_addr = t.g.put_at_end(t.format, 4 * kMaxText + 1, format);
  std::vector<uint32_t> args = {in_addr, fmt_addr};
  for (uint32_t i = 0; i < kDestinations; ++i) args.push_back(t.dest + i * kDestinationSize);
  int32_t count = int32_t(t.g.call("sscanf", args));
  std::string what = "sscanf(" + printable(input) + ", " + printable(format) + ")";
  if (count != expected.count)
    finding(what + " returned " + std::to_string(count) + ", the rules say " +
            std::to_string(expected.count));
  for (uint32_t i = 0; i < kDestinations; ++i)
    if (t.g.read(t.dest + i * kDestinationSize, kDestinationSize) != expected.destinations[i])
      finding(what + ": destination " + std::to_string(i) + " differs from the rules");
}

// A format of literal text and d, i, u, x, X and s directives with flags,
// widths and precisions as POSIX defines them, its argument words, and the
// host's rendering of it.
struct PosixFormat {
  std::string format;
  std::vector<uint32_t> words;
  std::string expected;
};

PosixFormat posix_format(Target& t, Bytes& in) {
  static const char kConversions[] = {'d', 'i', 'u', 'x', 'X', 's'};
  PosixFormat f;
  uint32_t text_at = t.texts;
  for (int piece = 0; piece < 8 && !in.empty(); ++piece) {
    uint8_t kind = in.byte();
    if (kind % 3 == 0) {  // literal bytes
      for (uint8_t n = in.byte() % 6; n > 0; --n) {
        char c = char(' ' + in.byte() % 95);
        f.format += c == '%' ? '#' : c;
        f.expected += c == '%' ? '#' : c;
      }
      continue;
    }
    char conv = kConversions[in.byte() % 6];
    uint8_t flag_bits = in.byte();
    std::string flags;
    for (int i = 0; i < (flag_bits & 3); ++i) flags += "-0+"[(flag_bits >> (2 + 2 * i)) % 3];
    if (conv == 's')
      std::erase_if(flags,
                    [](char c) { return c != '-'; });  // POSIX gives 0 and + no meaning there
    std::string width = kind & 4 ? std::to_string(in.byte() % 24) : "";
    int precision = kind & 8 ? in.byte() % 24 : -1;
    uint32_t word = in.word();
    std::string dot = precision < 0 ? "" : "." + std::to_string(precision);
    f.format += "%" + flags + width + dot + conv;
    // The engine prints the digit 0 for 0 with precision 0, as POSIX does with 1.
    if (conv != 's' && precision == 0 && word == 0) dot = ".1";
    std::string host = "%" + flags + width + dot + conv;
    char b[256];
    if (conv == 's') {
      std::string s = in.text(40);
      t.g.write(text_at, s.c_str(), uint32_t(s.size() + 1));
      word = text_at;
      text_at += uint32_t(s.size() + 1);
      std::snprintf(b, sizeof b, host.c_str(), s.c_str());
    } else if (conv == 'd' || conv == 'i') {
      std::snprintf(b, sizeof b, host.c_str(), int32_t(word));
    } else {
      std::snprintf(b, sizeof b, host.c_str(), word);
    }
    f.expected += b;
    f.words.push_back(word);
  }
  return f;
}

void print_posix(Target& t, Bytes& in) {
  PosixFormat f = posix_format(t, in);
  uint32_t fmt_addr = t.g.put_at_end(t.format, 4 * kMaxText + 1, f.format);
  std::vector<uint32_t> words = f.words;
  words.resize(kArgWords, 0);
  t.g.write(t.args, words.data(), 4 * kArgWords);
  int32_t n = int32_t(t.g.call("vsnprintf", {t.big, kBigBuffer, fmt_addr, t.args}));
  std::string got = t.g.kernel().memory().read_cstr(t.big, kBigBuffer);
  if (n != int32_t(f.expected.size()) || got != f.expected)
    finding("vsnprintf(" + printable(f.format) + ") gave " + printable(got) + " (" +
            std::to_string(n) + "), the host's snprintf " + printable(f.expected));
}

void print_any(Target& t, Bytes& in) {
  uint32_t size = in.byte() | (in.byte() & 1) << 8;  // 0..511
  std::string format = in.text(4 * kMaxText);
  // Widths from the arguments and long digit runs could ask for gigabytes
  // of output; they are left to the POSIX-shaped formats above.
  size_t run = 0, percents = 0;
  for (char c : format) {
    run = (c >= '0' && c <= '9') ? run + 1 : 0;
    if (run > 3 || c == '*') return;
    percents += c == '%';
  }
  if (3 * percents > kArgWords) return;
  uint32_t text = t.g.put_at_end(t.texts, 4 * kMaxText, "text");
  std::vector<uint32_t> words(kArgWords, text);  // every argument also works as a text
  t.g.write(t.args, words.data(), 4 * kArgWords);
  uint32_t fmt_addr = t.g.put_at_end(t.format, 4 * kMaxText + 1, format);
  int32_t full = int32_t(t.g.call("vsnprintf", {t.big, kBigBuffer, fmt_addr, t.args}));
  std::string what = "vsnprintf(" + printable(format) + ", size " + std::to_string(size) + ")";
  if (full < 0 || uint32_t(full) >= kBigBuffer) finding(what + " returned " + std::to_string(full));
  std::vector<uint8_t> whole = t.g.read(t.big, uint32_t(full) + 1);
  if (whole[full] != 0) finding(what + ": the full text is not terminated at its length");
  std::vector<uint8_t> canary(512, kCanary);
  t.g.write(t.small, canary.data(), 512);
  int32_t again = int32_t(t.g.call("vsnprintf", {t.small, size, fmt_addr, t.args}));
  if (again != full)
    finding(what + " returned " + std::to_string(again) + ", with a large buffer " +
            std::to_string(full));
  std::vector<uint8_t> stored = t.g.read(t.small, 512);
  uint32_t kept = size ? std::min<uint32_t>(uint32_t(full), size - 1) : 0;
  for (uint32_t i = 0; i < 512; ++i) {
    uint8_t want = i < kept ? whole[i] : (size && i == kept) ? 0 : kCanary;
    if (stored[i] != want)
      finding(what + ": byte " + std::to_string(i) + " of the buffer is wrong");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target t;
  if (size < 1) return 0;
  Bytes in(data + 1, size - 1);
  t.g.restore();
  switch (data[0] % 3) {
    case 0: scan(t, in); break;
    case 1: print_posix(t, in); break;
    case 2: print_any(t, in); break;
  }
  return 0;
}
