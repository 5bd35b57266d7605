#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Boots the testbed guest under QEMU (TCG: a nested KVM guest may hang before
# its kernel starts) and turns what it reports on the serial console into an
# exit status. The guest's result lines start with "testbed: "; they are
# shown as they come, the whole console goes to LOG.
#
#   boot.sh KERNEL INITRD LOG TIMEOUT_S [MEMORY_MIB]
#
# Exit status 0 when the guest's tally says every case passed; 1 when a case
# failed, the guest timed out or it ended without a tally.
set -u

kernel=$1 initrd=$2 log=$3 limit=$4 memory=${5:-512}

start=$(date +%s.%N)
# Emptied first: the follower below must not start on the last run's log
# before qemu has truncated it.
: >"$log"
# burnkit.slot=a: the guest is a board whose slot a booted, for the
# scenarios of A/B updates (burnkit reads which slot runs from there).
timeout -k 5 "$limit" qemu-system-x86_64 \
  -accel tcg,thread=multi -smp 2 -m "$memory" \
  -nographic -no-reboot -nic none \
  -kernel "$kernel" -initrd "$initrd" \
  -append "console=ttyS0 quiet panic=-1 burnkit.slot=a" </dev/null >"$log" 2>&1 &
qemu=$!

# Follow the console while qemu runs; tail ends with it. tr writes line by
# line (stdbuf), so that each line is shown, and a reader such as the bench
# driver sees it, as the guest prints it rather than a pipe buffer later.
tail -n +1 -F --pid="$qemu" "$log" 2>/dev/null | stdbuf -oL tr -d '\r' | grep -a --line-buffered -o 'testbed: .*'
wait "$qemu"
status=$?
elapsed=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')

tally=$(tr -d '\r' <"$log" | sed -n 's/^.*testbed: \([0-9][0-9]*\) passed, \([0-9][0-9]*\) failed$/\1 \2/p' | tail -n 1)
if [ -z "$tally" ]; then
  passed=$(tr -d '\r' <"$log" | grep -a -c 'testbed: PASS ')
  failed=$(tr -d '\r' <"$log" | grep -a -c 'testbed: FAIL ')
  if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
    echo "testbed: FAIL the guest did not finish within $limit s (console: $log)"
  else
    echo "testbed: FAIL the guest ended (qemu status $status) without its tally (console: $log)"
  fi
  echo "testbed: the console's last lines:"
  tr -d '\r' <"$log" | tail -n 15 | sed 's/^/testbed: |   /'
  echo "testbed: boot took $elapsed s"
  echo "testbed: $passed passed, $((failed + 1)) failed"
  exit 1
fi
echo "testbed: boot took $elapsed s"
set -- $tally
[ "$2" -eq 0 ] && [ "$1" -gt 0 ]
