#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy on every source of a configured build's
# compile database, guest and host, and on our headers they include.
#
#   scripts/tidy.sh [BUILD_DIR]   (default: build; configure it first,
#                                  e.g. with scripts/build.sh)
# Status 0 when nothing was found, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
database=$build/compile_commands.json
[[ -f $database ]] || {
  echo "tidy: no $database; configure the build first (scripts/build.sh)" >&2
  exit 2
}
command -v run-clang-tidy >/dev/null || {
  echo "tidy: run-clang-tidy is missing (scripts/setup.sh installs clang-tidy)" >&2
  exit 2
}

# Guest code is compiled by GCC, with one option clang does not know, and
# the layout sources (cmake/layout_markers.h) to assembly (-S); the database
# clang-tidy reads is the build's without them.
tidy_dir=$build/tidy
mkdir -p "$tidy_dir"
sed -e 's/ -fno-tree-loop-distribute-patterns//g' -e 's/ -S / /g' "$database" \
  >"$tidy_dir/compile_commands.json"

run-clang-tidy -p "$tidy_dir" -j "${TIDY_JOBS:-8}" -quiet -header-filter="^$root/" \
  "^$root/" >"$tidy_dir/findings.txt" 2>"$tidy_dir/log.txt" || status=$?
if grep -q 'error:' "$tidy_dir/findings.txt"; then
  grep -A3 'error:' "$tidy_dir/findings.txt" | head -n 60
  echo "tidy: findings above; all of them in $tidy_dir/findings.txt" >&2
  exit 1
fi
if ((${status:-0})); then
  tail -n 20 "$tidy_dir/log.txt" >&2
  echo "tidy: clang-tidy failed (log: $tidy_dir/log.txt)" >&2
  exit 1
fi
echo "tidy: no findings"
