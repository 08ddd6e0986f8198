#!/usr/bin/env bash
# What live play costs on a desktop without a GPU: `vyros-run --live` plays a
# 60 s track for 8 s, is paused with the Space key for 8 s, and each phase
# prints the CPU time of the process (percent of one core), of the X server
# meanwhile, and the process's wake-ups per second (voluntary context switches
# of all its threads); then its resident memory. It starts its own virtual X
# server and uses SDL's dummy audio driver. Where mpv is installed, mpv plays
# the same WAV in a window of the same size in the same run, measured the same
# way, and the ratios follow. Last, the time from a key press to the paused
# guest's poll that takes it (the key-press latency): a player paused from the
# start, tracing its calls, gets presses of a key it ignores at random moments.
#
#   bench/live_cpu.sh [BUILD_DIR]   (default: build)
#
# RUNS=N gives the median of N runs of each player (0: the latency alone); LIVE_CPU_BUILT=DIR
# measures the build already in DIR as it is (no build step); TRACK_RATE=HZ
# makes the track at that rate (default 48000, the player's own format,
# which it streams as stored; 44100 takes its conversion path); KEYS=N
# presses for the latency (default 20, 0: none).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
runs=${RUNS:-1}
rate=${TRACK_RATE:-48000}
phase_s=8
keys=${KEYS:-20}
size=920x560

if [[ -n ${LIVE_CPU_BUILT-} ]]; then
  build=$(realpath -m "$LIVE_CPU_BUILT")
else
  build=$(realpath -m "${1:-$root/build}")
  cmake --build "$build" -j8 --target vyros-run view_backend_daxo daxo >/dev/null
fi

tmp=$(mktemp -d)
xvfb_pid=""
player_pid=""
cleanup() {
  [[ -n $player_pid ]] && kill "$player_pid" 2>/dev/null && wait "$player_pid" 2>/dev/null
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$tmp"
}
trap cleanup EXIT

# The track: 60 s of a quiet chord, 16-bit stereo, stored at its own rate
# (a build whose daxo has no --keep-format keeps it anyway).
mkdir -p "$tmp/root/audio"
sox -n -r "$rate" -b 16 -c 2 "$tmp/track.wav" synth 60 sine 220 sine 330 vol 0.3
keep=()
"$build/tools/daxo/daxo" encode --help 2>&1 | grep -q -- --keep-format && keep=(--keep-format)
"$build/tools/daxo/daxo" encode "${keep[@]}" "$tmp/track.wav" "$tmp/root/audio/track.daxo" >/dev/null

# A virtual X server on a display number it picks itself.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$tmp/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 300); do
  [[ $(wc -l <"$tmp/display") -gt 0 ]] && break
  sleep 0.1
done
export DISPLAY=":$(head -n1 "$tmp/display")" SDL_AUDIODRIVER=dummy

# One line per thread of a process: "tid cpu_ns voluntary_switches".
threads() {
  local t ns n
  for t in /proc/"$1"/task/*; do
    { read -r ns _ <"$t/schedstat"; } 2>/dev/null || continue
    n=$(awk '/^voluntary_ctxt_switches/ {print $2}' "$t/status" 2>/dev/null) || continue
    echo "${t##*/} $ns ${n:-0}"
  done
}

# What the threads of a process used from the first sample in a file to
# the last: "cpu_ns switches". A thread that ends meanwhile counts up to
# its last sample, one that starts counts from 0.
used() {
  awk '$1 == "sample" { first = (n++ == 0); next }
    { if (first) { c0[$1] = $2; s0[$1] = $3 } c[$1] = $2; s[$1] = $3 }
    END { for (t in c) { dc += c[t] - c0[t]; ds += s[t] - s0[t] } printf "%d %d\n", dc, ds }' "$1"
}

# One phase of phase_s seconds: "cpu% xvfb% wakeups/s" of the process. The
# threads are sampled every 0.25 s, so that one ending in the phase (SDL's
# audio thread, once the device is closed) still counts.
measure() {
  local pid=$1 c s x start end
  : >"$tmp/player.samples" >"$tmp/xvfb.samples"
  start=$EPOCHREALTIME end=$start
  while awk -v a="$start" -v b="$end" -v t="$phase_s" 'BEGIN { exit !(b - a < t) }'; do
    [[ $end != "$start" ]] && sleep 0.25
    { echo sample; threads "$pid"; } >>"$tmp/player.samples"
    { echo sample; threads "$xvfb_pid"; } >>"$tmp/xvfb.samples"
    end=$EPOCHREALTIME
  done
  read -r c s < <(used "$tmp/player.samples")
  read -r x _ < <(used "$tmp/xvfb.samples")
  awk -v c="$c" -v x="$x" -v s="$s" -v t="$(awk -v a="$start" -v b="$end" 'BEGIN { print b - a }')" \
    'BEGIN { printf "%.2f %.2f %.0f\n", c / t / 1e7, x / t / 1e7, s / t }'
}

rss_mb() { awk '/^VmRSS/ {printf "%.0f", $2 / 1024}' /proc/"$1"/status; }

# The first window of a process, once it is shown.
window_of() {
  local w=""
  for _ in $(seq 300); do
    w=$(xdotool search --onlyvisible --pid "$1" 2>/dev/null | head -n1 || true)
    [[ -n $w ]] && break
    sleep 0.1
  done
  echo "$w"
}

