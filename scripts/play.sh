#!/usr/bin/env bash
# The main job: sets up, builds, and plays a track with view_backend_daxo in
# the stand-in kernel, leaving what it played as out/track.wav and the last
# frame of its window as out/window.png.
#
#   scripts/play.sh [TRACK.wav|TRACK.daxo] [vyros-run options, e.g. --real-time]
#   scripts/play.sh --live [TRACK]   # on the desktop: window, sound and keys
#
# Without a track it plays the bundled default track. A WAV file is first
# converted with `daxo encode`. The run uses the virtual clock unless
# --real-time is given; without an --events script the window closes by
# itself once the track has played out. --live (passed on to vyros-run like
# every option) plays in real time until the window is closed or q is pressed.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# The track is the first argument naming a .wav or .daxo file; everything
# else goes to vyros-run.
input=""
run_options=()
for arg in "$@"; do
  if [[ -z $input && $arg != -* && $arg =~ \.(wav|WAV|daxo)$ ]]; then
    input=$arg
  else
    run_options+=("$arg")
  fi
done
if [[ -n $input && ! -f $input ]]; then
  echo "play.sh: no such file: $input" >&2
  exit 1
fi

bash scripts/build.sh

# The player sees the folder out/ as its file system root.
mkdir -p out/audio
default_track=build/tracks/default.daxo
if [[ ! -f $default_track ]]; then
  build/tools/tracks/make_default_track "$default_track"
fi

case "$input" in
  "")
    cp "$default_track" out/audio/track.daxo ;;
  *.wav|*.WAV)
    build/tools/daxo/daxo encode --raw "$input" out/audio/track.daxo ;;
  *)
    cp "$input" out/audio/track.daxo ;;
esac
build/tools/daxo/daxo info out/audio/track.daxo || true

status=0
build/standin/vyros-run --root out --wav out/track.wav --png out/window.png --report \
  "${run_options[@]}" build/apps/view_backend_daxo/view_backend_daxo /audio/track.daxo ||
  status=$?

echo
echo "played:  $root/out/track.wav"
echo "window:  $root/out/window.png"
if command -v sox >/dev/null; then
  sox out/track.wav -n stat 2>&1 | grep -E 'Length|Maximum amplitude|RMS +amplitude' || true
fi
exit "$status"
