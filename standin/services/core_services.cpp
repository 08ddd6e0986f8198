// The services every run has.
#include "core_services.h"

#include "clock.h"
#include "core/kernel.h"
#include "files.h"
#include "process.h"

namespace vyros {

void add_core_services(Kernel& k) {
  k.add_service(std::make_unique<ProcessService>());
  // Files serve the console too, as descriptors 0 to 2.
  auto files = std::make_unique<FilesService>(k.config().root);
  files->console().set_host_input(k.config().host_stdin);
  k.add_service(std::move(files));
  k.add_service(std::make_unique<ClockService>());
}

}  // namespace vyros
