// What a vyros program and the kernel agree on: the system calls and their
// numbers, the error numbers the kernel returns, window event types and key
// codes, open flags and seek origins, the audio device's format and limits,
// and the layout of every record passed by address.
//
// Guest code and the host's stand-in kernel both include this header, so it
// needs nothing but <stdint.h> and defines no name a host header may own:
// values that the C headers hand on as macros (error numbers, open flags,
// seek origins, event types, key codes) are macros here too, under a VYROS_
// prefix, so that they stay usable in #if and from C; the rest lives in
// namespace vyros::abi, for C++.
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
#define VYROS_EIO 5            // input/output error
#define VYROS_EBADF 9          // not an open descriptor or window handle
#define VYROS_EAGAIN 11        // not now: the audio chunk does not fit yet
#define VYROS_ENOMEM 12        // out of memory, or a window frame is full
#define VYROS_EACCES 13        // outside the file system's root
#define VYROS_EFAULT 14        // a record or buffer the caller cannot reach
#define VYROS_EBUSY 16         // in use: removing the root folder
#define VYROS_EEXIST 17        // already there: a file, or the one window
#define VYROS_ENODEV 19        // no audio device, or not initialised
#define VYROS_ENOTDIR 20       // a path part that is not a folder
#define VYROS_EINVAL 22        // an argument the call cannot take
#define VYROS_EMFILE 24        // too many open descriptors
#define VYROS_ESPIPE 29        // a seek on the console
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

// Window event types (calls 15 and 16) and the key codes of key events: a
// character key gives its character (ASCII), these keys these codes.
#define VYROS_EVENT_KEY 1
#define VYROS_EVENT_CLOSE 3
#define VYROS_KEY_BACKSPACE 8
#define VYROS_KEY_TAB 9
#define VYROS_KEY_ENTER 10
#define VYROS_KEY_ESCAPE 27
#define VYROS_KEY_UP 0x2102
#define VYROS_KEY_DOWN 0x2103

// The audio device (calls 113 to 118): 48000 Hz frames of two 16-bit
// little-endian samples, left then right.
#define VYROS_AUDIO_RATE 48000
#define VYROS_AUDIO_FRAME_BYTES 4
#define VYROS_AUDIO_WRITE_MAX_BYTES 4096
#define VYROS_AUDIO_STREAM_UNIT_BYTES 4096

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

// Window events (calls 15 and 16): a gui_event of this type.
constexpr int32_t kEventKey = VYROS_EVENT_KEY;      // a key press; its code in `key`
constexpr int32_t kEventClose = VYROS_EVENT_CLOSE;  // the window is to close

// Key codes of key events. A character key gives its character (ASCII);
// these keys give these codes.
constexpr int32_t kKeyBackspace = VYROS_KEY_BACKSPACE;
constexpr int32_t kKeyTab = VYROS_KEY_TAB;
constexpr int32_t kKeyEnter = VYROS_KEY_ENTER;
constexpr int32_t kKeyEscape = VYROS_KEY_ESCAPE;
constexpr int32_t kKeyVolumeUp = VYROS_KEY_UP;      // the Up arrow on a desktop keyboard
constexpr int32_t kKeyVolumeDown = VYROS_KEY_DOWN;  // the Down arrow

// A colour word holds 0x00RRGGBB; the window system ignores the top byte.
constexpr uint32_t kColorMask = 0x00FFFFFF;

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

// Records passed by address: byte offsets of their fields (little-endian,
// no gaps) and their sizes. Addresses are 32-bit.

// gui_rect (calls 12, 106): a rectangle of the content area, in pixels.
namespace gui_rect_layout {
constexpr uint32_t x = 0, y = 4, w = 8, h = 12;  // signed
constexpr uint32_t color = 16;
constexpr uint32_t size = 20;
}  // namespace gui_rect_layout

// gui_text (call 13): a zero-terminated text drawn at x, y.
namespace gui_text_layout {
constexpr uint32_t x = 0, y = 4;  // signed
constexpr uint32_t color = 8;
constexpr uint32_t text = 12;  // address
constexpr uint32_t size = 16;
}  // namespace gui_text_layout

// gui_size (call 19): the content area's width and height.
namespace gui_size_layout {
constexpr uint32_t w = 0, h = 4;  // signed
constexpr uint32_t size = 8;
}  // namespace gui_size_layout

// gui_event (calls 15, 16; the record's size goes in the third slot).
namespace gui_event_layout {
constexpr uint32_t type = 0;  // kEventKey, kEventClose, ...
constexpr uint32_t key = 4;   // key code of a key event
constexpr uint32_t data = 8;  // three words of further event data
constexpr uint32_t size = 20;
}  // namespace gui_event_layout

// spawn_ex_args (call 150).
namespace spawn_ex_args_layout {
constexpr uint32_t path = 0;  // address
constexpr uint32_t argv = 4;  // address
constexpr uint32_t argc = 8;  // signed, never negative
constexpr uint32_t param_a = 12, param_b = 16, param_c = 20;
constexpr uint32_t flag = 24;  // 0 or 1
constexpr uint32_t size = 28;
}  // namespace spawn_ex_args_layout

}  // namespace vyros::abi

// Pin a C++ record that mirrors one of the above to its layout:
// VYROS_ABI_CHECK_FIELD(gui_rect, color); VYROS_ABI_CHECK_SIZE(gui_rect);
#define VYROS_ABI_CHECK_FIELD(record, field)                                             \
  static_assert(__builtin_offsetof(record, field) == vyros::abi::record##_layout::field, \
                #record "." #field " is where the other side looks for it")
#define VYROS_ABI_CHECK_SIZE(record)                                 \
  static_assert(sizeof(record) == vyros::abi::record##_layout::size, \
                #record " has the size the other side reads or writes")

#endif  // __cplusplus

// The player's key help: the second text of its window (call 8) and the
// line in its footer. Macros, so that each use is a string literal.
#define VYROS_PLAYER_WINDOW_HELP "Esc quit | Space play/pause | +/- volume"
#define VYROS_PLAYER_FOOTER_HELP "Space play/pause  +/- volume  Esc quit"
