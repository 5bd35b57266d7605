# SPDX-License-Identifier: Apache-2.0
"""A dry run with --geometry prints and writes what a dry run against the real partition of that geometry does

Each case runs burnkit -V -m -e twice in the same guest: once against the
nandsim or mtdram partitions loaded for it, once with those partitions
described by --geometry (and the devices left alone). The two exit
statuses, the two whole listings and every simulation file must be the
same, byte for byte, failures included.
"""

from chips import NAND_2048, NAND_512
from group import q
from images import Block, mixed_bytes, oob_pages, random_bytes


def geometry(dev):
    """The --geometry text of a device of the guest."""
    if dev.kind == "ram":
        text = "mtd%d=ram:1:0:%d:%d" % (dev.number, dev.erasesize, dev.size)
    else:
        text = "mtd%d=nand:%d:%d:%d:%d" % (dev.number, dev.writesize, dev.oobsize, dev.erasesize, dev.size)
    if dev.bad:
        text += ",bad=" + "+".join(str(b) for b in sorted(dev.bad))
    return text


def same_dry_run(c, status, image, devices):
    args = " ".join("--geometry %s" % q(geometry(d)) for d in devices)
    c.sh("tb_same_dry_run %d %s %s" % (status, image.guest_path, args))


def build(g):
    two = g.image("two.rom", [
        Block("nand-raw", 0, "kernel", random_bytes(300000, seed=60), "cypher3"),
        Block("nand-oob", 1, "rootfs", oob_pages(NAND_2048, 70, seed=61), "cypher1"),
    ])
    with g.case("2048/64 pages: a raw block past a bad erase block and an LZMA nand-oob block") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4], badblocks=[1])
        same_dry_run(c, 0, two, [mtd0, mtd1])

    small = g.image("small.rom", [Block("nand-oob", 0, "boot", oob_pages(NAND_512, 100, seed=62))])
    with g.case("512/16 pages: a nand-oob block with the kernel's small-page OOB layout, over a bad block") as c:
        mtd0, _ = c.nandsim(NAND_512, parts=[8], badblocks=[2])
        same_dry_run(c, 0, small, [mtd0])

    big = g.image("big.rom", [Block("nand-raw", 0, "kernel", mixed_bytes(400000, seed=63))])
    with g.case("an image that does not fit: the same refusal of the same chunk") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[3])
        same_dry_run(c, 1, big, [mtd0])

    with g.case("a bad last erase block: the data do not fit, the same way") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4], badblocks=[3])
        same_dry_run(c, 1, big, [mtd0])

    nor = g.image("nor.rom", [Block("nor-raw", 2, "boot", random_bytes(20000, seed=64), "cypher4")])
    with g.case("mtdram: a nor-raw block written in units of one byte") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(256, 64)
        same_dry_run(c, 0, nor, [ram])
