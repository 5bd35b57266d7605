# SPDX-License-Identifier: Apache-2.0
"""--readback reads every written chunk back from the flash and the run passes

The installation with --readback on the kernel's own drivers: NAND data over
a bad erase block that the writer skips, the free OOB bytes of a nand-oob
block (read back through MEMREADOOB), plain data on mtdram, and a simulation
file. nandsim and mtdram keep what was written, so every read-back passes:
the output is what the same run without --readback prints, and the flash
holds what it must.
"""

from chips import NAND_2048, NAND_512
from images import Block, mixed_bytes, oob_pages, random_bytes


def build(g):
    rom = g.image("nand.rom", [
        Block("nand-raw", 0, "kernel", random_bytes(300000, seed=600)),
        Block("nand-raw", 1, "rootfs", mixed_bytes(400000, seed=601), cypher="cypher1"),
        Block("nand-oob", 2, "data", oob_pages(NAND_2048, 100, seed=602), cypher="cypher3"),
    ])
    with g.case("nand-raw, LZMA and nand-oob blocks over bad erase blocks, each chunk read back") as c:
        mtd0, mtd1, mtd2, _ = c.nandsim(NAND_2048, parts=[4, 6, 4], badblocks=[1, 5])
        c.prefill(mtd0, 0x00)
        c.burnkit("--readback", "-e", rom)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)
        c.expect_flash(mtd2)
        c.expect_flash_oob(mtd2)

    small = g.image("small.rom", [Block("nand-oob", 0, "boot", oob_pages(NAND_512, 70, seed=603))])
    with g.case("nand-oob on 512/16 pages: free OOB bytes 8..15 read back") as c:
        mtd0, _ = c.nandsim(NAND_512, parts=[8])
        c.burnkit("--readback", "-e", small)
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    nor = g.image("nor.rom", [Block("nor-raw", 2, "boot", random_bytes(200000, seed=604), cypher="cypher4")])
    with g.case("nor-raw on mtdram read back") as c:
        c.nandsim(NAND_2048, parts=[4, 2044])
        ram = c.mtdram(1024, 64)
        c.prefill(ram, 0x00)
        c.burnkit("--readback", "-e", nor)
        c.expect_flash(ram)

    sim = g.image("sim.rom", [Block("nand-oob", 0, "boot", oob_pages(NAND_2048, 70, seed=605))])
    with g.case("a simulation run reads back its simulation file") as c:
        c.nandsim(NAND_2048, parts=[4])
        c.burnkit("--readback", "-m", "-e", sim)
        c.expect_fake("fake-mtd0-boot")
