#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Puts the Debian kernel image and the MTD modules that the testbed guest
# needs into a cache folder, once: later runs reuse what is there. The
# kernel package is the one that linux-image-amd64 depends on; it is only
# unpacked into the cache, never installed.
#
#   kernel.sh CACHE_DIR
#
# Leaves CACHE_DIR/vmlinuz, CACHE_DIR/modules/<name>.ko (plain, not
# compressed) and CACHE_DIR/package (name and version of what was unpacked).
# A complete cache is used as it is, without asking apt (which takes seconds);
# remove the folder to follow a newer kernel package.
set -eu

cache=${1:?usage: kernel.sh CACHE_DIR}

# Module paths below lib/modules/<release>/kernel, in the order in which the
# guest loads them (each needs the ones before it).
MODULES="drivers/mtd/mtd lib/bch drivers/mtd/nand/nandcore drivers/mtd/nand/raw/nand
drivers/mtd/nand/raw/nandsim drivers/mtd/devices/mtdram
drivers/mtd/ubi/ubi lib/crc16 lib/zstd/zstd_compress crypto/zstd fs/ubifs/ubifs"

say() { printf 'testbed: %s\n' "$*" >&2; }

cache_complete() {
  [ -s "$cache/vmlinuz" ] && [ -s "$cache/package" ] || return 1
  for m in $MODULES; do
    [ -s "$cache/modules/$(basename "$m").ko" ] || return 1
  done
}

# Which kernel package the meta package points at today. Without package
# lists apt-cache knows nothing; they are fetched once when we may.
resolve_package() {
  pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
        sed -n 's/^ *Depends: *\(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  if [ -z "$pkg" ] && [ "$(id -u)" -eq 0 ]; then
    apt-get update -qq >/dev/null 2>&1 || true
    pkg=$(apt-cache depends linux-image-amd64 2>/dev/null |
          sed -n 's/^ *Depends: *\(linux-image-[0-9][^ ]*\)$/\1/p' | head -n 1)
  fi
  printf '%s' "$pkg"
}

cache_complete && exit 0

pkg=$(resolve_package)
if [ -z "$pkg" ]; then
  say "cannot find the package that linux-image-amd64 depends on (apt-cache depends linux-image-amd64)"
  exit 1
fi
version=$(apt-cache policy "$pkg" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | head -n 1)
wanted="$pkg $version"

say "fetching $wanted into $cache"
work=$(mktemp -d "${TMPDIR:-/tmp}/burnkit-kernel.XXXXXX")
trap 'rm -rf "$work"' EXIT
# apt's download sandbox user may not write into a private temp folder;
# the folder is opened for it so that apt does not fall back with a warning.
chmod 0777 "$work"
(cd "$work" && apt-get download "$pkg" >"$work/download.log" 2>&1) || {
  cat "$work/download.log" >&2
  say "apt-get download $pkg failed"
  exit 1
}
deb=$(ls "$work"/*.deb)

# Unpack only the kernel image and the few modules, not the 400 MB tree.
mkdir "$work/x"
patterns="./boot/vmlinuz-*"
for m in $MODULES; do
  patterns="$patterns ./lib/modules/*/kernel/$m.ko*"
done
# shellcheck disable=SC2086
dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/x" --wildcards $patterns

rm -rf "$cache.new"
mkdir -p "$cache.new/modules"
cp "$work"/x/boot/vmlinuz-* "$cache.new/vmlinuz"
for m in $MODULES; do
  name=$(basename "$m")
  src=$(ls "$work"/x/lib/modules/*/kernel/"$m".ko* | head -n 1)
  case "$src" in
    *.ko) cp "$src" "$cache.new/modules/$name.ko" ;;
    *.ko.xz) xz -dc "$src" >"$cache.new/modules/$name.ko" ;;
    *.ko.gz) gzip -dc "$src" >"$cache.new/modules/$name.ko" ;;
    *) say "unexpected module file $src"; exit 1 ;;
  esac
done
printf '%s\n' "$wanted" >"$cache.new/package"
rm -rf "$cache"
mkdir -p "$(dirname "$cache")"
mv "$cache.new" "$cache"
say "cached $wanted"
