#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs burnkit's testbed: burnkit inside a QEMU guest on the Debian kernel's
# simulated flash chips, every result read back with nanddump and compared
# with what must be there. One boot runs every scenario group given (all of
# testbed/scenarios/ by default).
#
#   testbed/run.sh [-b BUILD_DIR] [-c CACHE_DIR] [-t TIMEOUT_S] [-m MEMORY_MIB] [-l] [SCENARIO...]
#
# SCENARIO: a file of testbed/scenarios/, or any part of its name. With -l
# the long series of testbed/long/ runs instead (make testbed-long).
# burnkit and mkrom are taken from BUILD_DIR (build by default). The kernel
# is cached in CACHE_DIR (.cache/testbed by default); the guest's
# console log and its initramfs are left in BUILD_DIR/testbed/.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=build cache= limit=900 memory=512 series=scenarios
while getopts b:c:t:m:l opt; do
  case $opt in
    b) build=$OPTARG ;;
    c) cache=$OPTARG ;;
    t) limit=$OPTARG ;;
    m) memory=$OPTARG ;;
    l) series=long ;;
    *) sed -n '2,14s/^# \{0,1\}//p' "$0" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
build=$(cd "$build" 2>/dev/null && pwd) || { echo "testbed: no build folder $build (make build)" >&2; exit 1; }
cache=${cache:-$here/../.cache/testbed}

burnkit=$build/cli/burnkit
mkrom=$build/tools/mkrom/mkrom
for exe in "$burnkit" "$mkrom"; do
  [ -x "$exe" ] || { echo "testbed: $exe is not built (make build)" >&2; exit 1; }
done

# A group's number is its own: it sets the order of the groups in the guest
# and picks one group alone (make testbed TESTBED_ONLY=60).
numbers=$(for f in "$here"/$series/*.py; do b=$(basename "$f"); echo "${b%%-*}"; done | sort | uniq -d)
[ -z "$numbers" ] || { echo "testbed: more than one group of $series/ numbered" $numbers >&2; exit 1; }

scenarios=()
if [ $# -eq 0 ]; then
  scenarios=("$here"/$series/*.py)
else
  for want in "$@"; do
    found=0
    for f in "$here"/$series/*.py; do
      case "$(basename "$f")" in *"$(basename "$want" .py)"*) scenarios+=("$f"); found=1 ;; esac
    done
    [ $found -eq 1 ] || { echo "testbed: no scenario matches $want" >&2; exit 1; }
  done
fi

out=$build/testbed
rm -rf "$out/stage" "$out/work"
mkdir -p "$out"
t0=$(date +%s.%N)
since() { awk -v a="$1" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }'; }

"$here/lib/kernel.sh" "$cache"
python3 "$here/host/prepare.py" --out "$out/stage" --mkrom "$mkrom" --work "$out/work" "${scenarios[@]}"
# shellcheck disable=SC2046
"$here/lib/initramfs.sh" "$out/initramfs.cpio" "$cache" "$out/stage" \
  "$burnkit=/usr/bin/burnkit" \
  /usr/sbin/nanddump /usr/sbin/nandwrite /usr/sbin/flash_erase /usr/sbin/flashcp /usr/sbin/mtdinfo \
  $(cat "$out/stage/programs")
echo "testbed: ${#scenarios[@]} scenario groups prepared in $(since "$t0") s ($(du -h "$out/initramfs.cpio" | cut -f1) initramfs)"

# The guest unpacks the initramfs into memory while the archive itself is
# still there, and the scenarios write into the same memory: a large
# initramfs (one that carries SWUpdate and its libraries) gets more.
initramfs_mib=$(( ($(stat -c %s "$out/initramfs.cpio") + 1048575) / 1048576 ))
[ "$memory" -ge $((3 * initramfs_mib + 128)) ] || memory=$((3 * initramfs_mib + 128))

status=0
"$here/lib/boot.sh" "$cache/vmlinuz" "$out/initramfs.cpio" "$out/console.log" "$limit" "$memory" || status=$?
echo "testbed: total $(since "$t0") s; console log in $out/console.log"
exit $status
