#!/bin/bash
# make demo's last step: installs IMAGE with burnkit -e onto simulated flash
# in the QEMU testbed and prints, per flash block, what nanddump read back:
# partition, decoded bytes, bad blocks skipped, and whether it matches.
#
#   testbed/demo.sh IMAGE [BUILD_DIR]
set -eu

image=${1:?usage: testbed/demo.sh IMAGE [BUILD_DIR]}
build=${2:-build}
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$build" && pwd)
cache=${TESTBED_CACHE:-$build/testbed-cache}
burnkit=$build/cli/burnkit
[ -x "$burnkit" ] || { echo "testbed: $burnkit is not built (make build)" >&2; exit 1; }

out=$build/testbed-demo
rm -rf "$out/stage"
mkdir -p "$out"
"$here/lib/kernel.sh" "$cache"
python3 "$here/host/demo.py" --image "$image" --burnkit "$burnkit" --out "$out/stage"
"$here/lib/initramfs.sh" "$out/initramfs.cpio" "$cache" "$out/stage" \
  "$burnkit=/usr/bin/burnkit" /usr/sbin/nanddump /usr/sbin/nandwrite /usr/sbin/flash_erase /usr/sbin/flashcp
# Only the summary is shown; boot.sh's own status decides the exit status.
set -o pipefail
"$here/lib/boot.sh" "$cache/vmlinuz" "$out/initramfs.cpio" "$out/console.log" 120 |
  sed -u -n '/^testbed: \(group \|guest \|boot took\|[0-9]* passed, \)/d; s/^testbed: //p'
