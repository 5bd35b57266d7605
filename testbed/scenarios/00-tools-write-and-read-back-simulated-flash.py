# SPDX-License-Identifier: Apache-2.0
"""mtd-utils write and read back simulated flash, as the other scenarios rely on

Proves the plumbing before burnkit is involved: the chips appear with the
expected geometry and partitions, nandwrite skips a bad block, and nanddump
reads back what the model says must be there, bad block included.
"""

from chips import NAND_2048, NAND_512
from images import random_bytes


def build(g):
    data = random_bytes(300000, seed=1)

    with g.case("nandwrite skips a bad block on a 2048/64 chip and nanddump finds the data around it") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[1])
        c.sh("[ \"$(cat /sys/class/mtd/mtd0/size)\" = 1048576 ] || tb_fail 'mtd0 is not 1 MiB'")
        c.sh("[ \"$(cat /sys/class/mtd/mtd0/writesize)\" = 2048 ] || tb_fail 'mtd0 pages are not 2048 bytes'")
        c.write_with_tools(mtd0, data)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("nandwrite and nanddump on a 512/16 chip") as c:
        mtd0, _ = c.nandsim(NAND_512, parts=[16])
        c.write_with_tools(mtd0, data[:100000])
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    with g.case("flashcp writes mtdram and the data read back match") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(1024, 64)
        c.write_with_tools(ram, data)
        c.expect_flash(ram)
