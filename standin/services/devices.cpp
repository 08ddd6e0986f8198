#include "services/devices.h"

#include "core/kernel.h"
#include "services/idle_sleep.h"
#include "services/window_access.h"

namespace vyros {

Devices open_devices(const DeviceOptions& options, std::shared_ptr<LiveBackends> live) {
  Devices d;
  d.live = std::move(live);
  d.audio = std::make_shared<AudioDevice>(options.audio, d.live ? d.live->take_audio() : nullptr);
  d.window =
      std::make_shared<WindowSystem>(options.window, d.live ? d.live->take_window() : nullptr);
  d.events = std::make_shared<EventQueue>(options.events);
  // Live, the person at the desktop closes the window.
  if (options.auto_close && !d.live) d.events->set_auto_close(d.audio);
  if (!options.wav_path.empty()) d.audio->record_wav(options.wav_path, options.max_output_bytes);
  for (const auto& t : options.png_at) d.window->keep_picture_at(*parse_event_time(t));
  d.source = d.events;
  if (d.live) d.source = d.live->events(d.events, d.audio);
  return d;
}

void add_device_services(Kernel& kernel, const Devices& d, const DeviceOptions& options) {
  // Live play keeps the pace of the host's clock.
  if (d.live && !kernel.clock().real_time()) kernel.clock() = Clock(true);
  kernel.add_service(std::make_unique<AudioService>(d.audio));
  kernel.add_service(std::make_unique<WindowService>(d.window));
  kernel.add_service(std::make_unique<EventService>(d.source, d.window));
  add_window_access(kernel, d.window);
  if (d.live) add_idle_sleep(kernel, d.audio, d.source);
  add_faults(kernel, options.faults);
}

void start_device_tree(const Devices& d, uint64_t now_us) { d.events->restart_auto_close(now_us); }

void end_device_process(const Devices& d, uint64_t now_us) {
  d.audio->close(now_us);
  d.window->close();
}

Devices add_device_services(Kernel& kernel, const DeviceOptions& options) {
  Devices d = open_devices(options);
  add_device_services(kernel, d, options);
  return d;
}

}  // namespace vyros
