#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The installs of the bench inside the QEMU testbed guest: burnkit -e
# against mtd-utils on the same chip, paired rounds of each row in one boot.
# Prints the guest's lines; scripts/bench.py (make bench, make
# bench-testbed) turns their rounds into figures, intervals and verdicts.
#
#   bench/testbed/run.sh [-b BUILD_DIR] [-c CACHE_DIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=build cache=
while getopts b:c: opt; do
  case $opt in
    b) build=$OPTARG ;;
    c) cache=$OPTARG ;;
    *) exit 2 ;;
  esac
done
build=$(cd "$build" && pwd)
cache=${cache:-$root/.cache/testbed}
out=$build/testbed-bench
rm -rf "$out/stage" "$out/work"
mkdir -p "$out"

"$root/testbed/lib/kernel.sh" "$cache"
python3 "$root/testbed/host/prepare.py" --out "$out/stage" --mkrom "$build/tools/mkrom/mkrom" \
  --work "$out/work" "$here"/*.py
rm -rf "$out/work"
# shellcheck disable=SC2046
"$root/testbed/lib/initramfs.sh" "$out/initramfs.cpio" "$cache" "$out/stage" \
  "$build/cli/burnkit=/usr/bin/burnkit" "$build/bench/run_measured=/usr/bin/run_measured" \
  "$build/bench/paired/paired_stats=/usr/bin/paired_stats" \
  /usr/sbin/nanddump /usr/sbin/nandwrite /usr/sbin/flash_erase /usr/sbin/flashcp \
  $(cat "$out/stage/programs")
# The 64 MiB image lives in the guest's memory twice over (initramfs and
# nandsim), hence the larger guest. Fourteen rows of up to a minute or so
# each: some ten minutes.
"$root/testbed/lib/boot.sh" "$cache/vmlinuz" "$out/initramfs.cpio" "$out/console.log" 1800 1536
