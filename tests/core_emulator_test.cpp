// The emulator the stand-in links, on its own: stores to memory that is
// not executable take the translated fast path after their first, so what
// must stay true is checked here. Code changed after it ran, by the guest
// or by the host, is what runs next; a region made executable later, and a
// memory hook added later, see the stores made after them.
#include <gtest/gtest.h>
#include <unicorn/unicorn.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kCode = 0x1000;      // two pages: the caller's, then f's
constexpr uint32_t kFunction = 0x2000;  // f: mov eax, 1; ret
constexpr uint32_t kData = 0x20000;     // a page of data
constexpr uint32_t kStackTop = 0x40000;
constexpr uint32_t kPage = 0x1000;

const Bytes kReturnsOne = {0xB8, 0x01, 0x00, 0x00, 0x00, 0xC3};

// 32-bit code, paging off, one call of f per entry.
class Emulator {
 public:
  Emulator() {
    EXPECT_EQ(uc_open(UC_ARCH_X86, UC_MODE_32, &uc_), UC_ERR_OK);
    map(kCode, 2 * kPage, UC_PROT_ALL);
    map(kData, kPage, UC_PROT_READ | UC_PROT_WRITE);
    map(kStackTop - kPage, kPage, UC_PROT_READ | UC_PROT_WRITE);
    write(kFunction, kReturnsOne);
  }
  ~Emulator() { uc_close(uc_); }
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  uc_engine* uc() { return uc_; }
  void map(uint32_t at, uint32_t size, uint32_t perms) {
    ASSERT_EQ(uc_mem_map(uc_, at, size, perms), UC_ERR_OK);
  }
  void write(uint32_t at, const Bytes& b) {
    ASSERT_EQ(uc_mem_write(uc_, at, b.data(), b.size()), UC_ERR_OK);
  }
  uint32_t read32(uint32_t at) {
    uint32_t v = 0;
    EXPECT_EQ(uc_mem_read(uc_, at, &v, 4), UC_ERR_OK);
    return v;
  }
  uint32_t reg(int r) {
    uint32_t v = 0;
    uc_reg_read(uc_, r, &v);
    return v;
  }
  // Puts code at kCode and runs it to its end.
  void run(const Bytes& code) {
    write(kCode, code);
    uint32_t esp = kStackTop;
    uc_reg_write(uc_, UC_X86_REG_ESP, &esp);
    ASSERT_EQ(uc_emu_start(uc_, kCode, kCode + code.size(), 0, 0), UC_ERR_OK);
  }

 private:
  uc_engine* uc_ = nullptr;
};

// Machine code, appended piece by piece at kCode.
struct Code {
  Bytes bytes;
  uint32_t here() const { return kCode + uint32_t(bytes.size()); }
  Code& raw(const Bytes& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Code& u32(uint32_t v) {
    return raw({uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  Code& call(uint32_t target) {
    uint32_t next = here() + 5;
    return raw({0xE8}).u32(target - next);
  }
  Code& store8(uint32_t at, uint8_t v) { return raw({0xC6, 0x05}).u32(at).raw({v}); }
  Code& store32(uint32_t at, uint32_t v) { return raw({0xC7, 0x05}).u32(at).u32(v); }
  Code& eax_to_ebx() { return raw({0x89, 0xC3}); }
};

TEST(Emulator, CodeChangedAfterItRanIsWhatRunsNext) {
  struct Row {
    const char* what;
    std::function<void(Emulator&)> run;
    uint32_t first, second;  // f's results before and after the change
  };
  const Row rows[] = {
      {"the guest stores into f between two calls",
       [](Emulator& e) {
         e.run(Code()
                   .store8(kFunction + 1, 1)  // the page's first store changes nothing
                   .call(kFunction)
                   .eax_to_ebx()
                   .store8(kFunction + 1, 2)
                   .call(kFunction)
                   .bytes);
       },
       1, 2},
      // (Writing alone leaves f's translation in place, in this version
      // of the emulator with or without the patch: a host that changes
      // code drops the translations of what it changed.)
      {"the host writes into f between two runs",
       [](Emulator& e) {
         e.run(Code().call(kFunction).bytes);
         uint32_t first = e.reg(UC_X86_REG_EAX);
         uc_reg_write(e.uc(), UC_X86_REG_EBX, &first);
         e.write(kFunction + 1, {2});
         ASSERT_EQ(uc_ctl_remove_cache(e.uc(), kFunction, kFunction + kPage), UC_ERR_OK);
         e.run(Code().call(kFunction).bytes);
       },
       1, 2},
      {"the guest stores code into data, which is then made executable",
       [](Emulator& e) {
         Bytes f = kReturnsOne;
         f.resize(8, 0);
         e.run(Code()
                   .store32(kData, f[0] | f[1] << 8 | f[2] << 16 | uint32_t(f[3]) << 24)
                   .store32(kData + 4, f[4] | f[5] << 8)
                   .bytes);
         ASSERT_EQ(uc_mem_protect(e.uc(), kData, kPage, UC_PROT_ALL), UC_ERR_OK);
         e.run(Code().call(kData).eax_to_ebx().store8(kData + 1, 2).call(kData).bytes);
       },
       1, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    Emulator e;
    r.run(e);
    EXPECT_EQ(e.reg(UC_X86_REG_EBX), r.first);
    EXPECT_EQ(e.reg(UC_X86_REG_EAX), r.second);
  }
}

// A store loop over the data page; its stores and the host's reads agree
// however often the page has been stored to, and a write hook added once
// the fast path is in use sees each store after it.
TEST(Emulator, StoresToDataReachMemoryAndAHookAddedLater) {
  Emulator e;
  Code loop;
  for (uint32_t i = 0; i < 16; ++i) loop.store32(kData + 4 * i, 0x1000 + i);
  e.run(loop.bytes);
  e.run(loop.bytes);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(e.read32(kData + 4 * i), 0x1000 + i) << i;

  std::vector<uint64_t> seen;
  uc_hook hook;
  auto on_write = [](uc_engine*, uc_mem_type, uint64_t address, int, int64_t, void* user) {
    static_cast<std::vector<uint64_t>*>(user)->push_back(address);
  };
  ASSERT_EQ(uc_hook_add(e.uc(), &hook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(+on_write), &seen,
                        1, 0),
            UC_ERR_OK);
  e.run(loop.bytes);
  ASSERT_EQ(seen.size(), 16u);
  for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(seen[i], kData + 4 * i) << i;
  uc_hook_del(e.uc(), hook);
}

}  // namespace
