// tone: plays one second of a 440 Hz sine through the audio device, with
// the audio calls made directly (they have no wrappers), as <vyros/abi.h>
// numbers them.
//
//   vyros-run --wav tone.wav tone       # headless: the device into a WAV
//
// The device plays 48000 Hz frames of two 16-bit samples (left, right). A
// write takes at most 4096 bytes of whole frames, all or nothing: when the
// device's queue has no room it refuses with -EAGAIN, and the program
// waits a little and offers the same frames again.
#include <stdint.h>
#include <stdio.h>
#include <unistd.h>
#include <vyros/syscall.h>

#define TONE_HZ 440.0
#define AMPLITUDE 16000.0  // about half of full scale
#define FRAMES_PER_WRITE (VYROS_AUDIO_WRITE_MAX_BYTES / VYROS_AUDIO_FRAME_BYTES)

// cos and sin of a small angle by their series; the runtime has no libm,
// and the program needs them once.
static double small_cos(double x) { return 1 - x * x / 2 + x * x * x * x / 24 - x * x * x * x * x * x / 720; }
static double small_sin(double x) { return x - x * x * x / 6 + x * x * x * x * x / 120; }

static int16_t to_sample(double v) { return (int16_t)(v >= 0 ? (int)(v + 0.5) : -(int)(-v + 0.5)); }

// Writes one block of frames, waiting while the device is full.
static int write_block(const int16_t* frames, uint32_t count) {
  for (;;) {
    int32_t r = vyros_syscall3(SYS_audio_write, VYROS_ARG(frames), count * VYROS_AUDIO_FRAME_BYTES, 0);
    if (r != -VYROS_EAGAIN) return r;
    usleep(5000);
  }
}

int main(void) {
  if (vyros_syscall0(SYS_audio_probe) != 0 || vyros_syscall0(SYS_audio_init) != 0) {
    fprintf(stderr, "tone: no audio device\n");
    return 1;
  }
  // sin(n w) by the rotation sin((n+1) w) = 2 cos(w) sin(n w) - sin((n-1) w).
  const double w = 2 * 3.14159265358979323846 * TONE_HZ / VYROS_AUDIO_RATE;
  const double two_cos = 2 * small_cos(w);
  double before = -small_sin(w), now = 0;
  int16_t block[FRAMES_PER_WRITE * 2];
  for (uint32_t done = 0; done < VYROS_AUDIO_RATE;) {
    uint32_t count = VYROS_AUDIO_RATE - done < FRAMES_PER_WRITE ? VYROS_AUDIO_RATE - done : FRAMES_PER_WRITE;
    for (uint32_t i = 0; i < count; ++i) {
      block[2 * i] = block[2 * i + 1] = to_sample(AMPLITUDE * now);
      double next = two_cos * now - before;
      before = now;
      now = next;
    }
    if (write_block(block, count) < 0) {
      fprintf(stderr, "tone: the device refused a write\n");
      return 1;
    }
    done += count;
  }
  usleep(200000);  // let the queue play out before the device stops
  vyros_syscall0(SYS_audio_stop);
  printf("tone: played %d frames of %d Hz\n", VYROS_AUDIO_RATE, (int)TONE_HZ);
  return 0;
}
