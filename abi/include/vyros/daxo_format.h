// The DAXO audio file: its 32-byte header and the limits of the player that
// reads it, for the player and for the host tools that make and check such
// files. Plain C and freestanding, like <vyros/abi.h>.
//
// A file is the header, then, from data_offset (never below the header's
// end), either the raw samples or their run-length coded payload. All
// fields are little-endian.
#pragma once
#include <stdint.h>

#define VYROS_DAXO_MAGIC 0x4441584Fu  // the first four bytes: "OXAD"
#define VYROS_DAXO_VERSION 1
#define VYROS_DAXO_HEADER_BYTES 32

// The low four bits of `coding` say how the samples are stored; the high
// four are ignored.
#define VYROS_DAXO_CODING_MASK 0x0F
#define VYROS_DAXO_CODING_RAW 0
#define VYROS_DAXO_CODING_RUN_LENGTH 1

typedef struct daxo_header {
  uint32_t magic;         // VYROS_DAXO_MAGIC
  uint16_t version;       // VYROS_DAXO_VERSION
  uint8_t channels;       // 1 or 2
  uint8_t bits;           // 8 (unsigned samples) or 16 (signed)
  uint32_t sample_rate;   // frames per second, not 0
  uint32_t frame_count;   // not 0
  uint32_t data_offset;   // where the samples or the payload start
  uint32_t payload_size;  // bytes of samples or payload, not 0
  uint8_t coding;         // VYROS_DAXO_CODING_*, in the low four bits
  uint8_t reserved[7];
} daxo_header;

#ifdef __cplusplus
#define VYROS_DAXO_STATIC_ASSERT static_assert
#else
#define VYROS_DAXO_STATIC_ASSERT _Static_assert
#endif
#define VYROS_DAXO_PIN(field, offset)                                          \
  VYROS_DAXO_STATIC_ASSERT(__builtin_offsetof(daxo_header, field) == (offset), \
                           "daxo_header." #field " is at byte " #offset)
VYROS_DAXO_PIN(magic, 0);
VYROS_DAXO_PIN(version, 4);
VYROS_DAXO_PIN(channels, 6);
VYROS_DAXO_PIN(bits, 7);
VYROS_DAXO_PIN(sample_rate, 8);
VYROS_DAXO_PIN(frame_count, 12);
VYROS_DAXO_PIN(data_offset, 16);
VYROS_DAXO_PIN(payload_size, 20);
VYROS_DAXO_PIN(coding, 24);
VYROS_DAXO_PIN(reserved, 25);
VYROS_DAXO_STATIC_ASSERT(sizeof(daxo_header) == VYROS_DAXO_HEADER_BYTES, "the header is 32 bytes");
#undef VYROS_DAXO_PIN

// The player plays what it reads at the audio device's 48000 Hz. A raw file
// streams through a buffer of VYROS_DAXO_STREAM_BUFFER_BYTES, converted in
// blocks of at most VYROS_DAXO_BLOCK_FRAMES output frames, whose source
// frames must fit the buffer; a coded file's payload and its decoded samples
// must fit the player's heap of VYROS_DAXO_PLAYER_HEAP_BYTES side by side.
#define VYROS_DAXO_OUTPUT_RATE 48000
#define VYROS_DAXO_STREAM_BUFFER_BYTES 32768
#define VYROS_DAXO_BLOCK_FRAMES 1024
#define VYROS_DAXO_PLAYER_HEAP_BYTES 1048576
