// An ELF32 i386 executable as the loader sees it: segments and symbols.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyros {

struct Segment {
  uint32_t vaddr, memsz, filesz, offset;
  bool read, write, exec;
  bool contains(uint32_t a) const { return a >= vaddr && a - vaddr < memsz; }
};

// A run of adjacent whole pages the load segments cover, with the access
// they give: a page two segments share gets what each of them gives.
struct PageRun {
  uint32_t base;
  uint32_t size;
  bool read, write, exec;
};

struct Symbol {
  std::string_view name;  // in the image's bytes
  uint32_t value, size;
  bool is_function;
  bool is_local;
};

struct Section {
  std::string name;
  uint32_t addr, offset, size, align, flags, type;
};

class ElfImage {
 public:
  // Bounds of what a program may ask to have mapped; far above any program
  // of this system.
  static constexpr uint32_t kMaxLoadSegments = 128;
  static constexpr uint32_t kMaxMappedBytes = 256u << 20;

  // Throws LoadError (kernel.h) with a one-line reason, also for an image
  // above the bounds and for a page that would be both writable and
  // executable (code never changes once loaded).
  static ElfImage parse(std::vector<uint8_t> file, const std::string& name);
  // Moved, never copied: the symbols' names lie in bytes.
  ElfImage() = default;
  ElfImage(ElfImage&&) = default;
  ElfImage& operator=(ElfImage&&) = default;
  ElfImage(const ElfImage&) = delete;
  ElfImage& operator=(const ElfImage&) = delete;
  static ElfImage read_file(const std::string& path);

  uint32_t entry = 0;
  std::vector<Segment> segments;
  std::vector<PageRun> pages;  // in address order, none overlapping
  std::vector<Symbol> symbols;
  std::vector<Section> sections;
  std::vector<uint8_t> bytes;  // the whole file

  std::optional<uint32_t> symbol_address(const std::string& name) const;
  uint32_t require_symbol(const std::string& name) const;  // throws if absent
  // "name+0x12" for the symbol containing or nearest below addr, or "?";
  // a C++ name as written (readable_symbol).
  std::string describe(uint32_t addr) const;
  const Section* section(const std::string& name) const;
};

// A C++ function's name as written, without its parameters:
// "(anonymous namespace)::pump_blocks" for _ZN12_GLOBAL__N_111pump_blocksEj;
// any other name as it is.
std::string readable_symbol(std::string_view symbol);

}  // namespace vyros
