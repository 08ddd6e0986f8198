// The player's key help: the second text of its window (gui_create) and the
// line in its footer, shared with the tests that check what it shows.
// Macros, so that each use is a string literal.
#pragma once

#define VYROS_PLAYER_WINDOW_HELP "Esc quit | Space play/pause | +/- volume"
#define VYROS_PLAYER_FOOTER_HELP "Space play/pause  +/- volume  Esc quit"
