# SPDX-License-Identifier: Apache-2.0
"""Re-installing with --changed-only rewrites only the erase blocks that differ

-e --changed-only reads each erase block before it would erase it and
erases and programs it only when it differs from what the installation
leaves there. The proof that a kept block was not touched: the partition
first receives a nand-oob block, whose free OOB bytes a nand-raw block with
the same page data leaves alone when it keeps the block, but which an erase
would clear (nanddump --oob shows them). Every case reads back the whole
partition and checks the run's closing line with the kept, rewritten and
erased counts.
"""

from chips import NAND_2048
from images import Block, oob_pages, random_bytes

PAGE, OOB = 2048, 64
BLOCK = 128 * 1024


def page_data(pages):
    return b"".join(pages[i:i + PAGE] for i in range(0, len(pages), PAGE + OOB))


def build(g):
    with_oob = oob_pages(NAND_2048, 200, seed=651)  # three erase blocks and 8 pages
    oob_img = g.image("oob.rom", [Block("nand-oob", 0, "kernel", with_oob)])
    raw = page_data(with_oob)
    raw_img = g.image("raw.rom", [Block("nand-raw", 0, "kernel", raw)])
    changed = bytearray(raw)
    changed[BLOCK + 5 * PAGE + 7] ^= 0x20  # erase block 1, page 5
    changed_img = g.image("raw-changed.rom", [Block("nand-raw", 0, "kernel", bytes(changed))])
    nor = random_bytes(3 * 64 * 1024 + 100, seed=652)
    nor_img = g.image("nor.rom", [Block("nor-raw", 3, "boot", nor)])

    with g.case("an unchanged re-installation erases and programs nothing: free OOB bytes a rewrite would clear stay") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[3])
        c.burnkit("-e", oob_img)
        c.burnkit("--changed-only", "-e", raw_img)
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    with g.case("one changed page rewrites exactly its erase block (its free OOB bytes cleared, the others kept)") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8], badblocks=[3])
        c.burnkit("-e", oob_img)
        c.burnkit("--changed-only", "-e", changed_img)
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    free_changed = bytearray(with_oob)
    free_changed[70 * (PAGE + OOB) + PAGE + 9] ^= 0xFF  # a free OOB byte of page 70, erase block 1
    free_img = g.image("oob-free-changed.rom", [Block("nand-oob", 0, "kernel", bytes(free_changed))])
    with g.case("a nand-oob block whose free OOB bytes differ rewrites that erase block") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.burnkit("-e", oob_img)
        c.burnkit("--changed-only", "-e", free_img)
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    short_img = g.image("raw-short.rom", [Block("nand-raw", 0, "kernel", raw[:BLOCK + 3000])])
    with g.case("erase blocks past the data are erased when they hold something, kept when already erased") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x5A, 5 * BLOCK)
        c.burnkit("--changed-only", "-e", short_img)
        c.expect_flash(mtd0)
        c.expect_flash_oob(mtd0)

    with g.case("on mtdram a re-installation keeps what is there and rewrites the block that differs") as c:
        c.nandsim(NAND_2048, parts=[8, 8])
        ram = c.mtdram(512, 64)
        c.burnkit("-e", nor_img)
        c.burnkit("--changed-only", "-e", nor_img)
        c.write_with_tools(ram, nor[:70000] + b"\x00" + nor[70001:])
        c.burnkit("--changed-only", "-e", nor_img)
        c.expect_flash(ram)

    with g.case("a simulation run compares with the simulation file and rewrites only the chunk that differs") as c:
        c.nandsim(NAND_2048, parts=[8, 8], badblocks=[1])
        c.burnkit("-m", "-e", raw_img)
        c.burnkit("--changed-only", "-m", "-e", changed_img)
        c.expect_fake("fake-mtd0-kernel")

    with g.case("a simulation file longer than the new data is cut where the data end") as c:
        c.nandsim(NAND_2048, parts=[8, 8], badblocks=[1])
        c.burnkit("-m", "-e", raw_img)
        c.burnkit("--changed-only", "-m", "-e", short_img)
        c.expect_fake("fake-mtd0-kernel")

    grave_page = BLOCK // PAGE * 2 + 9  # erase block 2 of mtd0
    with g.case("a block with a grave page counts as changed: the ECC failure is seen although read() succeeds") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[8, 8], gravepages=[grave_page])
        c.burnkit("-e", raw_img)
        c.burnkit("--changed-only", "-V", "-e", raw_img, status=0,
                  output_has=["changed-only: kept erase block 0x00000000, unchanged",
                              "changed-only: kept erase block 0x00020000, unchanged",
                              "changed-only: rewriting erase block 0x00040000, uncorrectable ECC error",
                              "changed-only: kept 7 erase blocks, rewrote 1, erased 0"])
        c.expect_flash(mtd0, length=2 * BLOCK)
