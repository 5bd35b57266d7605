#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# make demo's last step: installs IMAGE with burnkit -e and the burnkit
# options given onto simulated flash in the QEMU testbed and prints, per
# flash block, what nanddump read back: partition, decoded bytes, bad blocks
# skipped, and whether it matches (with -m: the simulation file instead).
#
#   testbed/demo.sh IMAGE [BURNKIT_OPTION...]
#
# burnkit comes from BUILD_DIR (build by default), the kernel from
# TESTBED_CACHE. The guest's memory follows the image's size; an image that
# the demo's chips cannot take, and options that cannot run in the guest
# (another mode or image, -h, -k, -q, -r), are refused before it boots.
#
# With DEMO_PUBKEY=FILE (a minisign public key), IMAGE.minisig goes into
# the guest too and the installation runs with --pubkey.
set -eu

image=${1:?usage: testbed/demo.sh IMAGE [BURNKIT_OPTION...]}
shift
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${BUILD_DIR:-build}" && pwd)
cache=${TESTBED_CACHE:-$here/../.cache/testbed}
burnkit=$build/cli/burnkit
[ -x "$burnkit" ] || { echo "testbed: $burnkit is not built (make build)" >&2; exit 1; }
[ -r "$image" ] || { echo "demo: cannot read $image" >&2; exit 1; }

out=$build/testbed-demo
rm -rf "$out/stage"
mkdir -p "$out"
# Refusals come first, before the kernel is fetched or anything is packed.
python3 "$here/host/demo.py" --image "$image" --burnkit "$burnkit" --out "$out/stage" \
  --memory-file "$out/memory-mib" ${DEMO_PUBKEY:+--pubkey "$DEMO_PUBKEY"} -- "$@"
memory=$(cat "$out/memory-mib")
"$here/lib/kernel.sh" "$cache"
"$here/lib/initramfs.sh" "$out/initramfs.cpio" "$cache" "$out/stage" \
  "$burnkit=/usr/bin/burnkit" /usr/sbin/nanddump /usr/sbin/nandwrite /usr/sbin/flash_erase /usr/sbin/flashcp
# Writing and reading back take their time under emulation: a minute and a
# half, and a second more for every 2 MiB that the guest is given.
limit=$((90 + memory / 2))
echo "testbed: guest of $memory MiB for $(du -h "$image" | cut -f1) image, up to $limit s"
# Only the summary is shown; boot.sh's own status decides the exit status.
set -o pipefail
"$here/lib/boot.sh" "$cache/vmlinuz" "$out/initramfs.cpio" "$out/console.log" "$limit" "$memory" |
  sed -u -n '/^testbed: \(group \|guest \|boot took\|[0-9]* passed, \)/d; s/^testbed: //p'
