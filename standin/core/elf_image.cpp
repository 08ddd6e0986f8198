#include "elf_image.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "bounded_read.h"
#include "kernel.h"

namespace vyros {
namespace {

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kShtSymtab = 2;
constexpr uint8_t kSttFunc = 2;
constexpr uint8_t kSttSection = 3;
constexpr uint8_t kSttFile = 4;
constexpr uint8_t kStbLocal = 0;
constexpr uint64_t kMaxName = 1024;
// Far above any program of this system; what is read is held in memory.
constexpr uint64_t kMaxFileBytes = 64u << 20;

// Bounds-checked little-endian reads from the file image.
class Reader {
 public:
  explicit Reader(const std::vector<uint8_t>& b) : b_(b) {}
  bool has(uint64_t off, uint64_t n) const { return off + n <= b_.size(); }
  uint8_t u8(uint64_t off) const { return has(off, 1) ? b_[off] : 0; }
  uint16_t u16(uint64_t off) const { return uint16_t(u8(off) | u8(off + 1) << 8); }
  uint32_t u32(uint64_t off) const { return uint32_t(u16(off)) | uint32_t(u16(off + 2)) << 16; }
  // The zero-terminated string at off, if its terminator comes before end
  // (the end of its string table) and within kMaxName bytes: a damaged table
  // must not give every name the rest of the file.
  std::optional<std::string_view> cstr(uint64_t off, uint64_t end) const {
    end = std::min<uint64_t>({end, off + kMaxName + 1, b_.size()});
    if (off >= end) return std::nullopt;
    const char* first = reinterpret_cast<const char*>(b_.data()) + off;
    const void* nul = std::memchr(first, 0, end - off);
    if (!nul) return std::nullopt;
    return std::string_view(first, size_t(static_cast<const char*>(nul) - first));
  }

 private:
  const std::vector<uint8_t>& b_;
};

// A name as a fault line may show it: bytes outside printable ASCII (a
// line break, an escape sequence) written as \xNN.
std::string printable(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char esc[5];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      out += esc;
    }
  }
  return out;
}

// Why a program could not be opened, in the host's words ("permission
// denied"), as vyros-play and daxo name a file they cannot open.
std::string open_problem(int error) {
  if (error == ENOENT) return "no such file";
  std::string why = std::strerror(error);
  if (!why.empty()) why[0] = char(std::tolower(static_cast<unsigned char>(why[0])));
  return "cannot open file: " + why;
}

[[noreturn]] void fail(const std::string& name, const std::string& why) {
  throw LoadError(name + ": " + why);
}

// The size check comes first: with 52 bytes present, every header field read here and later in
// parsing (the last ends at offset 52) is really in the file.
void check_header(const Reader& r, size_t size, const std::string& name) {
  if (size < 52 || r.u8(0) != 0x7F || r.u8(1) != 'E' || r.u8(2) != 'L' || r.u8(3) != 'F')
    fail(name, "not an ELF file");
  if (r.u8(4) != 1) fail(name, "not a 32-bit ELF file (ELF class " + std::to_string(r.u8(4)) + ")");
  if (r.u8(5) != 1) fail(name, "not a little-endian ELF file");
  if (r.u16(18) != 3)
    fail(name, "not an i386 executable (machine " + std::to_string(r.u16(18)) + ")");
  if (r.u16(16) != 2)
    fail(name, "not a statically linked executable (ELF type " + std::to_string(r.u16(16)) + ")");
}

std::vector<Segment> parse_segments(const Reader& r, const std::string& name) {
  uint32_t phoff = r.u32(28), phentsize = r.u16(42), phnum = r.u16(44);
  if (phnum == 0 || phentsize < 32 || !r.has(phoff, uint64_t(phentsize) * phnum))
    fail(name, "program header table is missing or truncated");
  std::vector<Segment> segs;
  for (uint32_t i = 0; i < phnum; ++i) {
    uint64_t p = phoff + uint64_t(i) * phentsize;
    if (r.u32(p) != kPtLoad) continue;
    // Tested before the new segment is stored, so the list never grows past the limit. Segments
    // dropped for having no memory size do not count towards it.
    if (segs.size() == ElfImage::kMaxLoadSegments)
      fail(name, "more than " + std::to_string(ElfImage::kMaxLoadSegments) + " load segments");
    Segment s{};
    s.offset = r.u32(p + 4);
    s.vaddr = r.u32(p + 8);
    s.filesz = r.u32(p + 16);
    s.memsz = r.u32(p + 20);
    uint32_t flags = r.u32(p + 24);
    s.exec = flags & 1;
    s.write = flags & 2;
    s.read = flags & 4;
    if (s.filesz > s.memsz)
      fail(name, "load segment " + std::to_string(i) + " has file size above memory size");
    if (!r.has(s.offset, s.filesz))
      fail(name, "load segment " + std::to_string(i) + " lies outside the file");
    if (uint64_t(s.vaddr) + s.memsz > 0x100000000ull)
      fail(name, "load segment " + std::to_string(i) + " runs past the end of the address space");
    // An empty segment is dropped only after passing the checks above. Those kept have at least
    // one byte, so in page_runs each one's end boundary lies above its start.
    if (s.memsz) segs.push_back(s);
  }
  if (segs.empty()) fail(name, "no loadable segment");
  return segs;
}

