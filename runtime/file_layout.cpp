// The layout of the stream record FILE, for the generated file_layout.h
// that host tests make and read streams in guest memory by.
#include <stdio.h>

#include "layout_markers.h"

void file_layout() {
  VYROS_LAYOUT_FIELD(FILE, kind);
  VYROS_LAYOUT_FIELD(FILE, fd);
  VYROS_LAYOUT_FIELD(FILE, path);
  VYROS_LAYOUT_FIELD(FILE, data);
  VYROS_LAYOUT_FIELD(FILE, len);
  VYROS_LAYOUT_FIELD(FILE, cap);
  VYROS_LAYOUT_FIELD(FILE, out_buf);
  VYROS_LAYOUT_FIELD(FILE, out_size);
  VYROS_LAYOUT_FIELD(FILE, error);
  VYROS_LAYOUT_FIELD(FILE, pos);
  VYROS_LAYOUT_FIELD(FILE, eof);
  VYROS_LAYOUT(record_size, sizeof(FILE));
}
