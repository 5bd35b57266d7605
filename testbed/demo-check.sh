#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The testbed's check of its own demo (testbed/demo.sh): README's example
# image installs on the demo's chips and passes; a run that burnkit
# refuses fails the demo, with no block shown as read back; an image the
# chips cannot take is refused before the guest boots, saying which chips
# it would need.
#
#   testbed/demo-check.sh [BUILD_DIR]
#
# TESTBED_CACHE as for testbed/demo.sh.
set -u
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build}" && pwd)
mkrom=$build/tools/mkrom/mkrom
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
fail() {
  echo "FAIL demo-check: $*"
  status=1
}

# README's example: LZMA kernel on NAND mtd1, scrambled root file system on
# NAND mtd2, a plain boot loader on NOR mtd0.
head -c 300000 /dev/urandom >"$work/zImage"
yes 'root file system' | head -c 500000 >"$work/rootfs.img"
head -c 70000 /dev/urandom >"$work/u-boot.bin"
"$mkrom" -q -o "$work/firmware.rom" --dev-name board --rom-version 1.2 \
  --block "file=$work/zImage,type=nand-raw,id=1,name=kernel,cypher=cypher1" \
  --block "file=$work/rootfs.img,type=nand-raw,id=2,name=rootfs,cypher=cypher3" \
  --block "file=$work/u-boot.bin,type=nor-raw,id=0,name=boot" || exit 1

demo() { BUILD_DIR=$build "$here/demo.sh" "$@" >"$work/out" 2>&1; }

if ! demo "$work/firmware.rom"; then
  fail "README's example image does not pass the demo"
  cat "$work/out"
fi
[ "$(grep -c 'read back: matches$' "$work/out")" = 3 ] || { fail "not every block of README's example read back"; cat "$work/out"; }
grep -q '^PASS ' "$work/out" || fail "README's example: no PASS"

# -o 9: no block carries the id, burnkit refuses the image.
if demo "$work/firmware.rom" -o 9; then
  fail "the demo exited 0 after burnkit refused the image"
fi
! grep -q 'matches\|^PASS ' "$work/out" || { fail "a refused image was shown as read back or passed"; cat "$work/out"; }
grep -q '^burnkit: nothing installed: the image was refused' "$work/out" || { fail "burnkit's refusal is not shown"; cat "$work/out"; }

# A nor-raw block between NAND ids: refused before the guest boots.
"$mkrom" -q -o "$work/middle.rom" --block "file=$work/zImage,type=nand-raw,id=0,name=kernel" \
  --block "file=$work/u-boot.bin,type=nor-raw,id=1,name=boot" \
  --block "file=$work/rootfs.img,type=nand-raw,id=2,name=rootfs" || exit 1
if demo "$work/middle.rom"; then fail "an image the chips cannot take was not refused"; fi
grep -q "^demo: the nor-raw block is for mtd1: the demo's mtdram is mtd0" "$work/out" ||
  { fail "the refusal does not say which chips the image needs"; cat "$work/out"; }
! grep -q '^testbed: guest' "$work/out" || fail "the guest booted for an image the chips cannot take"

[ $status -eq 0 ] && echo "PASS demo-check: README's example passes, a refused run fails, an unfit image is refused before boot"
exit $status
