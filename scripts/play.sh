#!/usr/bin/env bash
# The main job: builds what it needs and plays a track with view_backend_daxo
# in the stand-in kernel, leaving what it played as out/track.wav and the
# last frame of its window as out/window.png.
#
#   scripts/play.sh [TRACK] [vyros-run options, e.g. --real-time]
#   scripts/play.sh --live [TRACK]   # on the desktop: window, sound and keys
#
# Without a track it plays the bundled default track. A .daxo file (in any
# letter case) is played as it is; any other file is converted with
# `daxo encode` (WAV, FLAC, Ogg Vorbis, AIFF, ...). The run uses the virtual
# clock unless --real-time is given; without an --events script the window
# closes by itself once the track has played out. --live (passed on to
# vyros-run like every option) plays in real time until the window is closed
# or q is pressed.
#
# For scripted use: PLAY_OUT=DIR writes into DIR instead of out/, and
# PLAY_BUILT=DIR plays with the build already in DIR (no set-up, no build).
set -euo pipefail

# The track and the folders, named from the caller's folder.
out=${PLAY_OUT:+$(realpath -m "$PLAY_OUT")}
build=${PLAY_BUILT:+$(realpath -m "$PLAY_BUILT")}
input=""
live=()
if [[ ${1-} == --live || ${1-} == --live=* ]]; then
  live=("$1")
  shift
fi
if [[ $# -gt 0 && $1 != -* ]]; then
  if [[ ! -f $1 ]]; then
    echo "play.sh: no such file: $1" >&2
    exit 1
  fi
  input=$(realpath "$1")
  shift
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

out=${out:-out}
if [[ -z $build ]]; then
  build=build
  bash scripts/build.sh view_backend_daxo vyros-run daxo default_track
fi

# The player sees the output folder as its file system root. Nothing of an
# earlier run may pass for this one's result.
track=$out/audio/track.daxo
rm -f "$track" "$out/track.wav" "$out/window.png"
mkdir -p "$out/audio"
daxo=$build/tools/daxo/daxo
shopt -s nocasematch
if [[ -z $input ]]; then
  cp "$build/tracks/default.daxo" "$track"
elif [[ $input == *.daxo ]]; then
  cp "$input" "$track"
else
  "$daxo" encode "$input" "$track" >/dev/null
fi
shopt -u nocasematch
echo "track: $("$daxo" info --summary "$track" | sed 's|^[^:]*: ||')"

status=0
"$build/standin/vyros-run" --root "$out" --wav "$out/track.wav" --png "$out/window.png" --report \
  "${live[@]}" "$@" "$build/apps/view_backend_daxo/view_backend_daxo" /audio/track.daxo || status=$?

if ((status != 0)); then
  echo "play.sh: the run failed (status $status)" >&2
  exit "$status"
fi
out=$(cd "$out" && pwd)
echo
echo "played:  $out/track.wav"
echo "window:  $out/window.png"
if command -v sox >/dev/null; then
  sox "$out/track.wav" -n stat 2>&1 | grep -E 'Length|Maximum amplitude|RMS +amplitude' || true
fi
