// The layout of the player's state record, for the generated app_layout.h
// that host tests read and write `app` by.
#include "app_state.h"
#include "layout_markers.h"

void app_layout() {
  VYROS_LAYOUT_FIELD(app_state, window);
  VYROS_LAYOUT_FIELD(app_state, running);
  VYROS_LAYOUT_FIELD(app_state, win_w);
  VYROS_LAYOUT_FIELD(app_state, view_w);
  VYROS_LAYOUT_FIELD(app_state, view_h);
  VYROS_LAYOUT_FIELD(app_state, last_redraw_ms);
  VYROS_LAYOUT_FIELD(app_state, dirty);
  VYROS_LAYOUT_FIELD(app_state, loaded);
  VYROS_LAYOUT_FIELD(app_state, playing);
  VYROS_LAYOUT_FIELD(app_state, audio_open);
  VYROS_LAYOUT_FIELD(app_state, volume);
  VYROS_LAYOUT_FIELD(app_state, pcm);
  VYROS_LAYOUT_FIELD(app_state, pcm_size);
  VYROS_LAYOUT_FIELD(app_state, fd);
  VYROS_LAYOUT_FIELD(app_state, src_frames);
  VYROS_LAYOUT_FIELD(app_state, out_frames);
  VYROS_LAYOUT_FIELD(app_state, sample_rate);
  VYROS_LAYOUT_FIELD(app_state, channels);
  VYROS_LAYOUT_FIELD(app_state, bits);
  VYROS_LAYOUT_FIELD(app_state, out_pos);
  VYROS_LAYOUT_FIELD(app_state, duration_ms);
  VYROS_LAYOUT_FIELD(app_state, stream_buf);
  VYROS_LAYOUT_FIELD(app_state, stream_fill);
  VYROS_LAYOUT_FIELD(app_state, stream_pos);
  VYROS_LAYOUT_FIELD(app_state, phase);
  VYROS_LAYOUT_FIELD(app_state, block);
  VYROS_LAYOUT_FIELD(app_state, kept_frames);
  VYROS_LAYOUT_FIELD(app_state, kept_pos);
  VYROS_LAYOUT_FIELD(app_state, kept_volume);
  VYROS_LAYOUT_FIELD(app_state, kept_consumed);
  VYROS_LAYOUT_FIELD(app_state, kept_phase);
  VYROS_LAYOUT(stream_buf_size, sizeof(app_state::stream_buf));
  VYROS_LAYOUT(record_size, sizeof(app_state));
}