# play NAME COMMAND...: plays, pauses, and prints one line of figures:
# "playing% xvfb% wakeups/s paused% xvfb% wakeups/s rss_mb".
play() {
  local name=$1 w playing paused rss
  shift
  "$@" >/dev/null 2>&1 </dev/null &
  player_pid=$!
  w=$(window_of "$player_pid")
  if [[ -z $w ]]; then
    echo "live_cpu: $name showed no window" >&2
    exit 1
  fi
  sleep 1  # past the start-up
  playing=$(measure "$player_pid")
  xdotool windowfocus --sync "$w" key space
  sleep 0.5
  paused=$(measure "$player_pid")
  rss=$(rss_mb "$player_pid")
  kill "$player_pid" 2>/dev/null
  wait "$player_pid" 2>/dev/null || true
  player_pid=""
  echo "$playing $paused $rss"
}

ours() {
  play vyros-run "$build/standin/vyros-run" --live --window-size "$size" --root "$tmp/root" \
    "$build/apps/view_backend_daxo/view_backend_daxo" /audio/track.daxo
}
theirs() {
  play mpv mpv --no-config --really-quiet --ao=null --force-window=immediate \
    --geometry="$size" --keep-open=yes "$tmp/track.wav"
}

# The median of each column over the runs.
median() {
  awk '{ for (i = 1; i <= NF; i++) v[i, NR] = $i } END {
    for (i = 1; i <= NF; i++) {
      n = 0; for (r = 1; r <= NR; r++) a[++n] = v[i, r]
      for (x = 1; x <= n; x++) for (y = x + 1; y <= n; y++) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
      printf "%s%s", (i > 1 ? " " : ""), (n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2)
    }
    print "" }'
}

# The latency of a key press: the time from the start of `xdotool key` to
# the trace line of the poll that delivered the key (a poll giving 1), each
# line stamped as it arrives. Prints "median 90th-percentile" in ms.
key_latency() {
  local w i
  "$build/standin/vyros-run" --live --trace-echo --events 0:space --window-size "$size" \
    --root "$tmp/root" "$build/apps/view_backend_daxo/view_backend_daxo" /audio/track.daxo \
    </dev/null >/dev/null 2> >(while IFS= read -r line; do
      [[ $line == *" gui_poll_event("*") = 1" ]] && echo "$EPOCHREALTIME"
    done >"$tmp/delivered") &
  player_pid=$!
  w=$(window_of "$player_pid")
  [[ -z $w ]] && { echo "live_cpu: vyros-run showed no window" >&2; exit 1; }
  xdotool windowfocus --sync "$w"
  sleep 1
  : >"$tmp/pressed"
  for ((i = 0; i < keys; i++)); do
    sleep "0.$((200 + RANDOM % 300))"
    local t0=$EPOCHREALTIME
    xdotool key a
    echo "$t0 $EPOCHREALTIME" >>"$tmp/pressed"
  done
  sleep 0.5
  kill "$player_pid" 2>/dev/null
  wait "$player_pid" 2>/dev/null || true
  player_pid=""
  # Each press against the first delivery after it (the first delivery of
  # all is the scripted pause).
  awk 'function sort(a, k,  x, y, t) {
      for (x = 1; x <= k; x++) for (y = x + 1; y <= k; y++) if (a[y] < a[x]) { t = a[x]; a[x] = a[y]; a[y] = t }
    }
    NR == FNR { pressed[++n] = $1; took[n] = ($2 - $1) * 1000; next } { delivered[++m] = $1 } END {
    j = 1
    for (i = 1; i <= n; i++) {
      while (j <= m && delivered[j] < pressed[i]) j++
      if (j <= m) lat[++k] = (delivered[j] - pressed[i]) * 1000
    }
    if (k == 0) { print "- - 0 -"; exit }
    sort(lat, k)
    sort(took, n)
    p = int(0.9 * k + 0.5)
    if (p < 1) p = 1
    printf "%.1f %.1f %d %.1f\n", lat[int((k + 1) / 2)], lat[p], k, took[int((n + 1) / 2)]
  }' "$tmp/pressed" "$tmp/delivered"
}

have_mpv=0
command -v mpv >/dev/null && have_mpv=1
: >"$tmp/ours" >"$tmp/mpv"
for _ in $(seq "$runs"); do
  ours >>"$tmp/ours"
  ((have_mpv)) && theirs >>"$tmp/mpv"
done

row() {
  read -r pc px pw qc qx qw rss
  printf "%-10s %9s %8s %9s  %9s %8s %9s  %7s\n" "$1" "$pc %" "$px %" "$pw" "$qc %" "$qx %" "$qw" "$rss MB"
}
if ((runs > 0)); then
  echo "live play of a $rate Hz track, $phase_s s per phase, window $size, median of $runs run(s)"
  printf "%-10s %9s %8s %9s  %9s %8s %9s  %7s\n" "" "playing" "X server" "wake-ups" "paused" "X server" "wake-ups" "RSS"
  median <"$tmp/ours" | row vyros-run
  if ((have_mpv)); then
    median <"$tmp/mpv" | row mpv
    paste -d' ' <(median <"$tmp/ours") <(median <"$tmp/mpv") | awk '{
      printf "%-10s %9s %8s %9s  %9s %8s %9s  %7s\n", "ours/mpv",
        ($8 > 0 ? sprintf("%.2fx", $1 / $8) : "-"), "", "", ($11 > 0 ? sprintf("%.2fx", $4 / $11) : "-"), "", "",
        ($14 > 0 ? sprintf("%.2fx", $7 / $14) : "-") }'
  else
    echo "mpv not installed: no comparison"
  fi
fi
if ((keys > 0)); then
  read -r median p90 n xdotool_ms < <(key_latency)
  echo "key press to the paused guest's poll: median $median ms, 90th percentile $p90 ms" \
    "($n of $keys presses; xdotool itself returns after $xdotool_ms ms)"
fi
echo "goals: playing <= 2 % and <= 1.5x mpv; paused <= 0.5 %; RSS <= 100 MB"
