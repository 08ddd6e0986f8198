// The stand-in's devices together: audio device, window system and events,
// on their recorded (headless) back ends or on live ones, and how they are
// added to a kernel. What a run leaves behind is in device_outputs.h.
#pragma once
#include <cstdint>
#include <memory>

#include "services/audio.h"
#include "services/device_settings.h"
#include "services/events.h"
#include "services/live_backends.h"
#include "services/window.h"

namespace vyros {

class Kernel;

struct Devices {
  std::shared_ptr<LiveBackends> live;  // null when headless
  std::shared_ptr<AudioDevice> audio;
  std::shared_ptr<WindowSystem> window;
  std::shared_ptr<EventQueue> events;
  // What the guest's event calls read: the script, or the desktop's events
  // and then the script; a command may lay its own source over it.
  std::shared_ptr<EventSource> source;
};

// Makes the devices, on the live back ends when given (options.live is
// then not looked at: the command line chose them), headless otherwise.
Devices open_devices(const DeviceOptions& options, std::shared_ptr<LiveBackends> live = nullptr);
// Adds the devices' services to a kernel (before load), after the core
// services: the faults asked for wrap the calls of both. Live devices
// switch the kernel's clock to real time, and let its sleeps linger while
// nothing plays (idle_sleep.h). The devices belong to a tree of processes:
// each process of the tree gets their services on the same devices (one
// window, one audio device, one stream of events), and adding them for a
// child changes nothing of the devices. They may serve one tree after
// another.
void add_device_services(Kernel& kernel, const Devices& devices, const DeviceOptions& options);
// A tree starts on the devices at now_us: the automatic close may come
// once more, after silence counted from then.
void start_device_tree(const Devices& devices, uint64_t now_us);
// The tree the devices served has ended at now_us: its window is gone
// and its audio device released (what it queued plays out), as for the
// next tree, which sees them anew; the WAV, the pictures and the
// figures go on.
void end_device_process(const Devices& devices, uint64_t now_us);
// Both for a single process on headless devices: opens them and adds
// their services.
Devices add_device_services(Kernel& kernel, const DeviceOptions& options);

}  // namespace vyros
