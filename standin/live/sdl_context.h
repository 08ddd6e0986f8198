// SDL's video and (when asked for) audio subsystems, shut down when the
// last live back end that uses them is gone.
#pragma once
#include <memory>

namespace vyros {

class SdlContext {
 public:
  // Starts video, and audio with with_audio; throws DeviceUnavailable with
  // one line naming what is missing (display or audio device).
  static std::shared_ptr<SdlContext> start(bool with_audio = true);
  // Starts audio after all; throws DeviceUnavailable as start does.
  void start_audio();
  ~SdlContext();
  SdlContext(const SdlContext&) = delete;
  SdlContext& operator=(const SdlContext&) = delete;

 private:
  SdlContext() = default;
};

// Silences standard error while it lives: the host's sound and display
// libraries report their probing there, and a run that cannot go live
// says why in one line of its own.
class QuietStderr {
 public:
  QuietStderr();
  ~QuietStderr();
  QuietStderr(const QuietStderr&) = delete;
  QuietStderr& operator=(const QuietStderr&) = delete;

 private:
  int saved_ = -1;
};

}  // namespace vyros
