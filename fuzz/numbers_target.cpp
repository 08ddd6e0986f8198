// Fuzz target: atoi, strtoul, strtol and strtold of the runtime library on
// fuzzed text and bases, each compared with the library's rules written out
// on the host (number_rules.h): value, end position, and for strtold every
// bit of the 80-bit result.
#include <cstring>

#include "guest_fuzzer.h"
#include "number_rules.h"

using namespace vyros::fuzz;

namespace {

constexpr uint32_t kMaxText = 512;

struct Target {
  // Both addresses are declared before the guest so that their zero initialisers run before its
  // construction, which receives the callback that assigns them.
  uint32_t text = 0;  // kMaxText + 1 bytes: the guard page follows the terminator
  uint32_t end_slot = 0;
  GuestFuzzer g{"runtime_test_image", [this](GuestFuzzer& f) {
                  text = f.scratch(kMaxText + 1);
                  end_slot = f.scratch(4);
                }};
};

std::string describe(const std::string& fn, const std::string& text) {
  return fn + " of " + printable(text);
}

// The guest stores an address, while the rules give an offset, so the text's address is added
// before comparing. The message subtracts in 64 bits, so an end before the text shows as a
// negative offset.
void check_end(const Target& t, uint32_t text, const std::string& what, size_t expected) {
  uint32_t got = t.g.u32(t.end_slot);
  if (got != text + expected)
    finding(what + ": end at offset " + std::to_string(int64_t(got) - text) + ", the rules say " +
            std::to_string(expected));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Target t;
  // The first two bytes choose the function and the base; the rest is text.
  if (size < 2) return 0;
  uint8_t which = data[0] % 4;
  // Bytes from 200 up repeat into all four bytes and become negative bases: 200 gives 0xC8C8C8C8,
  // and 255 gives -1.
  uint32_t base = data[1] < 200 ? data[1] % 37 : data[1] * 0x01010101u;  // mostly 0..36
  std::string text(reinterpret_cast<const char*>(data + 2), std::min<size_t>(size - 2, kMaxText));
  // Fuzzed bytes may contain zeros; cutting here gives the host the same text that the guest sees.
  text.resize(std::strlen(text.c_str()));
  t.g.restore();
  uint32_t at = t.g.put_at_end(t.text, kMaxText + 1, text);
  size_t end = 0;
  switch (which) {
    case 0: {
      int32_t got = int32_t(t.g.call("atoi", {at}));
      if (got != rule_atoi(text))
        finding(describe("atoi", text) + " gave " + std::to_string(got) + ", the rules say " +
                std::to_string(rule_atoi(text)));
      break;
    }
    // One rule serves both functions, as their results are compared as 32-bit words.
    case 1:
    case 2: {
      const char* fn = which == 1 ? "strtoul" : "strtol";
      uint32_t got = t.g.call(fn, {at, t.end_slot, base});
      uint32_t expected = rule_strtoul(text, int32_t(base), &end);
      std::string what = describe(fn, text) + " in base " + std::to_string(int32_t(base));
      if (got != expected)
        finding(what + " gave " + std::to_string(got) + ", the rules say " +
                std::to_string(expected));
      check_end(t, at, what, end);
      break;
    }
    case 3: {
      t.g.call("strtold", {at, t.end_slot});
      long double expected = rule_strtold(text, &end);
      auto st0 = t.g.kernel().last_st0();
      // Only ten bytes carry the value; the rest of a host long double is padding that must not be
      // compared.
      uint8_t want[10];
      std::memcpy(want, &expected, 10);
      std::string what = describe("strtold", text);
      // A missing result counts as a mismatch and is printed as 0. Comparing bytes also tells -0
      // from 0.
      if (!st0 || std::memcmp(st0->data(), want, 10) != 0) {
        long double got = 0;
        if (st0) std::memcpy(&got, st0->data(), 10);
        char b[96];
        std::snprintf(b, sizeof b, " gave %La, the rules say %La", got, expected);
        finding(what + b);
      }
      check_end(t, at, what, end);
      break;
    }
  }
  return 0;
}
