// What a vyros program and the kernel agree on: the system calls and their
// numbers, the error numbers the kernel returns, window event types and key
// codes, open flags and seek origins, the audio device's format and limits,
// and the layout of every record passed by address.
//
// Guest code, the host's stand-in kernel and programs written against the
// system in C or C++ all include this header, so it needs nothing but
// <stdint.h> and defines no name a host header may own. What C code needs
// (call numbers, error numbers, open flags, seek origins, event types, key
// codes, records) is plain C, the values as macros under a VYROS_ prefix so
// that they stay usable in #if; the C++ rest lives in namespace vyros::abi.
#pragma once
#include <stdint.h>

// Every system call as one row X(number, name). The name is the runtime
// wrapper's, or for the calls that have none (exit's wrapper is _exit) the
// kernel's; the stand-in traces each call under it.
#define VYROS_SYSCALLS(X)          \
  X(1, write)                      \
  X(2, exit)                       \
  X(3, read)                       \
  X(4, open)                       \
  X(5, close)                      \
  X(6, getkey)                     \
  X(8, gui_create)                 \
  X(9, gui_set_title)              \
  X(10, gui_begin)                 \
  X(11, gui_clear)                 \
  X(12, gui_fill_rect)             \
  X(13, gui_draw_text)             \
  X(14, gui_present)               \
  X(15, gui_poll_event)            \
  X(16, gui_wait_event)            \
  X(17, gui_attach)                \
  X(18, gui_draw_line)             \
  X(19, gui_get_content_size)      \
  X(20, gui_set_font)              \
  X(21, writefile)                 \
  X(22, usleep)                    \
  X(23, gui_set_continuous_redraw) \
  X(24, gui_blit_rgb565)           \
  X(49, mkdir)                     \
  X(50, unlink)                    \
  X(51, rmdir)                     \
  X(52, getcwd)                    \
  X(53, vyrfs_stream_begin)        \
  X(54, vyrfs_stream_write)        \
  X(55, vyrfs_stream_end)          \
  X(95, chdir)                     \
  X(98, mmap)                      \
  X(99, munmap)                    \
  X(105, gui_draw_icon)            \
  X(106, gui_outline_rect)         \
  X(107, gui_draw_char)            \
  X(108, gui_get_font_metrics)     \
  X(109, ticks)                    \
  X(110, lseek)                    \
  X(111, gui_warp_mouse)           \
  X(112, gui_set_cursor_visible)   \
  X(113, audio_probe)              \
  X(114, audio_init)               \
  X(115, audio_write)              \
  X(116, audio_stop)               \
  X(118, audio_stream_write)       \
  X(124, pipe)                     \
  X(125, mkfifo)                   \
  X(126, dup)                      \
  X(127, dup2)                     \
  X(128, fd_set_inherit)           \
  X(129, fd_set_stdio)             \
  X(130, fd_set_nonblock)          \
  X(131, spawn)                    \
  X(132, waitpid)                  \
  X(137, gui_load_font)            \
  X(138, gui_draw_text_font)       \
  X(139, gui_draw_char_font)       \
  X(150, spawn_ex)

// Error numbers, in Linux's numbering: a failing call returns one negated
// (the file calls may hand on others of that numbering from the host).
#define VYROS_ENOENT 2         // no such file or folder
#define VYROS_ESRCH 3          // no such process
#define VYROS_EIO 5            // input/output error
#define VYROS_ENOEXEC 8        // not a program the loader takes (spawn)
#define VYROS_EBADF 9          // not an open descriptor, stream or window handle
#define VYROS_ECHILD 10        // no such child (waitpid)
#define VYROS_EAGAIN 11        // not now: a chunk that does not fit, a pipe, too many processes
#define VYROS_ENOMEM 12        // out of memory, or a window frame is full
#define VYROS_EACCES 13        // outside the file system's root
#define VYROS_EFAULT 14        // a record or buffer the caller cannot reach
#define VYROS_EBUSY 16         // in use: removing the root folder
#define VYROS_EEXIST 17        // already there: a file, or the one window
#define VYROS_ENODEV 19        // no audio device, or not initialised
#define VYROS_ENOTDIR 20       // a path part that is not a folder
#define VYROS_EISDIR 21        // a folder where a file is to be written (a stream)
#define VYROS_EINVAL 22        // an argument the call cannot take
#define VYROS_EMFILE 24        // too many open descriptors or streams
#define VYROS_EFBIG 27         // a file too large: a font file past its limit
#define VYROS_ESPIPE 29        // a seek on the console or a pipe
#define VYROS_EPIPE 32         // a write to a pipe no one reads
#define VYROS_ERANGE 34        // a buffer too small for the result
#define VYROS_ENAMETOOLONG 36  // a path too long
#define VYROS_ENOSYS 38        // no such call
#define VYROS_ELOOP 40         // too many symbolic links
#define VYROS_EOVERFLOW 75     // a position past what 32 bits hold

