# SPDX-License-Identifier: Apache-2.0
"""A damaged header or failed data check keeps the block off the flash unless forced

A block whose header checksum is wrong may name another partition than its
own (here one flipped bit of its id sends a root file system towards the
kernel's partition), and a block whose data fail the check that -f asked for
is not what its maker wrote. Either is refused before anything is erased:
the kernel's partition before it and the partition the block names read back
as they were, and the run ends with exit status 1.
-f force installs them all the same.
"""

from chips import NAND_2048
from images import Block, random_bytes

ID_LOW_BYTE = 39  # the last byte of the big-endian id word


def build(g):
    kernel = random_bytes(150000, seed=550)
    rootfs = random_bytes(200000, seed=551)
    blocks = [Block("nand-raw", 0, "kernel", kernel), Block("nand-raw", 1, "rootfs", rootfs)]
    # Block 1 says id 0 once its low id bit flips: the kernel's partition.
    misdirected = g.image("misdirected.rom", blocks, flip={1: ID_LOW_BYTE})
    corrupted = g.image("corrupted.rom", blocks, flip={1: 128 + 70000})

    for image, how in ((misdirected, "a bad header checksum"), (corrupted, "a failed crc check")):
        args = ("-f", "crc", "-e") if image is corrupted else ("-e",)
        with g.case("%s: the block is refused before its partition is erased, exit 1" % how) as c:
            mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
            c.prefill(mtd0, 0x00)
            c.prefill(mtd1, 0x00)
            c.burnkit(*args, image)
            c.expect_flash(mtd0)
            c.expect_flash(mtd1)

        force = ("-f", "force,crc", "-e") if image is corrupted else ("-f", "force", "-e")
        with g.case("%s with -f force: the block is installed where its header says" % how) as c:
            mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
            c.prefill(mtd0, 0x00)
            c.prefill(mtd1, 0x00)
            c.burnkit(*force, image)
            c.expect_flash(mtd0)
            c.expect_flash(mtd1)
