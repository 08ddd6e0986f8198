#!/usr/bin/env bash
# Installs what is missing, then configures and builds in build/: everything,
# or only the targets given. The tools' output goes to build/build.log; the
# terminal gets one line per step, every warning line of the tools, and on
# failure the log's path and its last lines.
#
#   scripts/build.sh [TARGET...]
#
# VYROS_SETUP=play installs only what building and playing need.
set -euo pipefail
cd "$(dirname "$0")/.."
mkdir -p build
log=build/build.log
: >"$log"

# step DESCRIPTION COMMAND...
step() {
  local what=$1
  shift
  echo "build: $what"
  local start
  start=$(($(wc -l <"$log") + 1))
  if ! "$@" >>"$log" 2>&1; then
    echo "build: failed while $what; the whole log is $PWD/$log, its end:" >&2
    tail -n 25 "$log" | sed 's/^/  | /' >&2
    exit 1
  fi
  show_warnings "$start"
}

# Each warning line the step's tools wrote (compiler, linker, CMake), once.
show_warnings() {
  local warnings
  warnings=$(tail -n "+$1" "$log" | grep -E 'warning:|CMake Warning' | sort -u || true)
  if [[ -n $warnings ]]; then
    echo "build: warnings (the whole log is $PWD/$log):" >&2
    sed 's/^/  | /' <<<"$warnings" >&2
  fi
}

targets=()
for t in "$@"; do targets+=(--target "$t"); done

step "checking Debian packages (scripts/setup.sh)" bash scripts/setup.sh "${VYROS_SETUP:-all}"
step "configuring build/" cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
step "compiling ${*:-everything}" cmake --build build -j"$(nproc)" "${targets[@]}"