std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// The pages the segments cover, merged into runs of equal access: a sweep
// over the segments' page boundaries that counts, from each boundary on,
// the segments covering the page and those giving each kind of access.
std::vector<PageRun> page_runs(const std::vector<Segment>& segs, const std::string& name) {
  constexpr uint64_t kPage = 0x1000;
  struct Edge {
    uint64_t at;
    int step;  // +1 where a segment's pages begin, -1 past their end
    const Segment* s;
  };
  // For example, r-x at 0x1000 with size 0x1800 gives edges at 0x1000 and 0x3000, and r-- at
  // 0x2800 with size 0x100 gives 0x2000 and 0x3000. The sweep sees 0x1000 to 0x2000 and 0x2000 to
  // 0x3000, both readable and executable, and merges them into one run of size 0x2000.
  std::vector<Edge> edges;
  for (const Segment& s : segs) {
    edges.push_back({s.vaddr & ~(kPage - 1), +1, &s});
    edges.push_back({(uint64_t(s.vaddr) + s.memsz + kPage - 1) & ~(kPage - 1), -1, &s});
  }
  // The order of edges at the same address does not matter: the gaps between them are empty and
  // skipped, so the counts are used only once all edges at that address are applied.
  std::sort(edges.begin(), edges.end(), [](const Edge& a, const Edge& b) { return a.at < b.at; });
  int covering = 0, reading = 0, writing = 0, executing = 0;
  uint64_t mapped = 0;
  std::vector<PageRun> runs;
  // The last edge is only used as an end: past it no segment covers anything.
  for (size_t i = 0; i + 1 < edges.size(); ++i) {
    const Edge& e = edges[i];
    covering += e.step;
    reading += e.s->read ? e.step : 0;
    writing += e.s->write ? e.step : 0;
    executing += e.s->exec ? e.step : 0;
    uint64_t from = e.at, to = edges[i + 1].at;
    if (covering == 0 || from == to) continue;
    if (writing && executing)
      fail(name, "page " + hex(uint32_t(from)) + " would be both writable and executable");
    // Each page counts once, however many segments share it. The limit also keeps the size of a
    // run within 32 bits, so it must be tested before the narrowing below.
    mapped += to - from;
    if (mapped > ElfImage::kMaxMappedBytes)
      fail(name, "load segments map more than " + std::to_string(ElfImage::kMaxMappedBytes >> 20) +
                     " MiB");
    PageRun run{uint32_t(from), uint32_t(to - from), reading > 0, writing > 0, executing > 0};
    PageRun* last = runs.empty() ? nullptr : &runs.back();
    if (last && uint64_t(last->base) + last->size == from && last->read == run.read &&
        last->write == run.write && last->exec == run.exec)
      last->size += run.size;
    else
      runs.push_back(run);
  }
  return runs;
}

// Section headers are not needed to run; a damaged table just leaves the
// image without sections and symbols.
std::vector<Section> parse_sections(const Reader& r) {
  uint32_t shoff = r.u32(32), shentsize = r.u16(46), shnum = r.u16(48), shstrndx = r.u16(50);
  std::vector<Section> out;
  if (shoff == 0 || shnum == 0 || shentsize < 40 || !r.has(shoff, uint64_t(shentsize) * shnum) ||
      shstrndx >= shnum)
    return out;
  uint64_t names_header = shoff + uint64_t(shstrndx) * shentsize;
  uint64_t names = r.u32(names_header + 16), names_end = names + r.u32(names_header + 20);
  for (uint32_t i = 0; i < shnum; ++i) {
    uint64_t h = shoff + uint64_t(i) * shentsize;
    Section s;
    s.name = std::string(r.cstr(names + r.u32(h), names_end).value_or(""));
    s.type = r.u32(h + 4);
    s.flags = r.u32(h + 8);
    s.addr = r.u32(h + 12);
    s.offset = r.u32(h + 16);
    s.size = r.u32(h + 20);
    s.align = r.u32(h + 32);
    out.push_back(std::move(s));
  }
  return out;
}

