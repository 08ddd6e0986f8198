// The desktop keyboard as the window system's key codes: character keys
// give their character, the special keys the codes the player reads.
#pragma once
#include <SDL.h>

#include <cstdint>
#include <optional>

namespace vyros {

// The key code for a key press, or nullopt for a key that has none.
std::optional<int32_t> key_code(SDL_Keycode key, uint16_t modifiers);

// Whether a held key repeats its key event: every key but Space, so that
// holding Space does not flip between play and pause.
bool key_repeats(SDL_Keycode key);

// The map in words, for --help and the README.
const char* key_map_help();

}  // namespace vyros
