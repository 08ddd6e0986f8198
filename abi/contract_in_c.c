// The contract's headers are plain C as well: this file, built as C11 with
// -pedantic and every warning, fails the build when they stop being so.
#include <vyros/abi.h>
#include <vyros/daxo_format.h>

int vyros_contract_in_c(const gui_event* event, const daxo_header* header);

int vyros_contract_in_c(const gui_event* event, const daxo_header* header) {
  gui_rect rect = {0, 0, 1, 1, 0};
  spawn_ex_args spawn = {0, 0, 0, 0, 0, 0, 0};
  return event->type == VYROS_EVENT_KEY && event->key == VYROS_KEY_UP &&
         header->magic == VYROS_DAXO_MAGIC && rect.w == 1 && spawn.argc == 0;
}