std::vector<Symbol> parse_symbols(const Reader& r, const std::vector<Section>& sections,
                                  uint32_t shoff, uint32_t shentsize) {
  std::vector<Symbol> out;
  for (size_t i = 0; i < sections.size(); ++i) {
    const Section& tab = sections[i];
    if (tab.type != kShtSymtab || !r.has(tab.offset, tab.size)) continue;
    uint32_t link = r.u32(shoff + uint64_t(i) * shentsize + 24);
    if (link >= sections.size()) continue;
    uint64_t names = sections[link].offset, names_end = names + sections[link].size;
    for (uint32_t off = 16; off + 16 <= tab.size; off += 16) {  // entry 0 is null
      uint64_t e = uint64_t(tab.offset) + off;
      uint8_t info = r.u8(e + 12);
      uint8_t type = info & 0xF;
      uint16_t shndx = r.u16(e + 14);
      if (type == kSttSection || type == kSttFile || shndx == 0) continue;
      Symbol s;
      s.name = r.cstr(names + r.u32(e), names_end).value_or("");  // in the file's bytes
      if (s.name.empty()) continue;
      s.value = r.u32(e + 4);
      s.size = r.u32(e + 8);
      s.is_function = type == kSttFunc;
      s.is_local = (info >> 4) == kStbLocal;
      out.push_back(s);
    }
  }
  return out;
}

}  // namespace

ElfImage ElfImage::parse(std::vector<uint8_t> file, const std::string& name) {
  Reader r(file);
  check_header(r, file.size(), name);
  ElfImage img;
  img.entry = r.u32(24);
  img.segments = parse_segments(r, name);
  img.pages = page_runs(img.segments, name);
  bool entry_ok = std::any_of(img.segments.begin(), img.segments.end(),
                              [&](const Segment& s) { return s.exec && s.contains(img.entry); });
  if (!entry_ok) fail(name, "entry point " + hex(img.entry) + " is not in an executable segment");
  img.sections = parse_sections(r);
  if (!img.sections.empty()) img.symbols = parse_symbols(r, img.sections, r.u32(32), r.u16(46));
  // Must stay after the last use of r, which refers to file: the move takes the bytes away from
  // under it.
  img.bytes = std::move(file);
  return img;
}

ElfImage ElfImage::read_file(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) fail(path, "is a folder, not a file");
  std::vector<uint8_t> bytes;
  BoundedRead read = read_at_most(path, kMaxFileBytes, bytes);
  int open_error = errno;
  switch (read) {
    case BoundedRead::Ok: break;
    case BoundedRead::CannotOpen: fail(path, open_problem(open_error));
    case BoundedRead::CannotRead: fail(path, "cannot read file");
    case BoundedRead::TooLarge:
      fail(path,
           "larger than " + std::to_string(kMaxFileBytes >> 20) + " MiB, too large for a program");
    case BoundedRead::NotAFile: fail(path, "not a regular file (a FIFO, socket or device)");
  }
  return parse(std::move(bytes), path);
}

std::optional<uint32_t> ElfImage::symbol_address(const std::string& name) const {
  // A global definition wins over a local one of the same name.
  const Symbol* found = nullptr;
  // Among symbols of equal standing the first in table order is kept.
  for (const Symbol& s : symbols)
    if (s.name == name && (!found || (found->is_local && !s.is_local))) found = &s;
  if (!found) return std::nullopt;
  return found->value;
}

uint32_t ElfImage::require_symbol(const std::string& name) const {
  // Tests whether there is an address, not its value, so a symbol at address 0 is still found.
  if (auto a = symbol_address(name)) return *a;
  throw std::runtime_error("symbol not found in image: " + name);
}

std::string ElfImage::describe(uint32_t addr) const {
  // Outside the image no symbol is near, however far below one lies.
  bool in_image = std::any_of(segments.begin(), segments.end(),
                              [&](const Segment& s) { return s.contains(addr); });
  if (!in_image) return "?";
  const Symbol* best = nullptr;
  for (const Symbol& s : symbols) {
    if (s.value > addr) continue;
    bool inside = addr - s.value < std::max<uint32_t>(s.size, 1);
    bool best_inside = best && addr - best->value < std::max<uint32_t>(best->size, 1);
    // Prefer a symbol that contains addr; among equals, the closest start.
    if (!best || (inside && !best_inside) || (inside == best_inside && s.value > best->value))
      best = &s;
  }
  if (!best) return "?";
  uint32_t off = addr - best->value;
  std::string name = printable(readable_symbol(best->name));
  return off ? name + "+" + hex(off) : name;
}

std::string readable_symbol(std::string_view symbol) {
  std::string mangled(symbol);
  int status = 0;
  char* text = ::abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
  if (status != 0 || !text) return mangled;
  std::string name = text;
  std::free(text);
  if (!name.empty() && name.back() == ')') {
    int depth = 0;
    for (size_t i = name.size(); i-- > 0;) {
      depth += name[i] == ')' ? 1 : name[i] == '(' ? -1 : 0;
      if (depth == 0) return name.substr(0, i);
    }
  }
  return name;
}

// Returns the first match or null. The pointer goes into the image's own list, so it is good only
// while the image lives and that list is unchanged.
const Section* ElfImage::section(const std::string& name) const {
  for (const Section& s : sections)
    if (s.name == name) return &s;
  return nullptr;
}

}  // namespace vyros
