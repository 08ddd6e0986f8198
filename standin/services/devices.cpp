#include "services/devices.h"

#include <cstdio>
#include <iostream>
#include <sstream>

#include "core/kernel.h"
#include "live/key_map.h"
#include "live/live_devices.h"
#include "output_file.h"

namespace vyros {

namespace {

std::shared_ptr<LiveDevices> open_live_devices(const DeviceOptions& o) {
  if (o.live == LiveMode::Off) return nullptr;
  try {
    return std::make_shared<LiveDevices>(o.window, o.scale, o.audio.buffer_frames);
  } catch (const DeviceUnavailable& e) {
    if (o.live == LiveMode::On) throw;
    std::cerr << "vyros-run: " << e.what() << "; running headless\n";
    return nullptr;
  }
}

}  // namespace

Devices add_device_services(Kernel& kernel, const DeviceOptions& options) {
  Devices d;
  d.live = open_live_devices(options);
  // Live play keeps the pace of the host's clock.
  if (d.live) kernel.clock() = Clock(true);
  d.audio = std::make_shared<AudioDevice>(options.audio, d.live ? d.live->take_audio() : nullptr);
  d.window = std::make_shared<WindowSystem>(options.window, d.live ? d.live->take_window() : nullptr);
  d.events = std::make_shared<EventQueue>(options.events);
  // Live, the person at the desktop closes the window.
  if (options.auto_close && !d.live) d.events->set_auto_close(d.audio);
  if (!options.wav_path.empty()) d.audio->record_wav(options.wav_path);
  for (const auto& t : options.png_at) d.window->keep_picture_at(*parse_event_time(t));
  std::shared_ptr<EventSource> events = d.events;
  if (d.live) events = d.live->events(d.events, d.audio, d.window);
  kernel.add_service(std::make_unique<AudioService>(d.audio));
  kernel.add_service(std::make_unique<WindowService>(d.window));
  kernel.add_service(std::make_unique<EventService>(events, d.window));
  add_faults(kernel, options.faults);
  return d;
}

namespace {

bool parse_uint(const std::string& s, uint32_t& out) {
  if (s.empty() || s.size() > 9 || s.find_first_not_of("0123456789") != std::string::npos)
    return false;
  out = static_cast<uint32_t>(std::stoul(s));
  return true;
}

bool parse_size(const std::string& s, int& w, int& h) {
  size_t x = s.find_first_of("xX");
  uint32_t a, b;
  if (x == std::string::npos || !parse_uint(s.substr(0, x), a) || !parse_uint(s.substr(x + 1), b))
    return false;
  if (a == 0 || b == 0 || a > 16384 || b > 16384) return false;
  w = int(a);
  h = int(b);
  return true;
}

std::vector<std::string> split_commas(const std::string& s) {
  std::vector<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, ','))
    if (!item.empty()) out.push_back(item);
  return out;
}

std::string set_buffer(DeviceOptions& o, const std::string& v, bool ms) {
  uint32_t n = 0;
  if (!parse_uint(v, n) || n == 0 || n > (ms ? 10000u : 480000u)) return "bad value " + v;
  o.audio.buffer_frames = ms ? n * (AudioDevice::kRate / 1000) : n;
  return "";
}

std::string add_events(DeviceOptions& o, const std::optional<std::vector<ScriptedEvent>>& events,
                       const std::string& why) {
  if (!events) return why;
  o.events.insert(o.events.end(), events->begin(), events->end());
  return "";
}

std::string set_live(DeviceOptions& o, const std::string& v) {
  if (v.empty()) return o.live = LiveMode::On, "";
  if (v == "auto") return o.live = LiveMode::Auto, "";
  return "expected --live or --live=auto, got " + v;
}

}  // namespace

