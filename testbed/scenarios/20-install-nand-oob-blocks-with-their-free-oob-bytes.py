# SPDX-License-Identifier: Apache-2.0
"""Installing nand-oob blocks writes every page with the free bytes of its OOB area

The input gives every page's data followed by a whole OOB area of random
bytes. What must read back (nanddump --oob): the page data, the input's
bytes in the free OOB regions that the driver reports (2:38 on 2048/64, 8:8
on 512/16), and 0xFF in every other OOB byte that is not ECC. The ECC bytes
(40..63 and 0..3,6,7) are computed and written by the driver's software
ECC, not by burnkit, so they are the only bytes not compared. In a
simulation run nothing computes ECC: the simulation file is compared whole.
"""

from chips import NAND_2048, NAND_512
from images import Block, oob_pages


def build(g):
    big_pages = oob_pages(NAND_2048, 100, seed=20)  # one erase block and 36 pages
    img = g.image("oob-2048.rom", [Block("nand-oob", 0, "kernel", big_pages)])
    with g.case("a nand-oob block on a 2048/64 chip: page data and the free OOB bytes, other OOB bytes 0xFF") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", img)
        c.expect_flash_oob(mtd0)
        c.expect_flash(mtd0)

    small_pages = oob_pages(NAND_512, 300, seed=21)  # nine erase blocks and 12 pages
    lz = g.image("oob-512-lzma.rom", [Block("nand-oob", 1, "boot", small_pages, "cypher1")])
    with g.case("an LZMA nand-oob block on a 512/16 chip") as c:
        _, mtd1, _ = c.nandsim(NAND_512, parts=[16, 16])
        c.prefill(mtd1, 0x00)
        c.burnkit("-e", lz)
        c.expect_flash_oob(mtd1)

    ragged = big_pages[:30 * 2112 + 1000]
    rimg = g.image("oob-ragged.rom", [Block("nand-oob", 0, "ragged", ragged, "cypher3")])
    with g.case("a nand-oob payload ending inside a page is padded to a whole page and OOB area with the pad byte") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.burnkit("-a", "pad=0x00", "-e", rimg)
        c.expect_flash_oob(mtd0)

    many = oob_pages(NAND_2048, 200, seed=22)
    bimg = g.image("oob-bad.rom", [Block("nand-oob", 0, "kernel", many)])
    with g.case("a bad erase block inside a nand-oob block is skipped with its OOB areas") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[1])
        c.burnkit("-e", bimg)
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    with g.case("a simulation run of a nand-oob block writes page, OOB area, page, ... into the file, bad blocks leaving no gap") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[1])
        c.prefill(mtd0, 0x00)
        c.burnkit("-m", "-e", bimg)
        c.expect_fake("fake-mtd0-kernel")
        c.expect_flash(mtd0)

    sm = g.image("oob-small-sim.rom", [Block("nand-oob", 0, "boot", small_pages[:40 * 528])])
    with g.case("a simulation run on the 512/16 chip keeps only the 8:8 free region of each OOB area") as c:
        c.nandsim(NAND_512, parts=[16, 16])
        c.burnkit("-m", "-e", sm)
        c.expect_fake("fake-mtd0-boot")
