#!/usr/bin/env bash
# Runs a fuzz campaign on one guest fuzz target:
#   bash fuzz/run.sh TARGET --runs N [more libFuzzer options]
# TARGET names a fuzz/TARGET_target.cpp (loader, numbers, formats, ...);
# `bash fuzz/run.sh --list` prints them one a line. Builds the main build
# (for the guest images) and the fuzz build (build-fuzz/, clang), then
# fuzzes from the checked-in seeds in fuzz/corpus/TARGET, if there are any;
# new inputs go to build-fuzz/corpus/TARGET, findings to
# build-fuzz/findings/TARGET.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
for source in fuzz/*_target.cpp; do
  name=${source#fuzz/}
  targets+=("${name%_target.cpp}")
done
if (($# >= 1)) && [[ $1 == --list ]]; then
  printf '%s\n' "${targets[@]}"
  exit 0
fi
usage() {
  echo "usage: bash fuzz/run.sh TARGET [--runs N] [libFuzzer options]" >&2
  echo "targets (fuzz/TARGET_target.cpp): ${targets[*]}" >&2
  exit 2
}
(($# >= 1)) || usage
target=$1
shift
if [[ $target == */* || ! -f fuzz/${target}_target.cpp ]]; then
  echo "fuzz/run.sh: no target '$target'" >&2
  usage
fi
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
seeds=()  # a new target may have none yet
[[ -d fuzz/corpus/$target ]] && seeds=("fuzz/corpus/$target")
exec "build-fuzz/fuzz_$target" "${runs[@]}" "${dict[@]}" -artifact_prefix="build-fuzz/findings/$target/" \
  -print_final_stats=1 "$@" "build-fuzz/corpus/$target" "${seeds[@]}"
