# SPDX-License-Identifier: Apache-2.0
"""--progress tells an update daemon how far each block has come

Machine-readable lines on standard output while blocks are written to
nandsim: one as a block's data begin to flow, at most one more per percent,
100 only once the block (its padded tail included) is on the flash; a bad
erase block in the way, a block that fails and -s going on past it; and
every installation ends with its summary line.
"""

from chips import NAND_2048
from images import Block, mixed_bytes, random_bytes


def build(g):
    two = g.image("progress-two.rom", [
        Block("nand-raw", 0, "kernel", random_bytes(5 * 131072 + 7000, seed=450), "cypher3"),
        Block("nand-raw", 1, "rootfs", mixed_bytes(70000, seed=451)),
    ])
    with g.case("--progress lines for two blocks, a bad erase block in the first one's way") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[2])
        c.prefill(mtd0, 0x00)
        c.burnkit("--progress", "-e", two)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    failing = g.image("progress-failing.rom", [
        Block("nand-raw", 0, "big", random_bytes(5 * 131072 + 70000, seed=452), "cypher3"),
        Block("nand-raw", 1, "small", mixed_bytes(1000, seed=453)),
    ])
    with g.case("a block too large for its partition stops below 100; -s goes on with the next block") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.burnkit("-s", "--progress", "-e", failing)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)
