# SPDX-License-Identifier: Apache-2.0
"""An A/B update killed anywhere leaves the old slot selected, or a complete new one

burnkit -e --slot inactive writes slot b (two NAND partitions found by their
MTD names) while slot a runs (burnkit.slot=a on the guest's kernel command
line), and selects it in U-Boot's redundant environment, on a NAND partition
of its own, only once both blocks are in. It is killed at twenty seeded points, from the first
erase to the environment write; afterwards fw_printenv (libubootenv-tool,
the reader a device's scripts use) must show either the old selection with
nothing pending, or the new one with its trial set up and both of slot b's
partitions holding the image byte for byte. Slot a's partitions stay byte
for byte as they were either way. An uninterrupted run closes the group.
"""

import random

from chips import NAND_2048, ChipTiming
from images import Block, mixed_bytes, random_bytes

GUEST_PROGRAMS = ["/usr/bin/fw_printenv", "/usr/bin/fw_setenv"]

# A slow chip (2 ms a page, 20 ms an erase: about a second a slot), so that
# burnkit is still at the point its -V line names when the signal comes:
# on an untimed nandsim the whole slot is written before the reader of its
# output has seen the first lines.
SLOW = ChipTiming("slow SLC NAND", access_us=25, program_us=2000, erase_ms=20, cycle_ns=25)

KIB = 1024
BLOCK = 128 * KIB
PART = 4 * BLOCK
# mtd0, mtd1: slot a's kernel and root file system; mtd2, mtd3: slot b's;
# mtd4, two erase blocks: the environment; mtd5 the rest of the chip.
PARTS = [4, 4, 4, 4, 2]

SLOTS = b"""# nandsim's own partition names, as /proc/mtd shows them
a kernel "NAND simulator partition 0"
a rootfs "NAND simulator partition 1"
b kernel "NAND simulator partition 2"
b rootfs "NAND simulator partition 3"
"""
# Two copies of 16 KiB, one per 128 KiB erase block.
ENV_CONFIG = b"/dev/mtd4 0x0 0x4000 0x20000 1\n/dev/mtd4 0x20000 0x4000 0x20000 1\n"
ENV_DEFAULTS = b"bootcmd=run burnkit_boot\nbootlimit=3\nburnkit_slot=a\nburnkit_version_a=1.2.0\n"

# burnkit -V texts that mark the phases, and how often each comes: erase
# progress of two partitions of 4 blocks, full-chunk trace lines, padded
# tails, the end of each block, the slot line after the environment write.
PHASES = [
    ("Erasing", 8),
    ("write       :", 4),
    ("write pad", 2),
    ("blk execute:done", 2),
    ("installed 2 blocks", 1),
]


def points(seed, count):
    rng = random.Random(seed)
    out = []
    for i in range(count):
        pattern, occurrences = PHASES[i % len(PHASES)]
        out.append((pattern, rng.randrange(1, occurrences + 1), rng.choice([0, 0, 500, 3000, 20000, 60000])))
    return out


def build(g):
    kernel = random_bytes(2 * BLOCK + 3000, seed=751)
    rootfs = mixed_bytes(2 * BLOCK + 9000, seed=752)
    # The ids aim at slot a: only the table's routes send them to slot b.
    img = g.image("slot-b.rom", [Block("nand-raw", 0, "kernel", kernel),
                                 Block("nand-raw", 1, "rootfs", rootfs, "cypher1")])
    slots = g.data_file("slots.conf", SLOTS)
    config = g.data_file("fw_env.config", ENV_CONFIG)
    defaults = g.data_file("env.defaults", ENV_DEFAULTS)
    # A complete slot b: each payload, then erased flash to the end.
    want_kernel = g.file("slot-b-kernel.data", kernel + b"\xff" * (PART - len(kernel)))
    want_rootfs = g.file("slot-b-rootfs.data", rootfs + b"\xff" * (PART - len(rootfs)))
    args = "-e %s --slot inactive --allow-unsigned --slots %s --env-config %s" % (
        img.guest_path, slots.guest_path, config.guest_path)

    def slot_case(title, point):
        with g.case(title) as c:
            mtd0, mtd1, mtd2, mtd3, _, _ = c.nandsim(NAND_2048, parts=PARTS, timing=SLOW)
            for dev, value in ((mtd0, 0x11), (mtd1, 0x22), (mtd2, 0x33), (mtd3, 0x44)):
                c.prefill(dev, value)
            c.sh("tb_slot_env %s %s" % (config.guest_path, defaults.guest_path))
            if point is None:
                c.sh("timeout 120 burnkit %s >/tmp/tb-slot.out 2>/tmp/tb-err </dev/null || "
                     "tb_fail \"burnkit exited with $?\"" % args)
                c.sh("tb_slot_expect %s b %s %s" % (config.guest_path, want_kernel, want_rootfs))
            else:
                pattern, n, delay = point
                c.sh("tb_burnkit_signal KILL '%s' %d %d %s" % (pattern, n, delay, args))
                c.sh("tb_slot_expect %s any %s %s" % (config.guest_path, want_kernel, want_rootfs))
            # The running slot, whatever happened.
            c.expect_flash(mtd0)
            c.expect_flash(mtd1)

    for pattern, n, delay in points(seed=75, count=20):
        slot_case("SIGKILL after [%s] #%d + %d us: old slot a, or slot b complete and on trial"
                  % (pattern.strip(), n, delay), (pattern, n, delay))
    slot_case("the uninterrupted run selects slot b for its trial, slot a untouched", None)
