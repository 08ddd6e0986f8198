#!/usr/bin/env bash
# Builds the CPU emulator the stand-in links: Debian's source package of
# Unicorn, the version of libunicorn-dev on this machine, with our patch
# (third_party/unicorn/, whose README says why), for x86 only, as a static
# library. Built once per version and patch into a cache outside the build
# folders (${XDG_CACHE_HOME:-~/.cache}/vyros/unicorn), which every build
# folder and a fresh clone on this machine share. Prints the install prefix
# (include/, lib/libunicorn.a).
#
# The source comes through apt-get source with a private sources list and
# private state and cache folders: its deb-src lines are made at run time
# from the machine's own deb lines, so the tree names no mirror and the
# system's apt configuration is left as it is. apt checks the files against
# the signed index, dpkg-source against the .dsc's checksums.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
patch_file=$repo/third_party/unicorn/store-fast-path.patch
source_package=unicorn-engine

fail() {
  echo "unicorn.sh: $*" >&2
  exit 1
}

version=$(dpkg-query -W -f='${source:Version}' libunicorn-dev 2>/dev/null) ||
  fail "libunicorn-dev is not installed (scripts/setup.sh installs it); its version is the one built"
key=$(cat "$patch_file" "$0" | sha256sum | cut -c1-16)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/vyros/unicorn
prefix=$cache_root/$version-$key
if [[ -f $prefix/complete ]]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
# One build at a time; whoever waited finds it done.
exec 9>"$cache_root/lock"
flock 9
if [[ -f $prefix/complete ]]; then
  echo "$prefix"
  exit 0
fi

work=$(mktemp -d "$cache_root/work.XXXXXX")
trap 'rm -rf "$work"' EXIT
log=$work/log
# run COMMAND...: its output goes to the log, shown when it fails.
run() {
  if ! "$@" >>"$log" 2>&1; then
    tail -n 30 "$log" >&2
    fail "failed: $*"
  fi
}

# The machine's deb lines as deb-src lines: one-line sources.list entries,
# and deb822 stanzas whose Types include deb.
apt_dir=$work/apt
mkdir -p "$apt_dir/parts" "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial"
shopt -s nullglob
for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f $list ]] && sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"
done >"$apt_dir/sources.list"
for sources in /etc/apt/sources.list.d/*.sources; do
  awk 'BEGIN { RS = ""; ORS = "\n\n" }
       { out = ""; deb = 0
         n = split($0, lines, "\n")
         for (i = 1; i <= n; i++) {
           if (lines[i] ~ /^#/) continue
           if (lines[i] ~ /^Types:/) {
             deb = (lines[i] ~ /[: ]deb( |$)/)
             lines[i] = "Types: deb-src"
           }
           out = out lines[i] "\n"
         }
         if (deb) print out }' "$sources"
done >"$apt_dir/parts/system.sources"
[[ -s $apt_dir/sources.list || -s $apt_dir/parts/system.sources ]] ||
  fail "no deb lines in the machine's apt sources to take the source package from"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State=$apt_dir/state"
  -o "Dir::Cache=$apt_dir/cache"
  # The private folders are not the _apt user's to write.
  -o "APT::Sandbox::User=$(id -un)"
)

echo "unicorn.sh: building Unicorn $version with third_party/unicorn (once; cached in $cache_root)" >&2
run apt-get "${apt_options[@]}" -q update
mkdir "$work/src"
(cd "$work/src" && run apt-get "${apt_options[@]}" -q source "$source_package=$version")
tree=$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$source_package-*")
[[ -n $tree ]] || fail "apt-get source left no unpacked tree"
run patch -d "$tree" -p1 --batch --forward -i "$patch_file"

# With Debian's compiler flags, as its package is built (without debugging
# data: the archive is linked into every test).
cflags="$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS) -g0"
run cmake -S "$tree" -B "$work/build" -DCMAKE_BUILD_TYPE=None -DCMAKE_C_FLAGS="$cflags" \
  -DUNICORN_ARCH=x86 -DBUILD_SHARED_LIBS=OFF -DUNICORN_BUILD_TESTS=OFF \
  -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DCMAKE_INSTALL_PREFIX="$work/install" \
  -DCMAKE_INSTALL_LIBDIR=lib
run cmake --build "$work/build" -j"$(nproc)"
run cmake --install "$work/build"
echo "$version $key" >"$work/install/complete"
rm -rf "$prefix"
mv "$work/install" "$prefix"
echo "$prefix"
