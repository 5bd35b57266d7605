# SPDX-License-Identifier: Apache-2.0
"""Nothing is erased unless the whole image can go in; one installer at a time

Before the first erase burnkit looks at every block of the image: a block
too large for its partition, or a damaged block late in the image, ends the
run with every partition as it was (read back with nanddump). A second
burnkit started while one installs is refused at once and the partition
holds exactly the first image. A reader that goes away (| head) does not
cut the installation short.
"""

from chips import NAND_2048
from images import Block, random_bytes

BLOCK = 128 * 1024
ID_LOW_BYTE = 39  # the last byte of the big-endian id word


def build(g):
    first = g.image("first.rom", [Block("nand-raw", 0, "rootfs", random_bytes(12 * BLOCK + 7000, seed=451))])
    second = g.image("second.rom", [Block("nand-raw", 0, "rootfs", random_bytes(3 * BLOCK, seed=452))])
    with g.case("two installations at once: the second is refused at once, the partition holds the first image") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[16])
        c.prefill(mtd0, 0x00)
        c.burnkit_beside_another(("-e", first), ("-e", second),
                                 "/dev/mtd0 is being installed by another burnkit run: nothing installed\n"
                                 "installed 0 blocks, 0 bytes in %m s\n"
                                 "not installed: block 0 and every block after it\n"
                                 "mtd0 rootfs: untouched\n")
        c.expect_flash(mtd0)

    oversized = g.image("oversized.rom", [Block("nand-raw", 0, "kernel", random_bytes(150000, seed=453)),
                                          Block("nand-raw", 1, "rootfs", random_bytes(4 * BLOCK + 1, seed=454))])
    with g.case("an oversized block is refused before anything is erased: every partition keeps its content") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x5A)
        c.prefill(mtd1, 0xA5)
        c.burnkit("-e", oversized)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("-s leaves the oversized block out, installs the other and fails") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x5A)
        c.prefill(mtd1, 0xA5)
        c.burnkit("-s", "-e", oversized)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    three = [Block("nand-raw", 0, "kernel", random_bytes(150000, seed=455)),
             Block("nand-raw", 1, "rootfs", random_bytes(200000, seed=456)),
             Block("nand-raw", 2, "data", random_bytes(100000, seed=457))]
    damaged_last = g.image("damaged-last.rom", three, flip={2: ID_LOW_BYTE})
    with g.case("a damaged last block: every partition before it keeps its content") as c:
        devices = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for dev, value in zip(devices[:3], (0x11, 0x22, 0x33)):
            c.prefill(dev, value)
        c.burnkit("-e", damaged_last)
        for dev in devices[:3]:
            c.expect_flash(dev)

    whole = g.image("whole.rom", three)
    with g.case("burnkit -V -e | head: the reader goes away, the installation goes on to its end") as c:
        devices = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for dev in devices[:3]:
            c.prefill(dev, 0x00)
        c.burnkit_into_head(3, "-e", whole)
        for dev in devices[:3]:
            c.expect_flash(dev)
