// What a run of the devices leaves behind: the WAV file of what the audio
// device took, the PNG pictures of the window, and the report of the
// devices' figures.
#pragma once
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "services/device_settings.h"
#include "services/devices.h"

namespace vyros {

class Kernel;

// Every file the options ask for: the WAV, the PNG and the --png-at
// pictures.
std::vector<std::string> device_output_paths(const DeviceOptions& options);

// The pattern's first %s replaced by the time with its unit:
// "out/window-%s.png" at "1.5" gives "out/window-1.5s.png".
std::string png_path_at(const std::string& pattern, const std::string& time);

// After a run: completes the WAV file, writes the PNG files asked for and,
// with report, the figures. Messages go to log. False when a file could not
// be written.
bool finish_devices(Kernel& kernel, const Devices& devices, const DeviceOptions& options,
                    std::ostream& log);
// The same when the run ended at now_us on the kernel's clock.
bool finish_devices(uint64_t now_us, const Devices& devices, const DeviceOptions& options,
                    std::ostream& log);
void write_device_report(const Devices& devices, std::ostream& out);

}  // namespace vyros