// Open flags (call 4); a mode is only looked for with VYROS_O_CREAT.
#define VYROS_O_RDONLY 0x000
#define VYROS_O_WRONLY 0x001
#define VYROS_O_RDWR 0x002
#define VYROS_O_CREAT 0x040
#define VYROS_O_TRUNC 0x200

// Seek origins (call 110).
#define VYROS_SEEK_SET 0
#define VYROS_SEEK_CUR 1
#define VYROS_SEEK_END 2

// Window events (calls 15 and 16): the type of a gui_event.
#define VYROS_EVENT_KEY 1      // a key press; its code in `key`
#define VYROS_EVENT_POINTER 2  // the pointer moved: data x, y, buttons held
#define VYROS_EVENT_CLOSE 3    // the window is to close
#define VYROS_EVENT_BUTTON 4   // button `key` (1 to 3): data x, y, pressed 1 or 0
#define VYROS_EVENT_WHEEL 5    // the wheel turned: data signed steps (up positive)
#define VYROS_EVENT_RESIZED 6  // the content area's new size: data w, h

// Pointer buttons: the `key` of a button event; in a pointer event's
// buttons word, bit (button - 1) is set while it is held.
#define VYROS_BUTTON_LEFT 1
#define VYROS_BUTTON_MIDDLE 2
#define VYROS_BUTTON_RIGHT 3

// Key codes of key events, named by the key. A character key gives its
// character (ASCII); these keys give these codes.
#define VYROS_KEY_BACKSPACE 8
#define VYROS_KEY_TAB 9
#define VYROS_KEY_ENTER 10
#define VYROS_KEY_ESCAPE 27
#define VYROS_KEY_LEFT 0x2100   // the arrows; getkey (call 6) reads them from the
#define VYROS_KEY_RIGHT 0x2101  // console as a terminal sends them: ESC [ D, C, A, B
#define VYROS_KEY_UP 0x2102     // the Up arrow
#define VYROS_KEY_DOWN 0x2103   // the Down arrow

// The audio device (calls 113 to 118): 48000 Hz frames of two 16-bit
// little-endian samples, left then right; an audio write takes at most
// VYROS_AUDIO_WRITE_MAX_BYTES of whole frames, a stream write whole units.
#define VYROS_AUDIO_RATE 48000
#define VYROS_AUDIO_FRAME_BYTES 4
#define VYROS_AUDIO_WRITE_MAX_BYTES 4096
#define VYROS_AUDIO_STREAM_UNIT_BYTES 4096

// Records passed by address: little-endian, no gaps, addresses as 32-bit
// words, so that the one definition has the same layout on the guest and
// on any host. The pins below are the layout both sides rely on.

// A rectangle of the content area, in pixels (calls 12, 106).
typedef struct gui_rect {
  int32_t x, y, w, h;
  uint32_t color;  // 0x00RRGGBB
} gui_rect;

// A zero-terminated text drawn at x, y (call 13).
typedef struct gui_text {
  int32_t x, y;
  uint32_t color;
  uint32_t text;  // address of the text
} gui_text;

// The content area's width and height (call 19).
typedef struct gui_size {
  int32_t w, h;
} gui_size;

// A window event (calls 15, 16; the record's size goes in the third slot).
typedef struct gui_event {
  int32_t type;      // VYROS_EVENT_KEY, VYROS_EVENT_CLOSE, ...
  int32_t key;       // key code of a key event
  uint32_t data[3];  // further event data
} gui_event;

// A one-pixel line from (x0, y0) to (x1, y1), both ends drawn (call 18).
typedef struct gui_line {
  int32_t x0, y0, x1, y1;
  uint32_t color;
} gui_line;

// One character, drawn at x, y as a text of that one character (call 107).
typedef struct gui_char {
  int32_t x, y;
  uint32_t color;
  uint32_t code;  // a Unicode code point
} gui_char;

// w x h RGB565 pixels (16-bit little-endian words, red in the top five
// bits) drawn at x, y (call 24).
typedef struct gui_blit {
  int32_t x, y, w, h;
  uint32_t pixels;  // address of the first row
  uint32_t stride;  // bytes from one row to the next
} gui_blit;

// A 16 x 16 one-bit bitmap of 32 bytes, rows top first, two bytes each, the
// most significant bit leftmost; set bits are drawn in `color` (call 105).
typedef struct gui_icon {
  int32_t x, y;
  uint32_t color;
  uint32_t bitmap;  // address of the bitmap
} gui_icon;

