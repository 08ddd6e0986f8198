// The window system's records of <vyros/abi.h> in the stand-in's namespace,
// and their copy in and out of guest memory. A record is
// read or written whole, so that one that does not lie wholly in mapped
// memory throws GuestFault (-14) before any of it is used.
#pragma once
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include <vyros/abi.h>

#include "core/guest_memory.h"

namespace vyros {

// The guest is little-endian i386; so is every host these copies serve.
static_assert(std::endian::native == std::endian::little, "records are copied byte for byte");

// The records are the contract's, laid out alike on guest and host.
using ::gui_blit;
using ::gui_char;
using ::gui_char_font;
using ::gui_event;
using ::gui_font_metrics;
using ::gui_icon;
using ::gui_line;
using ::gui_rect;
using ::gui_size;
using ::gui_text;
using ::gui_text_font;

template <class Record> Record read_record(const GuestMemory& m, uint32_t addr) {
  std::vector<uint8_t> bytes = m.read(addr, sizeof(Record));
  Record r;
  std::memcpy(&r, bytes.data(), sizeof r);
  return r;
}

template <class Record> void write_record(GuestMemory& m, uint32_t addr, const Record& r) {
  m.write(addr, &r, sizeof r);
}

}  // namespace vyros
