#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Packs the guest's whole root file system into one initramfs archive:
# busybox-static with its applets, the MTD modules, the given programs with
# the shared libraries that ldd names (each at its own path, so the guest's
# loader finds them where the host's does), the guest scripts and a folder
# of scenario data.
#
#   initramfs.sh OUT.cpio KERNEL_CACHE DATA_DIR PROGRAM[=GUEST_PATH]...
#
# DATA_DIR becomes /testbed in the guest; the guest scripts go to
# /testbed/lib (see testbed/guest). Programs keep their host path unless a
# guest path is given.
set -eu

out=${1:?usage: initramfs.sh OUT KERNEL_CACHE DATA_DIR PROGRAM...}
cache=${2:?missing kernel cache}
data=${3:?missing data folder}
shift 3
here=$(cd "$(dirname "$0")/.." && pwd)

root=$(mktemp -d "${TMPDIR:-/tmp}/burnkit-initramfs.XXXXXX")
trap 'rm -rf "$root"' EXIT

mkdir -p "$root/bin" "$root/sbin" "$root/usr/bin" "$root/usr/sbin" \
  "$root/proc" "$root/sys" "$root/dev" "$root/tmp" "$root/run" "$root/etc" \
  "$root/lib/modules"

cp /bin/busybox "$root/bin/busybox"
busybox --list-full | while read -r applet; do
  [ -e "$root/$applet" ] || ln -s /bin/busybox "$root/$applet"
done

cp "$cache"/modules/*.ko "$root/lib/modules/"

copy_with_libs() {
  src=$1 dst=$2
  mkdir -p "$root$(dirname "$dst")"
  cp -L "$src" "$root$dst"
  # "name => /path (addr)" or "/path (addr)" for the loader itself.
  ldd "$src" 2>/dev/null | sed -n 's/.*=> \(\/[^ ]*\).*/\1/p; s/^[[:space:]]*\(\/[^ ]*\) (.*/\1/p' |
  while read -r lib; do
    [ -e "$root$lib" ] && continue
    mkdir -p "$root$(dirname "$lib")"
    cp -L "$lib" "$root$lib"
  done
}

for prog in "$@"; do
  case "$prog" in
    *=*) src=${prog%%=*} dst=${prog#*=} ;;
    *) src=$prog dst=$prog ;;
  esac
  [ -x "$src" ] || { echo "testbed: program not found: $src" >&2; exit 1; }
  copy_with_libs "$src" "$dst"
done

cp -R "$data" "$root/testbed"
mkdir -p "$root/testbed/lib"
cp "$here"/guest/*.sh "$root/testbed/lib/"
cp "$here/guest/init" "$root/init"
chmod 0755 "$root/init"

(cd "$root" && find . -mindepth 1 | LC_ALL=C sort | cpio -o -H newc --quiet) >"$out.tmp"
mv "$out.tmp" "$out"
