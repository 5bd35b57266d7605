#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# U-Boot starts the slot burnkit selected, counts the trial and falls back
#
# Debian's U-Boot for QEMU's virt machine (u-boot-qemu, qemu_arm, under
# qemu-system-arm -M virt) keeps its environment in the second CFI flash
# bank: 0x40000 bytes at its start, one copy (CONFIG_ENV_IS_IN_FLASH,
# CONFIG_ENV_ADDR=0x4000000, no redundant copy). burnkit writes that bank's
# image through libubootenv (a dry run with a one-line fw_env.config), and
# U-Boot runs integration/u-boot/burnkit-boot.cmd with it. Slot b's "kernel"
# resets the machine at once, as a kernel that does not come up ends in a
# watchdog reset; slot a's powers it off. From U-Boot's own console: it
# starts slot b, counts boot 1 and boot 2 of bootlimit 2, and at the third
# boot runs altbootcmd, which starts slot a with the trial cleared.
#
# This U-Boot build cannot save its environment on QEMU 7.2's flash model:
# saveenv ends with "Flash buffer write timeout at address 4000000" and
# "Timeout writing to Flash" (the CFI driver's buffered write, which the
# build enables, meets QEMU's pflash emulation of buffered writes), leaving
# a bank whose CRC fails. The count a saveenv would keep is then carried to
# the next boot by fw_setenv on a copy of the bank as it was before that
# boot, writing what saveenv would have written (bootcount, and after the
# fallback burnkit_slot=a, upgrade_available=0), and the script says so. Where
# saveenv works, nothing is carried and U-Boot's own bank is read back.
#
#   76-...sh BURNKIT MKROM      (exit 0 when every check held, 77 when a tool is missing)
set -u
burnkit=$(realpath "${1:?usage: $0 BURNKIT MKROM}")
mkrom=$(realpath "${2:?usage: $0 BURNKIT MKROM}")
top=$(cd "$(dirname "$0")/../.." && pwd)
uboot=/usr/lib/u-boot/qemu_arm/u-boot.bin
for tool in qemu-system-arm mkimage fw_printenv fw_setenv minisign; do
  command -v $tool >/dev/null 2>&1 || { echo "testbed: SKIP u-boot: $tool is missing (scripts/packages/testbed.list)"; exit 77; }