const std::vector<DeviceOption>& device_options() {
  static const std::vector<DeviceOption> options = {
      {"--live", "", "play on the desktop: window, keys, sound, real time (--live=auto: or headless)",
       set_live},
      {"--headless", "", "no window and no sound: the recorded devices (the default)",
       [](DeviceOptions& o, const std::string&) { return o.live = LiveMode::Off, std::string(); }},
      {"--scale", "N", "live window pixels per content pixel, 1 to 8 (default 1)",
       [](DeviceOptions& o, const std::string& v) {
         uint32_t n = 0;
         if (!parse_uint(v, n) || n < 1 || n > 8) return "expected 1 to 8, got " + v;
         return o.scale = int(n), std::string();
       }},
      {"--audio-buffer-ms", "N", "audio device buffer of N ms (default 85)",
       [](DeviceOptions& o, const std::string& v) { return set_buffer(o, v, true); }},
      {"--audio-buffer-frames", "N", "audio device buffer of N frames (default 4096)",
       [](DeviceOptions& o, const std::string& v) { return set_buffer(o, v, false); }},
      {"--no-audio", "", "the audio probe reports no device",
       [](DeviceOptions& o, const std::string&) { return o.audio.present = false, std::string(); }},
      {"--audio-init-fails", "", "audio initialisation fails",
       [](DeviceOptions& o, const std::string&) { return o.audio.init_fails = true, std::string(); }},
      {"--wav", "OUT.wav", "write every frame the device took (48 kHz, 16-bit, stereo)",
       [](DeviceOptions& o, const std::string& v) { return o.wav_path = v, std::string(); }},
      {"--window-size", "WxH", "window content size (default 920x560)",
       [](DeviceOptions& o, const std::string& v) {
         return parse_size(v, o.window.width, o.window.height) ? "" : "expected WxH, got " + v;
       }},
      {"--window-size-fails", "", "the content size query fails",
       [](DeviceOptions& o, const std::string&) {
         return o.window.size_query = WindowConfig::SizeQuery::Fails, std::string();
       }},
      {"--window-size-zero", "", "the content size query reports 0x0",
       [](DeviceOptions& o, const std::string&) {
         return o.window.size_query = WindowConfig::SizeQuery::Zero, std::string();
       }},
      {"--png", "OUT.png", "save the last frame presented",
       [](DeviceOptions& o, const std::string& v) { return o.png_path = v, std::string(); }},
      {"--png-pattern", "PATTERN", "where --png-at frames go; %s becomes the time (out/window-%s.png)",
       [](DeviceOptions& o, const std::string& v) { return o.png_pattern = v, std::string(); }},
      {"--png-at", "T1,T2", "save the frames shown at these times (needs --png-pattern)",
       [](DeviceOptions& o, const std::string& v) {
         for (const auto& t : split_commas(v)) {
           if (!parse_event_time(t)) return "bad time " + t;
           o.png_at.push_back(t);
         }
         return std::string();
       }},
      {"--events", "SPEC", "scripted events, e.g. \"1.5:space,3:space,4:+,6:esc\" (see below)",
       [](DeviceOptions& o, const std::string& v) {
         std::string why;
         auto events = parse_event_script(v, &why);
         return add_events(o, events, why);
       }},
      {"--events-file", "PATH", "scripted events from a file (same syntax, '#' comments)",
       [](DeviceOptions& o, const std::string& v) {
         std::string why;
         auto events = read_event_script(v, &why);
         return add_events(o, events, why);
       }},
      {"--no-auto-close", "", "do not close the window when the device has gone quiet (see below)",
       [](DeviceOptions& o, const std::string&) { return o.auto_close = false, std::string(); }},
      {"--font", "PATH", "TrueType font of the window's text (default DejaVu Sans)",
       [](DeviceOptions& o, const std::string& v) { return o.window.font_path = v, std::string(); }},
      {"--report", "", "print frames played, underruns and frames drawn at the end",
       [](DeviceOptions& o, const std::string&) { return o.report = true, std::string(); }},
  };
  static const std::vector<DeviceOption> with_faults = [] {
    std::vector<DeviceOption> all = options;
    for (const FaultOption& f : fault_options())
      all.push_back({f.name, f.value_name, f.help, [apply = f.apply](DeviceOptions& o, const std::string& v) {
                       return apply(o.faults, v);
                     }});
    return all;
  }();
  return with_faults;
}

