# SPDX-License-Identifier: Apache-2.0
# The boot script of an A/B board updated by burnkit --slot. Build it with
#   mkimage -A arm -O linux -T script -C none -n "burnkit A/B boot" -d burnkit-boot.cmd boot.scr
# (make-boot-scr does just that) and have U-Boot run it, e.g. with
#   bootcmd=load ... ${scriptaddr} boot.scr; source ${scriptaddr}
#
# What the board's environment provides:
#   burnkit_load_a, burnkit_load_b  load that slot's kernel to ${kernel_addr_r}
#                                   (nand read, mtd read, cp.b from NOR, ...)
#   burnkit_root_a, burnkit_root_b  that slot's root file system on the kernel
#                                   command line (root=/dev/mtdblock4 ...)
#   burnkit_bootargs                the rest of the kernel command line
#   burnkit_kernel_boot             how the loaded kernel is started
#                                   (default: bootz ${kernel_addr_r} - ${fdt_addr})
#   bootlimit                       boots a trial may take (burnkit leaves it as it is)
# What burnkit writes: burnkit_slot (a or b), upgrade_available (1: the next
# boots are a trial), bootcount (the trial's boots so far, 0 at its start).
#
# U-Boot's own convention, done here for builds without CONFIG_BOOTCOUNT_LIMIT:
# while upgrade_available is 1 every boot counts, and once bootcount exceeds
# bootlimit altbootcmd runs instead: it starts the other slot and ends the
# trial. A board whose U-Boot counts by itself (CONFIG_BOOTCOUNT_LIMIT with
# CONFIG_BOOTCOUNT_ENV) sets burnkit_count=u-boot, and the script leaves the
# counting to it. setexpr and itest read the numbers as hexadecimal: keep
# bootlimit below 10, where both readings agree.

if test -z "${burnkit_slot}"; then
  setenv burnkit_slot a
fi
if test -z "${burnkit_kernel_boot}"; then
  setenv burnkit_kernel_boot 'bootz ${kernel_addr_r} - ${fdt_addr}'
fi
# The slot to start: say on the kernel command line which slot it is
# (burnkit reads burnkit.slot= to know which slot it must never write),
# load its kernel and start it.
setenv burnkit_args_a 'setenv bootargs ${burnkit_bootargs} ${burnkit_root_a} burnkit.slot=a'
setenv burnkit_args_b 'setenv bootargs ${burnkit_bootargs} ${burnkit_root_b} burnkit.slot=b'
setenv burnkit_start 'echo burnkit: booting slot ${burnkit_slot}; run burnkit_args_${burnkit_slot}; run burnkit_load_${burnkit_slot}; run burnkit_kernel_boot'
# The fallback of a trial that did not end: the other slot, trial over.
if test -z "${altbootcmd}"; then
  setenv altbootcmd 'if test "${burnkit_slot}" = "b"; then setenv burnkit_slot a; else setenv burnkit_slot b; fi; echo burnkit: trial failed, falling back to slot ${burnkit_slot}; setenv upgrade_available 0; setenv bootcount 0; saveenv; run burnkit_start'
fi

if test "${upgrade_available}" = "1" && test "${burnkit_count}" != "u-boot"; then
  if test -z "${bootcount}"; then
    setenv bootcount 0
  fi
  setexpr bootcount ${bootcount} + 1
  echo burnkit: trial of slot ${burnkit_slot}, boot ${bootcount} of ${bootlimit}
  saveenv
  if test -n "${bootlimit}" && itest ${bootcount} -gt ${bootlimit}; then
    run altbootcmd
  fi
fi
if test "${burnkit_slot}" != "a" && test "${burnkit_slot}" != "b"; then
  echo burnkit: burnkit_slot is neither a nor b, booting slot a
  setenv burnkit_slot a
fi
run burnkit_start