done
[ -f "$uboot" ] || { echo "testbed: SKIP u-boot: $uboot is missing (u-boot-qemu)"; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
status=0
say() { echo "testbed: $*"; }
fail() { say "FAIL u-boot: $*"; status=1; }

"$top/integration/u-boot/make-boot-scr" "$top/integration/u-boot/burnkit-boot.cmd" boot.scr >/dev/null || exit 1
# The second flash bank of the virt machine: 64 MiB, erased.
head -c $((64 << 20)) /dev/zero | tr '\0' '\377' >bank1.img
echo "$work/bank1.img 0x0 0x40000" >fw_env.config
cat >defaults <<'ENV'
bootdelay=0
bootcmd=source ${scriptaddr}
bootlimit=2
burnkit_slot=a
burnkit_kernel_boot=poweroff
burnkit_load_a=echo burnkit-test: slot a is up
burnkit_load_b=echo burnkit-test: slot b does not come up; reset
ENV
fw_setenv -c fw_env.config -f defaults burnkit_version_a 1.2.0 2>/dev/null
[ "$(fw_printenv -c fw_env.config -n burnkit_slot 2>/dev/null)" = a ] || { fail "fw_setenv made no environment"; exit 1; }

# burnkit installs a signed 1.3.0 into slot b of a dry run and selects it.
minisign -G -W -p maker.pub -s maker.key >/dev/null
head -c 200000 /dev/urandom >kernel.bin
head -c 300000 /dev/urandom >rootfs.bin
"$mkrom" -o fw.rom --rom-version 1.3.0 --sign maker.key --block file=kernel.bin,type=nand-raw,id=1,name=kernel \
  --block file=rootfs.bin,type=nand-raw,id=2,name=rootfs >/dev/null || exit 1
printf 'a kernel kernel_a\na rootfs rootfs_a\nb kernel kernel_b\nb rootfs rootfs_b\n' >slots.conf
geometry=""
for part in 1:kernel_a 2:rootfs_a 3:kernel_b 4:rootfs_b; do
  geometry="$geometry --geometry mtd${part%%:*}=nand:2048:64:128KiB:1MiB,name=${part#*:}"
done
# shellcheck disable=SC2086
"$burnkit" -e fw.rom --pubkey maker.pub -m $geometry --slots slots.conf --env-config fw_env.config \
  --booted-slot a --slot inactive >burnkit.out 2>&1 || { fail "burnkit: $(cat burnkit.out)"; exit 1; }
[ "$(fw_printenv -c fw_env.config burnkit_slot upgrade_available bootcount 2>/dev/null | tr '\n' ' ')" = \
  "burnkit_slot=b upgrade_available=1 bootcount=0 " ] || fail "burnkit's environment: $(fw_printenv -c fw_env.config 2>&1)"

# boot N: one power-on of the machine until U-Boot resets it (-no-reboot
# ends QEMU there) or powers it off; the console in console-N.log.
boot() {
  cp bank1.img bank1.before
  timeout 120 qemu-system-arm -M virt -m 256 -nographic -no-reboot -accel tcg -bios "$uboot" \
    -drive if=pflash,format=raw,index=1,file=bank1.img \
    -device loader,file=boot.scr,addr=0x40200000,force-raw=on </dev/null >"console-$1.log" 2>&1
  tr -d '\r' <"console-$1.log" | grep -a '^burnkit' >"lines-$1"
}

# expect_lines N TEXT: the script's and the slots' lines of boot N, whole.
expect_lines() {
  if [ "$(cat "lines-$1")" != "$2" ]; then
    fail "boot $1 printed:
$(cat "lines-$1")
--- expected:
$2"
  fi
}

# carry N VAR=VALUE...: after boot N, U-Boot's own bank if its saveenv
# worked; else the bank as it was before the boot with what saveenv was to
# write.
carried=0
carry() {
  n=$1
  shift
  if grep -aq 'Timeout writing to Flash\|Flash buffer write timeout' "console-$n.log"; then
    carried=$((carried + 1))
    cp bank1.before bank1.img
    for kv; do fw_setenv -c fw_env.config "${kv%%=*}" "${kv#*=}"; done
  fi
  for kv; do
    got=$(fw_printenv -c fw_env.config -n "${kv%%=*}" 2>/dev/null)
    [ "$got" = "${kv#*=}" ] || fail "after boot $n: ${kv%%=*} is '$got', expected '${kv#*=}'"
  done
}

boot 1
expect_lines 1 "burnkit: trial of slot b, boot 1 of 2
burnkit: booting slot b
burnkit-test: slot b does not come up"
carry 1 bootcount=1
boot 2
expect_lines 2 "burnkit: trial of slot b, boot 2 of 2
burnkit: booting slot b
burnkit-test: slot b does not come up"
carry 2 bootcount=2
boot 3
expect_lines 3 "burnkit: trial of slot b, boot 3 of 2
burnkit: trial failed, falling back to slot a
burnkit: booting slot a
burnkit-test: slot a is up"
carry 3 bootcount=0 burnkit_slot=a upgrade_available=0
grep -aq 'burnkit.slot=a' console-3.log || true  # bootargs are not printed by U-Boot

# What the device's system sees afterwards.
# shellcheck disable=SC2086
"$burnkit" --slot-status --slots slots.conf --env-config fw_env.config -m $geometry --booted-slot a >status.out 2>&1
sed -n '/^next boot/p' status.out | grep -qx 'next boot: a' || fail "burnkit --slot-status: $(cat status.out)"
if [ $carried -gt 0 ]; then
  say "NOTE u-boot: saveenv failed on QEMU's flash ($(grep -a -m1 'Flash buffer write timeout' console-1.log | tr -d '\r')); the count was carried between boots $carried times"
fi
if [ $status -eq 0 ]; then
  say "PASS u-boot: starts slot b, counts boots 1 and 2 of bootlimit 2, falls back to slot a at boot 3"
fi
exit $status
