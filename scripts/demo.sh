#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# make demo: build a sample image with mkrom (an LZMA kernel, a scrambled
# root file system, a NOR blob) and sign it with a minisign key made for the
# demo, show it, extract it into a temporary directory, and install it onto
# simulated flash in the QEMU testbed, checking its signature first, with
# the burnkit options given after the build directory (make demo ARGS=...).
#
#   scripts/demo.sh [BUILD_DIR [BURNKIT_OPTION...]]
set -eu
build=${1:-build}
[ $# -gt 0 ] && shift
here=$(cd "$(dirname "$0")/.." && pwd)
burnkit="$here/$build/cli/burnkit"
mkrom="$here/$build/tools/mkrom/mkrom"
work=$(mktemp -d /tmp/burnkit-demo-XXXXXX)
trap 'rm -rf "$work"' EXIT

# Inputs of known content: text for the kernel (so LZMA has something to
# squeeze), a repeating pattern for the root file system, a short blob.
i=0
while [ $i -lt 4000 ]; do
  echo "kernel line $i: the quick brown fox jumps over the lazy dog"
  i=$((i + 1))
done >"$work/kernel.bin"
yes "rootfs block of the demo image" | head -c 300000 >"$work/rootfs.bin"
printf 'bootloader blob %s\n' 1 2 3 4 5 6 7 8 >"$work/boot.bin"

# The maker's key pair; a real maker keeps the secret key off the build
# machine's disk, or protected by a password (see mkrom(1)).
minisign -G -W -p "$work/maker.pub" -s "$work/maker.key" </dev/null >/dev/null

echo "== mkrom: building sample.rom, signed into sample.rom.minisig"
"$mkrom" -v -o "$work/sample.rom" --sign "$work/maker.key" --dev-id 7 --dev-name demo-board --oem-name burnkit --rom-version 1.0.0 \
  --block "file=$work/kernel.bin,type=nand-raw,id=0,name=kernel,version=2.6.35,cypher=cypher1" \
  --block "file=$work/rootfs.bin,type=nand-raw,id=1,name=rootfs,version=1.0,cypher=cypher3,check=checksum" \
  --block "file=$work/boot.bin,type=nor-raw,id=2,name=bootloader,version=0.9,cypher=cypher4"

echo
echo "== burnkit -V -I sample.rom --pubkey maker.pub"
(cd "$work" && "$burnkit" -V -I sample.rom --pubkey maker.pub)
echo
echo "== burnkit -i sample.rom -f crc"
(cd "$work" && "$burnkit" -i sample.rom -f crc)
echo
echo "== burnkit -x sample.rom (in a temporary directory)"
mkdir "$work/extract"
(cd "$work/extract" && "$burnkit" -x ../sample.rom >/dev/null && ls -l)
# (The burnkit options stay in "$@" for the installation below.)
for pair in "0-0-nand-raw-kernel kernel.bin" "1-1-nand-raw-rootfs rootfs.bin" "2-2-nor-raw-bootloader boot.bin"; do
  got=${pair% *} want=${pair#* }
  if cmp -s "$work/extract/$got" "$work/$want"; then echo "$got: matches $want"; else echo "$got: DIFFERS from $want"; exit 1; fi
done

if [ -x "$here/testbed/demo.sh" ]; then
  echo
  echo "== burnkit${*:+ $*} -e sample.rom --pubkey maker.pub on simulated flash (QEMU testbed)"
  DEMO_PUBKEY="$work/maker.pub" BUILD_DIR=$build "$here/testbed/demo.sh" "$work/sample.rom" "$@"
fi
