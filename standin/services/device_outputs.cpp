#include "services/device_outputs.h"

#include <functional>
#include <optional>
#include <ostream>

#include "core/kernel.h"
#include "output_file.h"

namespace vyros {

// A time that carries its unit goes in as it stands, so "800ms" is not given a second one; a
// pattern without %s comes back unchanged.
std::string png_path_at(const std::string& pattern, const std::string& time) {
  bool has_unit = time.size() > 2 && time.compare(time.size() - 2, 2, "ms") == 0;
  std::string path = pattern;
  size_t at = path.find("%s");
  if (at != std::string::npos) path.replace(at, 2, time + (has_unit ? "" : "s"));
  return path;
}

std::vector<std::string> device_output_paths(const DeviceOptions& o) {
  std::vector<std::string> paths;
  for (const std::string* p : {&o.wav_path, &o.png_path})
    if (!p->empty()) paths.push_back(*p);
  for (const auto& t : o.png_at) paths.push_back(png_path_at(o.png_pattern, t));
  return paths;
}

namespace {

// render gives nullopt when no frame had been presented by then: the file
// is blank. A rendering failure (no font) counts as a failed write.
bool save_png(const WindowSystem& w, const std::function<std::optional<Image>()>& render,
              const std::string& path, const std::string& program, std::ostream& log) {
  std::string error;
  std::optional<Image> image;
  try {
    image = render();
  } catch (const std::exception& e) {
    log << program << ": " << e.what() << "\n";
    return false;
  }
  // The picture goes to the temporary path first, and commit is reached only when write_png has
  // succeeded.
  OutputFile out(path);
  if (!write_png(image ? *image : Image(w.config().width, w.config().height),
                 out.temp_path().string(), &error) ||
      !out.commit(&error)) {
    log << program << ": " << error << "\n";
    return false;
  }
  if (!image) log << program << ": no frame presented by then; " << path << " is blank\n";
  return true;
}

}  // namespace

bool finish_devices(Kernel& kernel, const Devices& d, const DeviceOptions& o, std::ostream& log) {
  return finish_devices(kernel.clock().now_us(), d, o, log);
}

bool finish_devices(uint64_t now_us, const Devices& d, const DeviceOptions& o, std::ostream& log) {
  bool ok = true;
  if (d.live) d.live->finish(*d.audio);
  d.audio->update(now_us);
  std::string error;
  if (!d.audio->finish_wav(&error)) {
    log << o.program << ": " << error << "\n";
    ok = false;
  }
  const WindowSystem& w = *d.window;
  if (!o.png_path.empty()) {
    auto last = [&w]() -> std::optional<Image> {
      if (!w.frames_presented()) return std::nullopt;
      return w.render_last();
    };
    ok = save_png(w, last, o.png_path, o.program, log) && ok;
  }
  uint64_t end_us = now_us;
  for (const auto& t : o.png_at) {
    uint64_t at = *parse_event_time(t);  // checked when the option was taken
    if (at > end_us) {
      log << o.program << ": --png-at " << t << " is past the end of the run (" << end_us / 1000
          << " ms); " << png_path_at(o.png_pattern, t) << " not written\n";
      ok = false;
      continue;
    }
    std::string path = png_path_at(o.png_pattern, t);
    if (d.pictures && d.pictures->has(at))
      ok = d.pictures->save(at, path, o.program, log) && ok;
    else  // no frame has come since: the picture is the one shown now
      ok = save_png(
               w, [&w, at] { return w.render_at(at); }, path, o.program, log) &&
           ok;
  }
  if (o.report) write_device_report(d, log);
  return ok;
}

void write_device_report(const Devices& d, std::ostream& out) {
  const AudioDevice& a = *d.audio;
  out << "audio: frames accepted " << a.frames_accepted() << ", frames played " << a.frames_played()
      << ", underruns " << a.underruns() << ", still queued " << a.queued_frames() << ", stops "
      << a.stops() << ", silent frames between " << a.silent_frames() << "\n";
  out << "window: frames presented " << d.window->frames_presented();
  if (d.live) {
    RepaintCounts r = d.live->repaints();
    out << ", host repaints " << r.frames + r.desktop << " (" << r.desktop << " for the desktop)";
  }
  out << "\n";
  out << "events: delivered " << d.events->delivered() << ", not delivered " << d.events->pending()
      << (d.events->closed_when_idle() ? ", closed after 2 s of silence" : "") << "\n";
}

}  // namespace vyros
