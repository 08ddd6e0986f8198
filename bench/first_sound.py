#!/usr/bin/env python3
# Time to first sound of vyros-play live, for each file given: SDL's disk
# audio driver writes into a FIFO read here, and its first non-zero byte
# marks the sound. Also the peak RSS and the peak disk use in its $TMPDIR
# meanwhile. Needs a display (DISPLAY, e.g. Xvfb).
#
#   bench/first_sound.py build/tools/play/vyros-play SECONDS FILE...
import os, shutil, subprocess, sys, tempfile, threading, time

def measure(cmd, seconds, env_extra):
    d = tempfile.mkdtemp()
    fifo = os.path.join(d, "audio.fifo")
    os.mkfifo(fifo)
    tmp = os.path.join(d, "tmp"); os.mkdir(tmp)
    env = dict(os.environ, SDL_AUDIODRIVER="disk", SDL_DISKAUDIOFILE=fifo, TMPDIR=tmp, **env_extra)
    first = [None]
    def reader():
        with open(fifo, "rb") as f:
            while True:
                b = f.read(4096)
                if not b: return
                if first[0] is None and any(b):
                    first[0] = time.monotonic()
    t = threading.Thread(target=reader, daemon=True); t.start()
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    peak_rss = peak_disk = 0
    while time.monotonic() - t0 < seconds and p.poll() is None:
        try:
            with open(f"/proc/{p.pid}/status") as s:
                for line in s:
                    if line.startswith("VmHWM:"): peak_rss = max(peak_rss, int(line.split()[1]))
        except OSError: pass
        du = 0
        for root, _, files in os.walk(tmp):
            for n in files:
                try: du += os.lstat(os.path.join(root, n)).st_blocks * 512
                except OSError: pass
        peak_disk = max(peak_disk, du)
        time.sleep(0.02)
    p.terminate(); p.wait()
    shutil.rmtree(d, ignore_errors=True)
    return (first[0] - t0 if first[0] else None), peak_rss, peak_disk

if __name__ == "__main__":
    play = sys.argv[1]; seconds = float(sys.argv[2])
    for f in sys.argv[3:]:
        fs, rss, disk = measure([play, "--live", f], seconds, {})
        print(f"{os.path.basename(f)}: first sound {fs*1000:.0f} ms" if fs else f"{f}: no sound",
              f"peak RSS {rss/1024:.0f} MB, peak disk in TMPDIR {disk/1e6:.1f} MB")
