# SPDX-License-Identifier: Apache-2.0
"""What the installation refuses, and how it reports what the kernel refuses

Every failure line of the installation that this kernel's MTD drivers can
bring about, each in a run of the binary: a missing partition, a chip
geometry the page writer does not handle, an OOB layout the kernel will not
report, a device node that is no MTD device and a cypher value outside the
table (all found before anything is erased), an erase block that will not
erase, a simulation file that cannot be created or cannot grow, and an
oversized block header. (Too-small
partitions are in the nand-raw and mtdram groups.) A "%m" in an expected
output stands for an error text that no particular failing call fixes.
"""

from chips import NAND_2048, NAND_4096
from images import Block, oob_pages, random_bytes


def build(g):
    data = random_bytes(100000, seed=50)
    img = g.image("kernel.rom", [Block("nand-raw", 0, "kernel", data)])

    gone = g.image("mtd5.rom", [Block("nand-raw", 5, "extra", data), Block("nand-raw", 0, "kernel", data)])
    with g.case("a block for a partition that does not exist fails the installation before anything is touched") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", gone)
        c.expect_flash(mtd0)

    with g.case("a 4096/128 chip, whose pages the writer does not handle, is refused before the erase") as c:
        mtd0, _ = c.nandsim(NAND_4096, parts=[8])
        c.burnkit("-e", img)
        c.expect_flash(mtd0)

    pages = g.image("oob.rom", [Block("nand-oob", 0, "kernel", oob_pages(NAND_2048, 20, seed=51))])
    with g.case("a nand-oob block on a chip with BCH ECC, whose OOB layout the kernel will not report, is refused") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4], bch=8)
        c.burnkit("-e", pages)
        c.expect_flash(mtd0)

    node = g.image("mtd20.rom", [Block("nand-raw", 20, "kernel", data)])
    with g.case("a device node that is not an MTD device: its geometry cannot be read, refused before anything") as c:
        c.nandsim(NAND_2048, parts=[4])
        c.not_an_mtd_device(20)
        c.burnkit("-e", node)

    with g.case("the same node in a simulation run: refused before the simulation file is created") as c:
        c.nandsim(NAND_2048, parts=[4])
        c.not_an_mtd_device(20)
        c.burnkit("-m", "-e", node)
        c.expect_no_fake("fake-mtd20-kernel")

    big = g.image("three-blocks.rom", [Block("nand-raw", 0, "kernel", random_bytes(3 * 131072 - 5000, seed=52))])
    with g.case("an erase failure is reported, every other block erased, and the block fails unwritten") as c:
        # nandsim's weak block 1 reports every erase as failed (after erasing
        # it); on a worn chip such a block keeps old bits, so nothing is
        # written over it.
        mtd0, _ = c.nandsim(NAND_2048, parts=[4], weakblocks=[1])
        c.prefill(mtd0, 0x5A)
        c.burnkit("-e", big)
        c.expect_flash(mtd0)

    with g.case("a simulation file that cannot be created (a folder of that name) fails the block") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4])
        c.folder_entry_in_the_way("fake-mtd0-kernel")
        c.burnkit("-m", "-e", img)

    with g.case("a simulation file in a full folder: the failed write ends the block, what fitted stays") as c:
        c.nandsim(NAND_2048, parts=[4])
        c.small_working_folder(64)
        c.burnkit("-m", "-e", big)
        c.expect_fake("fake-mtd0-kernel")

    nor = g.image("nor.rom", [Block("nor-raw", 2, "boot", random_bytes(100000, seed=53))])
    with g.case("a simulation file for mtdram in a full folder: the plain writer's failed write ends the block") as c:
        # Two partitions cover the whole chip, so mtdram becomes mtd2.
        c.nandsim(NAND_2048, parts=[4, 2044])
        c.mtdram(1024, 64)
        c.small_working_folder(64)
        c.burnkit("-m", "-e", nor)
        c.expect_fake("fake-mtd2-boot")

    bad_cypher = g.image("cypher7.rom", [Block("nand-raw", 0, "kernel", data)], patch={0: {"cypher": 7}})
    with g.case("a cypher value outside the table is refused before the partition is erased") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", bad_cypher)
        c.expect_flash(mtd0)

    oversized = g.image("hsize145.rom", [Block("nand-raw", 0, "kernel", data), Block("nand-raw", 1, "rootfs", data)],
                        patch={1: {"hsize": 145}})
    with g.case("a block header of 145 bytes hides every block after it: refused before anything is erased") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x00)
        c.burnkit("-e", oversized)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)
