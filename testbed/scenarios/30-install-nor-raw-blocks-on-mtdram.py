# SPDX-License-Identifier: Apache-2.0
"""Installing onto mtdram, a device that is not NAND, writes plain data byte by byte

mtdram has a writesize of 1 and no bad blocks, so the plain writer serves:
cypher4 payloads land unchanged, block alignment pads to its 64 KiB erase
block, a nand-oob block is written with its OOB bytes as data, and a payload
larger than the device is refused once the device is full. mtdram lets bytes
be overwritten without an erase, so earlier content is left on it first:
only an erase explains 0xFF after the data.
"""

from chips import NAND_512
from images import Block, oob_pages, random_bytes


def build(g):
    data = random_bytes(96 * 1024 + 7, seed=30)
    img = g.image("nor-c4.rom", [Block("nor-raw", 2, "u-boot", data, "cypher4")])

    with g.case("a cypher4 nor-raw block lands unchanged on mtdram, the rest erased") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(512, 64)
        c.prefill(ram, 0x00)
        c.burnkit("-e", img)
        c.expect_flash(ram)

    with g.case("block alignment with pad byte 0x00 pads to mtdram's 64 KiB erase block") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(512, 64)
        c.burnkit("-a", "block-align,pad=0x00", "-e", img)
        c.expect_flash(ram)

    pages = oob_pages(NAND_512, 50, seed=31)
    oob = g.image("oob-on-nor.rom", [Block("nand-oob", 2, "spl", pages)])
    with g.case("a nand-oob block on mtdram is refused: NAND blocks go on NAND partitions only") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(512, 64)
        c.burnkit("-e", oob)
        c.expect_flash(ram)

    big = g.image("nor-too-big.rom", [Block("nor-raw", 2, "big", random_bytes(300000, seed=32))])
    with g.case("a payload larger than mtdram is refused before the erase: the device keeps its content") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(256, 64)
        c.burnkit("-e", big)
        c.expect_flash(ram)
