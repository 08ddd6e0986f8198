// The player's state record `app`: its layout, for the player and for the
// generated layout that host tests read and write it by (app_layout.cpp).
#pragma once
#include <stdint.h>
#include <vyros/daxo_format.h>

struct app_state {
  // Window and loop half.
  int32_t window;
  uint32_t running;
  int32_t win_w;
  int32_t view_w;
  int32_t view_h;
  uint32_t last_redraw_ms;
  uint32_t dirty;
  // Audio half: audio_free clears from `loaded` to the end.
  uint32_t loaded;
  uint32_t playing;
  uint32_t audio_open;
  int32_t volume;
  uint8_t* pcm;
  uint32_t pcm_size;
  int32_t fd;
  uint32_t src_frames;
  uint32_t out_frames;
  uint32_t sample_rate;
  uint8_t channels;
  uint8_t bits;
  uint32_t out_pos;
  uint32_t duration_ms;
  uint8_t stream_buf[VYROS_DAXO_STREAM_BUFFER_BYTES];
  uint32_t stream_fill;
  uint32_t stream_pos;
  uint32_t phase;
  // The block loop's block; when the device refused it, kept for the next
  // pass: its frames (0: none kept), the position and volume it was made
  // for, and how far it takes the stream.
  uint32_t block[VYROS_DAXO_BLOCK_FRAMES];
  uint32_t kept_frames;
  uint32_t kept_pos;
  int32_t kept_volume;
  uint32_t kept_consumed;
  uint32_t kept_phase;
};
