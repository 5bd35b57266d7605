# SPDX-License-Identifier: Apache-2.0
"""A standalone installation (-q -e) stops every other process, installs, and then restarts the device through the keypad driver

The guest has no keypad driver and procfs takes no new files, so /proc is a
stand-in for the run: a tmpfs with a directory for every process that
exists when it is made (the real procfs stays at /realproc) and
keypad/watchdog and keypad/lcd_bklight as FIFOs, whose readers log every
byte that arrives, in order. Processes started after the stand-in have no
entry and are out of the kill passes' reach: the readers, and process 1's
own helpers. burnkit's own process is given an entry before it starts, so
that sparing itself is put to the test; process 1 has one and traps
SIGTERM, which it would receive right after a SIGKILL it cannot get.

Runs in process 1 and last: the kill passes take everything that they can
see. After the checks the scenario ends burnkit, which would otherwise wait
for a restart for 60000 s, and the guest is powered off.
"""

from chips import NAND_2048
from images import Block, mixed_bytes

RUN_IN_INIT = True

GUEST_STEPS = r'''
# Processes that exist before the run and must not survive it: a plain
# child, a shell with a child of its own, and one in a session of its own
# that the stand-in lists only under a name with trailing letters.
sleep 600 & v1=$!
sh -c 'sleep 600; :' & v2=$!
setsid sleep 600 & v3=$!
sleep 0.3
v2child=$(for s in /proc/[0-9]*/stat; do read -r p _ _ pp _ <"$s"; [ "$pp" = "$v2" ] && echo "$p"; done)

mkdir -p /realproc
mount -t proc proc /realproc
mount -t tmpfs -o mode=0755 tb-proc /proc
for d in /realproc/[0-9]*; do
  n=${d##*/}
  [ "$n" = "$v3" ] && n="${v3}abc"
  mkdir "/proc/$n"
done
mkdir /proc/keypad /proc/self
mkfifo /proc/keypad/watchdog /proc/keypad/lcd_bklight
# Each reader also holds its FIFO open for writing, so that it never sees an
# end of file between burnkit's writes, which open and close the file each.
cat 0<>/proc/keypad/watchdog >/tmp/keypad-watchdog & r1=$!
cat 0<>/proc/keypad/lcd_bklight >/tmp/keypad-backlight & r2=$!

init_signalled=
trap 'init_signalled=yes' TERM

sh -c 'mkdir "/proc/$$" && exec burnkit "$@"' burnkit -q -e "$TB_DATA/kernel.rom" \
  >/tmp/standalone.out 2>&1 </dev/null & bk=$!

# The watchdog texts of the whole sequence: "0" three times around the kill
# passes, "0" before the installation, then "201" and "1" after it; the
# backlight's "0" comes between, half a second before "201".
# The watch ends with the last text ("1" after "201"), or after 40 s.
watchdog= backlight= watchdog_when_backlight=
deadline=$(awk -v t="$(tb_uptime)" 'BEGIN { print int(t) + 40 }')
while :; do
  read -r watchdog </tmp/keypad-watchdog
  read -r backlight </tmp/keypad-backlight
  [ -n "$backlight" ] && [ -z "$watchdog_when_backlight" ] && watchdog_when_backlight="[$watchdog]"
  case "$watchdog" in *2011) break ;; esac
  now=$(tb_uptime)
  [ "${now%.*}" -lt "$deadline" ] || break
  sleep 0.1
done

[ "$watchdog" = 00002011 ] || tb_fail "watchdog received [$watchdog], expected [00002011]"
[ "$backlight" = 0 ] || tb_fail "backlight received [$backlight], expected [0]"
[ "$watchdog_when_backlight" = "[0000]" ] ||
  tb_fail "backlight text arrived when the watchdog had received $watchdog_when_backlight, expected [0000]"
[ -z "$init_signalled" ] || tb_fail "process 1 was sent SIGTERM"
[ -d "/proc/$bk" ] || tb_fail "burnkit's own process had no entry in the stand-in"
if kill -0 "$bk" 2>/dev/null; then
  read -r _ _ state _ <"/realproc/$bk/stat"
  [ "$state" = S ] || tb_fail "burnkit is in state $state, expected to wait (S)"
else
  tb_fail "burnkit's own process is gone"
fi
# Killed processes that were process 1's children wait as zombies (Z).
for v in "$v1" "$v2" "$v3" $v2child; do
  if [ -e "/realproc/$v/stat" ]; then
    read -r _ _ state _ <"/realproc/$v/stat"
    [ "$state" = Z ] || tb_fail "process $v survived the kill passes (state $state)"
  fi
done
read -r _ _ state _ <"/realproc/$v1/stat"
if [ "$state" = Z ]; then
  wait "$v1"; s1=$?
  [ "$s1" = 137 ] || tb_fail "the first process ended with status $s1, not by SIGKILL (137)"
fi

kill -9 "$bk" "$r1" "$r2" "$v1" "$v2" "$v3" $v2child 2>/dev/null
wait 2>/dev/null
trap - TERM
umount /proc || umount -l /proc
umount /realproc
'''


def build(g):
    data = mixed_bytes(200000, seed=90)
    img = g.image("kernel.rom", [Block("nand-raw", 0, "kernel", data, "cypher1")])
    with g.case("burnkit -q -e: others killed, process 1 and burnkit spared, backlight and watchdog texts in order") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4])
        c.prefill(mtd0, 0x00)
        for line in GUEST_STEPS.strip("\n").splitlines():
            c.sh(line)
        # What the run printed and installed, checked once /proc is back.
        c.burnkit_result("/tmp/standalone.out", "-q", "-e", img)
        c.expect_flash(mtd0)
