# SPDX-License-Identifier: Apache-2.0
"""Installing nand-raw blocks writes them page by page where they belong

LZMA and cypher3 payloads on a 2048/64 and a 512/16 chip, page- and
block-aligned tails with the default and a chosen pad byte, bad erase blocks
inside the written range (skipped, each erase block's data one block further
on), and partitions too small for the data, bad blocks counted, which are
refused before anything is erased.
"""

from chips import NAND_2048, NAND_512
from images import Block, mixed_bytes, random_bytes


def build(g):
    kernel = mixed_bytes(300000, seed=10)
    rootfs = random_bytes(2 * 131072 + 5000, seed=11)

    lzma = g.image("kernel-lzma.rom", [Block("nand-raw", 0, "kernel", kernel, "cypher1")])
    with g.case("an LZMA block on a 2048/64 chip: pages from the partition's start, the rest erased") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", lzma)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    c3 = g.image("rootfs-c3.rom", [Block("nand-raw", 1, "rootfs", rootfs, "cypher3")])
    with g.case("a cypher3 block goes to the partition its id names, the tail padded to a page with 0xFF") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x00)
        c.burnkit("-e", c3)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("block alignment with pad byte 0x00 fills the last erase block with zeros") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.burnkit("-a", "block-align,pad=0x00", "-e", c3)
        c.expect_flash(mtd1)

    with g.case("page alignment with pad byte 0x00 pads only the last page with zeros") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.burnkit("-a", "pad=0x00", "-e", lzma)
        c.expect_flash(mtd0)

    exact = g.image("exact.rom", [Block("nand-raw", 0, "exact", random_bytes(3 * 131072, seed=12), "cypher3")])
    with g.case("a payload of whole erase blocks leaves no tail and no padding") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.burnkit("-a", "block-align,pad=0x00", "-e", exact)
        c.expect_flash(mtd0)

    small = g.image("small-page.rom", [
        Block("nand-raw", 0, "boot", mixed_bytes(100000, seed=13), "cypher1"),
        Block("nand-raw", 1, "env", random_bytes(70001, seed=14), "cypher3"),
    ])
    with g.case("LZMA and cypher3 blocks on a 512/16 chip, erase blocks of 16 KiB") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_512, parts=[16, 16])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x00)
        c.burnkit("-e", small)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("block alignment on the 512/16 chip pads to its 16 KiB erase block") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_512, parts=[16, 16])
        c.burnkit("-a", "block-align", "-e", small)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    two = g.image("two-parts.rom", [
        Block("nand-raw", 0, "kernel", kernel, "cypher1"),
        Block("nand-raw", 1, "rootfs", rootfs, "cypher3"),
    ])
    with g.case("bad erase blocks in the written range, one where a partition starts, are skipped") as c:
        # Chip blocks 2 and 8: the third block of mtd0 and the first of mtd1.
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[2, 8])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x00)
        c.burnkit("-e", two)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("a bad erase block on the 512/16 chip is skipped as well") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_512, parts=[16, 16], badblocks=[3])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", small)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    big = g.image("too-big.rom", [Block("nand-raw", 0, "big", random_bytes(5 * 131072 + 70000, seed=15), "cypher3")])
    with g.case("a partition too small for the data is refused before it is erased: it keeps its content") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x5A)
        c.prefill(mtd1, 0x00)
        c.burnkit("-e", big)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    tail_past_end = g.image("last-bad.rom", [Block("nand-raw", 0, "last", random_bytes(3 * 131072 + 9000, seed=16))])
    with g.case("the last erase block bad: one good block too few, refused before anything is erased") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4], badblocks=[3])
        c.prefill(mtd0, 0x5A)
        c.burnkit("-e", tail_past_end)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    lzma_big = random_bytes(5 * 131072 + 70000, seed=17)
    lz = g.image("too-big-lzma.rom", [Block("nand-raw", 0, "big", lzma_big, "cypher1")])
    with g.case("an LZMA block whose header says it is too large for its partition is refused before the erase") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", lz)
        c.expect_flash(mtd0)