// A gui_text drawn in a loaded font (call 138).
typedef struct gui_text_font {
  int32_t x, y;
  uint32_t color;
  uint32_t text;  // address of the text
  int32_t font;   // a handle from call 137; 0 the default font
} gui_text_font;

// A gui_char drawn in a loaded font (call 139).
typedef struct gui_char_font {
  int32_t x, y;
  uint32_t color;
  uint32_t code;
  int32_t font;
} gui_char_font;

// A font's measures in pixels (call 108): `font` in, the rest out.
typedef struct gui_font_metrics {
  int32_t font;             // a handle; 0 the default font
  int32_t ascent;           // from the baseline up to the font's top
  int32_t descent;          // from the baseline down, positive
  int32_t line_height;      // from one baseline to the next
  int32_t average_advance;  // the mean advance of printable ASCII
} gui_font_metrics;

// The arguments of spawn_ex (call 150).
typedef struct spawn_ex_args {
  uint32_t path;  // address
  uint32_t argv;  // address
  int32_t argc;   // never negative
  uint32_t param_a, param_b, param_c;
  uint32_t flag;  // 0 or 1
} spawn_ex_args;

#ifdef __cplusplus
#define VYROS_ABI_STATIC_ASSERT static_assert
#else
#define VYROS_ABI_STATIC_ASSERT _Static_assert
#endif
#define VYROS_ABI_PIN(record, field, offset)                             \
  VYROS_ABI_STATIC_ASSERT(__builtin_offsetof(record, field) == (offset), \
                          #record "." #field " is at byte " #offset " on both sides")
#define VYROS_ABI_PIN_SIZE(record, size) \
  VYROS_ABI_STATIC_ASSERT(sizeof(record) == (size), #record " is " #size " bytes on both sides")

VYROS_ABI_PIN(gui_rect, x, 0);
VYROS_ABI_PIN(gui_rect, y, 4);
VYROS_ABI_PIN(gui_rect, w, 8);
VYROS_ABI_PIN(gui_rect, h, 12);
VYROS_ABI_PIN(gui_rect, color, 16);
VYROS_ABI_PIN_SIZE(gui_rect, 20);
VYROS_ABI_PIN(gui_text, x, 0);
VYROS_ABI_PIN(gui_text, y, 4);
VYROS_ABI_PIN(gui_text, color, 8);
VYROS_ABI_PIN(gui_text, text, 12);
VYROS_ABI_PIN_SIZE(gui_text, 16);
VYROS_ABI_PIN(gui_size, w, 0);
VYROS_ABI_PIN(gui_size, h, 4);
VYROS_ABI_PIN_SIZE(gui_size, 8);
VYROS_ABI_PIN(gui_event, type, 0);
VYROS_ABI_PIN(gui_event, key, 4);
VYROS_ABI_PIN(gui_event, data, 8);
VYROS_ABI_PIN_SIZE(gui_event, 20);
VYROS_ABI_PIN(gui_line, x0, 0);
VYROS_ABI_PIN(gui_line, y0, 4);
VYROS_ABI_PIN(gui_line, x1, 8);
VYROS_ABI_PIN(gui_line, y1, 12);
VYROS_ABI_PIN(gui_line, color, 16);
VYROS_ABI_PIN_SIZE(gui_line, 20);
VYROS_ABI_PIN(gui_char, x, 0);
VYROS_ABI_PIN(gui_char, y, 4);
VYROS_ABI_PIN(gui_char, color, 8);
VYROS_ABI_PIN(gui_char, code, 12);
VYROS_ABI_PIN_SIZE(gui_char, 16);
VYROS_ABI_PIN(gui_blit, x, 0);
VYROS_ABI_PIN(gui_blit, y, 4);
VYROS_ABI_PIN(gui_blit, w, 8);
VYROS_ABI_PIN(gui_blit, h, 12);
VYROS_ABI_PIN(gui_blit, pixels, 16);
VYROS_ABI_PIN(gui_blit, stride, 20);
VYROS_ABI_PIN_SIZE(gui_blit, 24);
VYROS_ABI_PIN(gui_icon, x, 0);
VYROS_ABI_PIN(gui_icon, y, 4);
VYROS_ABI_PIN(gui_icon, color, 8);
VYROS_ABI_PIN(gui_icon, bitmap, 12);
VYROS_ABI_PIN_SIZE(gui_icon, 16);
VYROS_ABI_PIN(gui_text_font, x, 0);
VYROS_ABI_PIN(gui_text_font, y, 4);
VYROS_ABI_PIN(gui_text_font, color, 8);
VYROS_ABI_PIN(gui_text_font, text, 12);
VYROS_ABI_PIN(gui_text_font, font, 16);
VYROS_ABI_PIN_SIZE(gui_text_font, 20);
VYROS_ABI_PIN(gui_char_font, x, 0);
VYROS_ABI_PIN(gui_char_font, y, 4);
VYROS_ABI_PIN(gui_char_font, color, 8);
VYROS_ABI_PIN(gui_char_font, code, 12);
VYROS_ABI_PIN(gui_char_font, font, 16);
VYROS_ABI_PIN_SIZE(gui_char_font, 20);
VYROS_ABI_PIN(gui_font_metrics, font, 0);
VYROS_ABI_PIN(gui_font_metrics, ascent, 4);
VYROS_ABI_PIN(gui_font_metrics, descent, 8);
VYROS_ABI_PIN(gui_font_metrics, line_height, 12);
VYROS_ABI_PIN(gui_font_metrics, average_advance, 16);
VYROS_ABI_PIN_SIZE(gui_font_metrics, 20);
VYROS_ABI_PIN(spawn_ex_args, path, 0);
VYROS_ABI_PIN(spawn_ex_args, argv, 4);
VYROS_ABI_PIN(spawn_ex_args, argc, 8);
VYROS_ABI_PIN(spawn_ex_args, param_a, 12);
VYROS_ABI_PIN(spawn_ex_args, param_b, 16);
VYROS_ABI_PIN(spawn_ex_args, param_c, 20);
VYROS_ABI_PIN(spawn_ex_args, flag, 24);
VYROS_ABI_PIN_SIZE(spawn_ex_args, 28);

#ifdef __cplusplus
namespace vyros::abi {

// The call numbers by name, call::write and so on. (Guest code names them
// SYS_write in <vyros/syscall.h>; host code cannot, as the host C library's
// <sys/syscall.h> takes the SYS_ names.)
namespace call {
enum : uint32_t {
#define VYROS_ABI_CALL_NUMBER(number, name) name = (number),
  VYROS_SYSCALLS(VYROS_ABI_CALL_NUMBER)
#undef VYROS_ABI_CALL_NUMBER
};
}  // namespace call

// The name of call `number`, or null for a number no call has. (Two rows
// with one number would be two equal case labels: they do not compile.)
constexpr const char* call_name(uint32_t number) {
  switch (number) {
#define VYROS_ABI_CALL_NAME(number, name) \
  case number: return #name;
    VYROS_SYSCALLS(VYROS_ABI_CALL_NAME)
#undef VYROS_ABI_CALL_NAME
  }
  return nullptr;
}

// The calls take counts as signed 32-bit values: none is above this.
constexpr uint32_t kMaxCount = 0x7FFFFFFF;

// A colour word holds 0x00RRGGBB; the window system ignores the top byte.
constexpr uint32_t kColorMask = 0x00FFFFFF;

// An icon's side in pixels and its bitmap's bytes (call 105).
constexpr int32_t kIconSide = 16;
constexpr uint32_t kIconBytes = 32;

// The window system's limits: fonts loaded at once (handles 1 to this),
// a font file's size and that of all the fonts a process has loaded, the
// pixel sizes a font is loaded at, and a blit's width and height.
constexpr int32_t kMaxFonts = 16;
constexpr uint32_t kMaxFontFileBytes = 32u << 20;
constexpr uint32_t kMaxLoadedFontBytes = 64u << 20;
constexpr int32_t kMinFontPixels = 4, kMaxFontPixels = 128;
constexpr int32_t kMaxBlitSide = 8192;

// The audio device plays 48000 Hz frames of two 16-bit little-endian
// samples, left then right. An audio write (call 115) takes at most
// kAudioWriteMaxBytes, a whole number of frames, all or nothing; a stream
// write (call 118) takes whole units of kAudioStreamUnitBytes and reports
// how many.
constexpr uint32_t kAudioRate = VYROS_AUDIO_RATE;
constexpr uint32_t kAudioFrameBytes = VYROS_AUDIO_FRAME_BYTES;
constexpr uint32_t kAudioWriteMaxBytes = VYROS_AUDIO_WRITE_MAX_BYTES;
constexpr uint32_t kAudioStreamUnitBytes = VYROS_AUDIO_STREAM_UNIT_BYTES;

// On the console (descriptor 1) a byte 0xFF begins a four-byte escape.
constexpr uint8_t kConsoleEscape = 0xFF;
constexpr uint32_t kConsoleEscapeBytes = 4;

}  // namespace vyros::abi

#endif  // __cplusplus
