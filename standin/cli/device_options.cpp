#include "cli/device_options.h"

#include <sstream>

namespace vyros::cli {

namespace {

// Writes w and h only once both numbers have passed, so a bad value leaves the earlier size whole.
// Each side must be 1 to 16384.
bool parse_size(const std::string& s, int& w, int& h) {
  size_t x = s.find_first_of("xX");
  uint32_t a, b;
  // The npos test has to come first: npos + 1 wraps to 0, so without it "600" would be taken as
  // both width and height.
  if (x == std::string::npos || !parse_uint(s.substr(0, x), a) || !parse_uint(s.substr(x + 1), b))
    return false;
  if (a == 0 || b == 0 || a > 16384 || b > 16384) return false;
  w = int(a);
  h = int(b);
  return true;
}

// Empty items are dropped: "1.5,,3," gives "1.5" and "3", and an empty string gives no items.
// Spaces are kept as part of an item.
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
  // At 48 kHz both ceilings are the same ten seconds: 10000 ms * 48 frames = 480000. Checking the
  // range before the multiplication also keeps the product from wrapping.
  if (!parse_uint(v, n) || n == 0 || n > (ms ? 10000u : 480000u)) return "bad value " + v;
  // Both buffer options end in this one field, in frames, so the later one on the command line
  // wins.
  o.audio.buffer_frames = ms ? n * (AudioDevice::kRate / 1000) : n;
  return "";
}

// The events of a script that read takes from value (the text itself, or
// the file it names) join those of the options before.
std::string add_events(DeviceOptions& o,
                       std::optional<std::vector<ScriptedEvent>> (*read)(const std::string&,
                                                                         std::string*),
                       const std::string& value) {
  std::string why;
  std::optional<std::vector<ScriptedEvent>> events = read(value, &why);
  // Nothing has been added at this point, so a script that fails to read leaves the earlier events
  // as they were.
  if (!events) return why;
  // Appended in option order and not sorted here: "5:q" followed by a second option with "1:space"
  // leaves the later event in front.
  o.events.insert(o.events.end(), events->begin(), events->end());
  return "";
}

}  // namespace

std::vector<Option> device_options(DeviceOptions& o) {
  auto flag = [](bool& field) {
    return [&field](const std::string&) { return field = true, std::string(); };
  };
  auto text = [](std::string& field) {
    return [&field](const std::string& v) { return field = v, std::string(); };
  };
  return {
      checked_option("--audio-buffer-ms", "N", "audio device buffer of N ms (default 85)",
                     [&o](const std::string& v) { return set_buffer(o, v, true); }),
      checked_option("--audio-buffer-frames", "N", "audio device buffer of N frames (default 4096)",
                     [&o](const std::string& v) { return set_buffer(o, v, false); }),
      checked_option("--no-audio", "", "the audio probe reports no device",
                     [&o](const std::string&) { return o.audio.present = false, std::string(); }),
      checked_option("--audio-init-fails", "", "audio initialisation fails",
                     flag(o.audio.init_fails)),
      checked_option("--wav", "OUT.wav",
                     "write every frame the device took (48 kHz, 16-bit, stereo)",
                     text(o.wav_path)),
      checked_option("--window-size", "WxH", "window content size (default 920x560)",
                     [&o](const std::string& v) {
                       return parse_size(v, o.window.width, o.window.height)
                                  ? ""
                                  : "expected WxH, got " + v;
                     }),
      checked_option("--window-size-fails", "", "the content size query fails",
                     [&o](const std::string&) {
                       o.window.size_query = WindowConfig::SizeQuery::Fails;
                       return std::string();
                     }),
      checked_option("--window-size-zero", "", "the content size query reports 0x0",
                     [&o](const std::string&) {
                       o.window.size_query = WindowConfig::SizeQuery::Zero;
                       return std::string();
                     }),
      checked_option("--png", "OUT.png", "save the last frame presented", text(o.png_path)),
      checked_option("--png-pattern", "PATTERN",
                     "where --png-at frames go; %s becomes the time (out/window-%s.png)",
                     text(o.png_pattern)),
      checked_option("--png-at", "T1,T2",
                     "save the frames shown at these times (needs --png-pattern)",
                     [&o](const std::string& v) {
                       for (const auto& t : split_commas(v)) {
                         if (!parse_event_time(t)) return "bad time " + t;
                         o.png_at.push_back(t);
                       }
                       return std::string();
                     }),
      checked_option("--events", "SCRIPT",
                     "scripted events, e.g. \"1.5:space,3:space,4:+,6:esc\" (see below)",
                     [&o](const std::string& v) { return add_events(o, parse_event_script, v); }),
      checked_option("--events-file", "PATH",
                     "scripted events from a file (same syntax, '#' comments)",
                     [&o](const std::string& v) {
                       o.event_files.push_back(v);
                       return add_events(o, read_event_script, v);
                     }),
      checked_option("--no-auto-close", "",
                     "do not close the window when the device has gone quiet (see below)",
                     [&o](const std::string&) { return o.auto_close = false, std::string(); }),
      checked_option("--font", "PATH", "TrueType font of the window's text (default DejaVu Sans)",
                     text(o.window.font_path)),
      checked_option("--report", "", "print frames played, underruns and frames drawn at the end",
                     flag(o.report)),
  };
}

const char* event_script_help() {
  return "event script: TIME:KEY entries separated by commas; TIME in seconds (1.5) or\n"
         "milliseconds (1500ms); KEY one of space esc q plus minus enter tab backspace\n"
         "comma up down, a single character (+ - = q), a code of two or more digits\n"
         "(0x2102, 27), close (a close event), or the pointer's click(X,Y) (button 1\n"
         "pressed and released; click(X,Y,B) button B), move(X,Y) and wheel(STEPS).\n"
         "An --events-file holds at most 1 MiB.\n"
         "\n"
         "Every headless run ends: once all scripted events are delivered (at once\n"
         "without a script) and the audio device has been silent for 2 s of the kernel's\n"
         "clock, whether it ever played or not, the window gets a close event, as if the\n"
         "user had closed it. The player then quits as on Esc and vyros-run exits with\n"
         "its status, 0; --report says \"closed after 2 s of silence\". A live run ends\n"
         "when the person at the desktop quits or closes the window.\n";
}

std::string device_options_error(const DeviceOptions& o) {
  // An empty pattern contains no "%s" either, so this one search also catches a missing
  // --png-pattern. A pattern without any times is accepted.
  if (!o.png_at.empty() && o.png_pattern.find("%s") == std::string::npos)
    return "--png-at needs --png-pattern with %s where the time goes, e.g. out/window-%s.png";
  return "";
}

}  // namespace vyros::cli
