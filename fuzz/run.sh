#!/usr/bin/env bash
# Runs a fuzz campaign on one guest fuzz target:
#   bash fuzz/run.sh TARGET --runs N [more libFuzzer options]
# TARGET is loader, numbers or formats. Builds the main build (for the guest
# images) and the fuzz build (build-fuzz/, clang), then fuzzes from the
# checked-in seeds in fuzz/corpus/TARGET; new inputs go to
# build-fuzz/corpus/TARGET, findings to build-fuzz/findings/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
if (($# < 1)); then
  echo "usage: bash fuzz/run.sh loader|numbers|formats [--runs N] [libFuzzer options]" >&2
  exit 2
fi
target=$1
shift
case $target in loader | numbers | formats) ;; *) echo "fuzz/run.sh: no target '$target'" >&2; exit 2 ;; esac
runs=()
if (($# >= 2)) && [[ $1 == --runs ]]; then
  runs=(-runs="$2")
  shift 2
fi

bash scripts/build.sh >/dev/null
cmake -S fuzz -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DGUEST_BUILD="$PWD/build" >/dev/null
cmake --build build-fuzz -j"$(nproc)" --target "fuzz_$target" >/dev/null

mkdir -p "build-fuzz/corpus/$target" "build-fuzz/findings/$target"
dict=()
[[ -f fuzz/$target.dict ]] && dict=(-dict="fuzz/$target.dict")
exec "build-fuzz/fuzz_$target" "${runs[@]}" "${dict[@]}" -artifact_prefix="build-fuzz/findings/$target/" \
  -print_final_stats=1 "$@" "build-fuzz/corpus/$target" "fuzz/corpus/$target"
