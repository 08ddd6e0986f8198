#!/usr/bin/env bash
# Checks or applies the layout of .clang-format to our C++ sources: every
# tracked .cpp and .h file, or the files given.
#
#   scripts/format.sh --check [FILE...]   lists the files that differ; status 1 if any
#   scripts/format.sh --fix [FILE...]     rewrites them in place
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: scripts/format.sh --check|--fix [FILE...]" >&2
  exit 2
}
(($# >= 1)) || usage
mode=$1
shift
[[ $mode == --check || $mode == --fix ]] || usage

# The layout is that of this version; another one may lay out differently.
clang_format=clang-format-14
command -v "$clang_format" >/dev/null || {
  echo "format: $clang_format is missing (scripts/setup.sh installs it)" >&2
  exit 2
}

if (($#)); then
  files=("$@")
else
  mapfile -t files < <(git ls-files '*.cpp' '*.h')
fi

if [[ $mode == --fix ]]; then
  "$clang_format" -i "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$clang_format" --dry-run --Werror "$f" 2>/dev/null || differ+=("$f")
done
if ((${#differ[@]})); then
  printf '%s\n' "${differ[@]}"
  echo "format: ${#differ[@]} of ${#files[@]} files differ from .clang-format (scripts/format.sh --fix rewrites them)" >&2
  exit 1
fi
echo "format: all ${#files[@]} files follow .clang-format"
