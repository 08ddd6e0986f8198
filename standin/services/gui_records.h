// The window system's records as host structs, pinned to the layouts of
// <vyros/abi.h>, and their copy in and out of guest memory. A record is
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

struct gui_rect {
  int32_t x, y, w, h;
  uint32_t color;
};
VYROS_ABI_CHECK_FIELD(gui_rect, x);
VYROS_ABI_CHECK_FIELD(gui_rect, y);
VYROS_ABI_CHECK_FIELD(gui_rect, w);
VYROS_ABI_CHECK_FIELD(gui_rect, h);
VYROS_ABI_CHECK_FIELD(gui_rect, color);
VYROS_ABI_CHECK_SIZE(gui_rect);

struct gui_text {
  int32_t x, y;
  uint32_t color;
  uint32_t text;  // guest address of the zero-terminated text
};
VYROS_ABI_CHECK_FIELD(gui_text, x);
VYROS_ABI_CHECK_FIELD(gui_text, y);
VYROS_ABI_CHECK_FIELD(gui_text, color);
VYROS_ABI_CHECK_FIELD(gui_text, text);
VYROS_ABI_CHECK_SIZE(gui_text);

struct gui_size {
  int32_t w, h;
};
VYROS_ABI_CHECK_FIELD(gui_size, w);
VYROS_ABI_CHECK_FIELD(gui_size, h);
VYROS_ABI_CHECK_SIZE(gui_size);

struct gui_event {
  int32_t type, key;
  uint32_t data[3];
};
VYROS_ABI_CHECK_FIELD(gui_event, type);
VYROS_ABI_CHECK_FIELD(gui_event, key);
VYROS_ABI_CHECK_FIELD(gui_event, data);
VYROS_ABI_CHECK_SIZE(gui_event);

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
