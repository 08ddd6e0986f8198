#!/usr/bin/env bash
# The main job: sets up, builds what it needs and plays audio files with
# the real view_backend_daxo in the stand-in kernel, through vyros-play:
# live (window, sound, keys) on a desktop, headless on a machine without
# one.
#
#   scripts/play.sh [FILE...] [vyros-play options]   # no file: the bundled track
#
# Files and options in any order, as vyros-play takes them
# (build/tools/play/vyros-play --help); paths are the caller's.
# PLAY_BUILT=DIR plays with the build already in DIR (no set-up, no build).
set -euo pipefail

build=${PLAY_BUILT:-}
if [[ -z $build ]]; then
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  VYROS_SETUP=play bash "$root/scripts/build.sh" vyros-play
  build=$root/build
fi
exec "$build/tools/play/vyros-play" "$@"
