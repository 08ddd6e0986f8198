// Byte offsets of the fields of the player's state record `app`, shared by
// the player (which checks them with static_assert) and host tests (which
// read and write the record in guest memory).
#pragma once
#include <stdint.h>

namespace app_layout {

// Window and loop half.
constexpr uint32_t window = 0;
constexpr uint32_t running = 4;
constexpr uint32_t win_w = 8;
constexpr uint32_t view_w = 12;
constexpr uint32_t view_h = 16;
constexpr uint32_t last_redraw_ms = 20;
constexpr uint32_t dirty = 24;
// Audio half: everything from `loaded` to the end.
constexpr uint32_t loaded = 28;
constexpr uint32_t playing = 32;
constexpr uint32_t audio_open = 36;
constexpr uint32_t volume = 40;
constexpr uint32_t pcm = 44;
constexpr uint32_t pcm_size = 48;
constexpr uint32_t fd = 52;
constexpr uint32_t src_frames = 56;
constexpr uint32_t out_frames = 60;
constexpr uint32_t sample_rate = 64;
constexpr uint32_t channels = 68;  // 8-bit
constexpr uint32_t bits = 69;      // 8-bit
constexpr uint32_t out_pos = 72;
constexpr uint32_t duration_ms = 76;
constexpr uint32_t stream_buf = 80;
constexpr uint32_t stream_buf_size = 32768;
constexpr uint32_t stream_fill = 32848;
constexpr uint32_t stream_pos = 32852;
constexpr uint32_t phase = 32856;
constexpr uint32_t block = 32860;
constexpr uint32_t block_size = 4096;
constexpr uint32_t kept_frames = 36956;
constexpr uint32_t kept_pos = 36960;
constexpr uint32_t kept_volume = 36964;
constexpr uint32_t kept_consumed = 36968;
constexpr uint32_t kept_phase = 36972;
constexpr uint32_t record_size = 36976;

}  // namespace app_layout
