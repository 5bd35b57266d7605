# SPDX-License-Identifier: Apache-2.0
"""Worn NAND: a failed erase or program fails its block, the partitions before stay installed

nandsim makes the faults of a worn chip deterministic: weakblocks= an
erase that fails (EIO), weakpages= a program that fails (EIO), gravepages=
a page that reads back with uncorrectable ECC errors. All on a 2048/64
chip whose first two partitions have four erase blocks each; the image
installs mtd0 first, then the worn mtd1, then mtd0 again (which a walk
that went on would show).
"""

from chips import NAND_2048
from images import Block, oob_pages, random_bytes

PARTS = [4, 4, 2040]
PAGES = 64  # per erase block


def build(g):
    first = Block("nand-raw", 0, "kernel", random_bytes(2 * 131072 + 500, seed=801))
    again = Block("nand-raw", 0, "again", random_bytes(1000, seed=802))
    raw = g.image("worn-raw.rom", [first, Block("nand-raw", 1, "rootfs", random_bytes(3 * 131072, seed=803)), again])
    oob = g.image("worn-oob.rom", [first, Block("nand-oob", 1, "spl", oob_pages(NAND_2048, 3 * PAGES, seed=804)),
                                   again])
    # mtd1's erase block 1 and, within it, page 5.
    weak_block = 4 + 1
    weak_page = weak_block * PAGES + 5

    with g.case("an erase that fails on mtd1: reported, the block fails, mtd0 keeps what was installed") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=PARTS, weakblocks=[weak_block])
        c.burnkit("-e", raw)
        c.expect_flash(mtd0)

    with g.case("a page of mtd1 that cannot be programmed: the write fails the block, mtd0 stays installed") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=PARTS, weakpages=[weak_page])
        c.burnkit("-e", raw)
        c.expect_flash(mtd0)

    with g.case("the same page under a nand-oob block: its OOB bytes already fail to program") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=PARTS, weakpages=[weak_page])
        c.burnkit("-e", oob)
        c.expect_flash(mtd0)

    one = g.image("grave.rom", [Block("nand-raw", 1, "rootfs", random_bytes(3 * 131072, seed=805))])
    with g.case("a grave page of mtd1: the installation cannot see it, a read of the page reports it") as c:
        _, mtd1, _ = c.nandsim(NAND_2048, parts=PARTS, gravepages=[weak_page])
        c.burnkit("-e", one)
        c.sh("tb_expect_ecc_failure mtd1")

    with g.case("the same grave page with --readback: the damaged read fails the block") as c:
        # mtd1's page 69 (erase block 1, page 5) starts at 0x22800; which of
        # its bytes the ECC failure damages is the simulator's business.
        c.nandsim(NAND_2048, parts=PARTS, gravepages=[weak_page])
        c.burnkit("--readback", "-e", one, status=1,
                  output_has=["read back differs,/dev/mtd1,block rootfs,offset 0x00022",
                              "failed to decode by cypher(0)!"])

    # --markbad: the worn block is marked bad, its data go to the next good
    # block, and the partition reads (bad blocks as 0xFF) as a run on a chip
    # with that block bad from the start.
    with g.case("--markbad: a page that cannot be programmed marks its block bad, the data go one block on") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=PARTS, weakpages=[weak_page])
        c.burnkit("--markbad", "-e", raw)
        c.expect_flash(mtd0)
        c.expect_flash_padbad(mtd1)

    with g.case("--markbad: an erase that fails marks its block bad, the writer passes over it") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=PARTS, weakblocks=[weak_block])
        c.burnkit("--markbad", "-e", raw)
        c.expect_flash(mtd0)
        c.expect_flash_padbad(mtd1)

    with g.case("--markbad with a nand-oob block: the failed OOB program moves the block's pages and OOB bytes") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=PARTS, weakpages=[weak_page])
        c.burnkit("--markbad", "-e", oob)
        c.expect_flash_padbad(mtd1)
        c.expect_flash_oob(mtd1)
