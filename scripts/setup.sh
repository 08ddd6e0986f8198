#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the main job need.
# Idempotent: packages already present are left alone and apt is not touched.
set -euo pipefail

packages=(
  build-essential cmake
  gcc-multilib g++-multilib     # 32-bit code generation and libgcc for the guest
  libunicorn-dev                # the CPU emulator: its version is built (scripts/unicorn.sh)
  dpkg-dev                      # apt-get source and dpkg-source for that build
  libcapstone-dev               # naming the guest's faulting instruction
  libmimalloc-dev               # vyros-run's allocator (the emulator allocates on every guest store)
  libgtest-dev googletest       # host tests
  libsndfile1-dev               # WAV input and output
  libcli11-dev                  # command lines of vyros-run and daxo
  libsoxr-dev                   # resampling in daxo encode
  nlohmann-json3-dev            # daxo info --json
  libfreetype-dev fonts-dejavu-core   # text in the stand-in's window
  libpng-dev                    # window snapshots
  sox                           # checking the main job's WAV output
  libsdl2-dev                   # live play: desktop window, keyboard, host audio
  xvfb xdotool libx11-dev       # live play tests: virtual X server, key presses, screenshots
  clang libclang-rt-14-dev      # the guest fuzz targets (libFuzzer), fuzz/run.sh
  clang-format clang-tidy       # scripts/format.sh and scripts/tidy.sh
  gdb                           # the gdb server tests drive gdb against vyros-run
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
