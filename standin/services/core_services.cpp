// The services every run has.
#include "core_services.h"

#include "clock.h"
#include "console.h"
#include "core/kernel.h"
#include "files.h"
#include "process.h"

namespace vyros {

void add_core_services(Kernel& k) {
  k.add_service(std::make_unique<ProcessService>());
  k.add_service(std::make_unique<ConsoleService>());
  // Files come after the console: they serve read/write/close for their own
  // descriptors and hand 0 to 2 on to the console.
  k.add_service(std::make_unique<FilesService>(k.config().root));
  k.add_service(std::make_unique<ClockService>());
}

}  // namespace vyros
