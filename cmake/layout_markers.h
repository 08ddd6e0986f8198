// Markers that a layout source (see guest_layout_header in guest.cmake)
// puts into its assembly: one line `.ascii "@layout NAME VALUE"` for each
// value, read back by layout_header.cmake into a header of constants. The
// values are those of the guest compiler, never typed by hand.
#pragma once
#include <stddef.h>

// Inside a function: VYROS_LAYOUT(name, constant expression).
#define VYROS_LAYOUT(name, value) asm volatile(".ascii \"@layout " #name " %c0\"" ::"i"(value))
// The offset of a field of record, under the field's name.
#define VYROS_LAYOUT_FIELD(record, field) VYROS_LAYOUT(field, offsetof(record, field))
