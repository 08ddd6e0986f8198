#!/usr/bin/env bash
# Installs the Debian packages that are missing:
#
#   scripts/setup.sh play   what building and playing need (scripts/play.sh)
#   scripts/setup.sh        that and what the tests, CI and the developer
#                           tools need (scripts/test.sh)
#
# Idempotent: packages already present are left alone and apt is not touched.
set -euo pipefail

# Building and playing.
play_packages=(
  build-essential cmake
  gcc-multilib g++-multilib     # 32-bit code generation and libgcc for the guest
  libunicorn-dev                # the CPU emulator: its version is built (scripts/unicorn.sh)
  dpkg-dev                      # apt-get source and dpkg-source for that build
  libcapstone-dev               # naming the guest's faulting instruction
  libmimalloc-dev               # vyros-run's allocator (the emulator allocates on every guest store)
  libsndfile1-dev               # WAV input and output
  libcli11-dev                  # command lines of vyros-run and daxo
  libsoxr-dev                   # resampling in daxo encode
  nlohmann-json3-dev            # daxo info --json, vyros-run --describe --json
  libfreetype-dev fonts-dejavu-core   # text in the stand-in's window
  libpng-dev                    # window snapshots
  libsdl2-dev                   # live play: desktop window, keyboard, host audio
  help2man                      # the manual pages, made from --help
)

# The tests, CI and the developer tools.
test_packages=(
  libgtest-dev googletest       # host tests
  sox                           # checking the main job's WAV output
  xvfb xdotool libx11-dev       # live play tests: virtual X server, key presses, screenshots
  clang libclang-rt-14-dev      # the guest fuzz targets (libFuzzer), fuzz/run.sh; the SDK with clang
  clang-format clang-tidy       # scripts/format.sh and scripts/tidy.sh
  desktop-file-utils libxml2-utils shared-mime-info   # checking the desktop entry and MIME type
  gdb                           # the gdb server tests drive gdb against vyros-run
)

case ${1:-all} in
  play) packages=("${play_packages[@]}") ;;
  all) packages=("${play_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [play]" >&2
    exit 2
    ;;
esac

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
