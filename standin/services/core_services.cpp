// The services every run has.
#include "core_services.h"

#include "core/kernel.h"
#include "file_streams.h"
#include "files.h"
#include "memory_maps.h"
#include "process.h"
#include "services/clock_service.h"

namespace vyros {

void add_core_services(Kernel& k) {
  k.add_service(std::make_unique<ProcessService>());
  // Files serve the console too, as descriptors 0 to 2.
  k.add_service(std::make_unique<FilesService>(k.config().root));
  k.add_service(std::make_unique<ClockService>());
  k.add_service(std::make_unique<MemoryMapService>());
  k.add_service(std::make_unique<FileStreamService>());
}

}  // namespace vyros
