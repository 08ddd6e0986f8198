#include "live/key_map.h"

#include <vyros/abi.h>

namespace vyros {

namespace {

struct SpecialKey {
  SDL_Keycode key;
  int32_t code;
};

constexpr SpecialKey kSpecialKeys[] = {
    {SDLK_ESCAPE, VYROS_KEY_ESCAPE},
    {SDLK_RETURN, VYROS_KEY_ENTER},
    {SDLK_KP_ENTER, VYROS_KEY_ENTER},
    {SDLK_TAB, VYROS_KEY_TAB},
    {SDLK_BACKSPACE, VYROS_KEY_BACKSPACE},
    {SDLK_KP_PLUS, '+'},
    {SDLK_KP_MINUS, '-'},
    {SDLK_UP, VYROS_KEY_UP},
    {SDLK_DOWN, VYROS_KEY_DOWN},
};

}  // namespace

std::optional<int32_t> key_code(SDL_Keycode key, uint16_t modifiers) {
  // The table goes first: Escape (27) and Tab (9), for example, lie below 0x20 and would be
  // refused by the range check.
  for (const SpecialKey& k : kSpecialKeys)
    if (k.key == key) return k.code;
  // SDL names a character key by the character it gives without Shift in
  // the current layout.
  if (key < 0x20 || key > 0x7E) return std::nullopt;
  // Shift and Caps Lock cancel each other out. With one of them, 'q' (113) becomes 113 - 97 + 65 =
  // 81, 'Q'.
  bool capital = ((modifiers & KMOD_SHIFT) != 0) != ((modifiers & KMOD_CAPS) != 0);
  if (capital && key >= 'a' && key <= 'z') return key - 'a' + 'A';
  return key;
}

bool key_repeats(SDL_Keycode key) { return key != SDLK_SPACE; }

const char* key_map_help() {
  return "live keys: a character key gives its character without Shift (Shift gives\n"
         "capital letters): Space ' ' play/pause, q quit, = and - volume up and down;\n"
         "keypad + and - give '+' and '-'; Esc 27 quit; Enter 10, Tab 9, Backspace 8;\n"
         "Up 0x2102 volume up, Down 0x2103 volume down. A held key repeats, except\n"
         "Space. Closing the window or Ctrl-C in the terminal sends the close event.\n";
}

}  // namespace vyros