const char* event_script_help() {
  static const std::string text =
      std::string("event script: TIME:KEY entries separated by commas; TIME in seconds (1.5) or\n"
                  "milliseconds (1500ms); KEY one of space esc q plus minus enter tab backspace\n"
                  "comma volup voldown, a single character (+ - = q), a code of two or more digits\n"
                  "(0x2102, 27), or close (a close event). An --events-file holds at most 1 MiB.\n"
                  "\n"
                  "Every headless run ends: once all scripted events are delivered (at once\n"
                  "without a script) and the audio device has been silent for 2 s of the kernel's\n"
                  "clock, whether it ever played or not, the window gets a close event, as if the\n"
                  "user had closed it. The player then quits as on Esc and vyros-run exits with\n"
                  "its status, 0; --report says \"closed after 2 s of silence\". A live run ends\n"
                  "when the person at the desktop quits or closes the window.\n\n") +
      key_map_help();
  return text.c_str();
}

std::string device_options_error(const DeviceOptions& o) {
  if (!o.png_at.empty() && o.png_pattern.find("%s") == std::string::npos)
    return "--png-at needs --png-pattern with %s where the time goes, e.g. out/window-%s.png";
  return "";
}

std::string png_path_at(const std::string& pattern, const std::string& time) {
  bool has_unit = time.size() > 2 && time.compare(time.size() - 2, 2, "ms") == 0;
  std::string path = pattern;
  size_t at = path.find("%s");
  if (at != std::string::npos) path.replace(at, 2, time + (has_unit ? "" : "s"));
  return path;
}

namespace {

// render gives nullopt when no frame had been presented by then: the file
// is blank. A rendering failure (no font) counts as a failed write.
bool save_png(const WindowSystem& w, const std::function<std::optional<Image>()>& render,
              const std::string& path, std::ostream& log) {
  std::string error;
  std::optional<Image> image;
  try {
    image = render();
  } catch (const std::exception& e) {
    log << "vyros-run: " << e.what() << "\n";
    return false;
  }
  OutputFile out(path);
  if (!write_png(image ? *image : Image(w.config().width, w.config().height),
                 out.temp_path().string(), &error) ||
      !out.commit(&error)) {
    log << "vyros-run: " << error << "\n";
    return false;
  }
  if (!image) log << "vyros-run: no frame presented by then; " << path << " is blank\n";
  return true;
}

}  // namespace

bool finish_devices(Kernel& kernel, const Devices& d, const DeviceOptions& o, std::ostream& log) {
  bool ok = true;
  if (d.live) d.live->finish(*d.audio);
  d.audio->update(kernel.clock().now_us());
  std::string error;
  if (!d.audio->finish_wav(&error)) {
    log << "vyros-run: " << error << "\n";
    ok = false;
  }
  const WindowSystem& w = *d.window;
  if (!o.png_path.empty()) {
    auto last = [&w]() -> std::optional<Image> {
      if (!w.frames_presented()) return std::nullopt;
      return w.render_last();
    };
    ok = save_png(w, last, o.png_path, log) && ok;
  }
  uint64_t end_us = kernel.clock().now_us();
  for (const auto& t : o.png_at) {
    uint64_t at = *parse_event_time(t);  // checked when the option was taken
    if (at > end_us) {
      log << "vyros-run: --png-at " << t << " is past the end of the run (" << end_us / 1000
          << " ms); " << png_path_at(o.png_pattern, t) << " not written\n";
      ok = false;
      continue;
    }
    ok = save_png(w, [&w, at] { return w.render_at(at); }, png_path_at(o.png_pattern, t), log) && ok;
  }
  if (o.report) write_device_report(d, log);
  return ok;
}

void write_device_report(const Devices& d, std::ostream& out) {
  const AudioDevice& a = *d.audio;
  out << "audio: frames accepted " << a.frames_accepted() << ", frames played "
      << a.frames_played() << ", underruns " << a.underruns() << ", still queued "
      << a.queued_frames() << ", stops " << a.stops() << "\n";
  out << "window: frames presented " << d.window->frames_presented() << "\n";
  out << "events: delivered " << d.events->delivered() << ", not delivered "
      << d.events->pending() << (d.events->closed_when_idle() ? ", closed after 2 s of silence" : "")
      << "\n";
}

}  // namespace vyros
