# SPDX-License-Identifier: Apache-2.0
"""The installation's choices: -o selects partitions, -s goes on past a failed block, -z erases without writing, -m writes simulation files, -V tells what it does

Every partition that a run must not touch holds earlier content (zero
bytes) that must still be there afterwards.
"""

from chips import NAND_2048, NAND_512
from images import Block, mixed_bytes, random_bytes


def build(g):
    a = random_bytes(150000, seed=40)
    b = mixed_bytes(200000, seed=41)
    c_ = random_bytes(90000, seed=42)
    three = g.image("three.rom", [
        Block("nand-raw", 0, "kernel", a, "cypher3"),
        Block("nand-raw", 1, "rootfs", b, "cypher1"),
        Block("nand-raw", 2, "data", c_),
    ])

    with g.case("-o 0,2 installs the blocks for mtd0 and mtd2; mtd1 keeps its earlier content") as c:
        mtd0, mtd1, mtd2, _ = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for d in (mtd0, mtd1, mtd2):
            c.prefill(d, 0x00)
        c.burnkit("-o", "0,2", "-e", three)
        for d in (mtd0, mtd1, mtd2):
            c.expect_flash(d)

    with_bin = g.image("with-bin.rom", [
        Block("nand-raw", 0, "kernel", a, "cypher3"),
        Block("bin", 1, "loader", random_bytes(1000, seed=43)),
        Block("nand-raw", 2, "data", c_),
    ])
    with g.case("a bin block fails the installation before anything is erased") as c:
        mtd0, mtd1, mtd2, _ = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for d in (mtd0, mtd1, mtd2):
            c.prefill(d, 0x00)
        c.burnkit("-e", with_bin)
        for d in (mtd0, mtd1, mtd2):
            c.expect_flash(d)

    with g.case("-s leaves the bin block out, installs the others and fails") as c:
        mtd0, mtd1, mtd2, _ = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for d in (mtd0, mtd1, mtd2):
            c.prefill(d, 0x00)
        c.burnkit("-s", "-e", with_bin)
        for d in (mtd0, mtd1, mtd2):
            c.expect_flash(d)

    missing = g.image("missing-part.rom", [
        Block("nand-raw", 7, "extra", c_),
        Block("nand-raw", 0, "kernel", a, "cypher3"),
    ])
    with g.case("-s leaves out a block whose partition does not exist, installs the other and fails") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x00)
        c.burnkit("-s", "-e", missing)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    one = g.image("one.rom", [Block("nand-raw", 0, "kernel", b, "cypher1")])
    with g.case("-z erases the partition and writes nothing") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x00)
        c.burnkit("-z", "-e", one)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("-m writes the decoded data into fake-mtd0-kernel, without gaps for bad blocks, and leaves the device as it was") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[4, 4], badblocks=[1])
        c.prefill(mtd0, 0x00)
        c.burnkit("-m", "-e", one)
        c.expect_fake("fake-mtd0-kernel")
        c.expect_flash(mtd0)

    with g.case("-m replaces a link fake-mtd0-kernel -> /dev/mtd0 planted in the working folder: mtd0 keeps its earlier content") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.sh("ln -s /dev/mtd0 fake-mtd0-kernel")
        c.burnkit("-m", "-e", one)
        c.sh("[ -L fake-mtd0-kernel ] && tb_fail 'the planted link is still there'")
        c.expect_fake("fake-mtd0-kernel")
        c.expect_flash(mtd0)

    nor = g.image("nor.rom", [Block("nor-raw", 2, "u-boot", random_bytes(70000, seed=45))])
    with g.case("-V -m started with standard output closed prints nothing into the device: mtdram keeps its earlier content") as c:
        c.nandsim(NAND_512, parts=[16])
        ram = c.mtdram(512, 64)
        c.prefill(ram, 0x00)
        # Without its descriptors 0 to 2, the device would take descriptor 1
        # and every flushed line of the run would be written into it.
        c.sh("timeout 120 burnkit -V -m -e %s <&- >&- 2>&- || tb_fail 'burnkit -V -m -e with closed descriptors failed'"
             % nor.guest_path)
        c.burnkit("-m", "-e", nor)
        c.expect_fake("fake-mtd2-u-boot")
        c.expect_flash(ram)

    with g.case("-m -z writes no simulation file and leaves the device as it was") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.burnkit("-m", "-z", "-e", one)
        c.expect_no_fake("fake-mtd0-kernel")
        c.expect_flash(mtd0)

    with g.case("-m -s for a partition that does not exist takes mtd0's geometry and names the file after the block's own id") as c:
        mtd0, _ = c.nandsim(NAND_2048, parts=[4])
        c.prefill(mtd0, 0x00)
        c.burnkit("-m", "-s", "-e", missing)
        c.expect_fake("fake-mtd7-extra")
        c.expect_fake("fake-mtd0-kernel")
        c.expect_flash(mtd0)

    block_file = g.image("kernel.blk", [Block("nand-raw", 1, "kernel", a, "cypher3")], block_file=True)
    with g.case("a stand-alone block file is installed as its one block") as c:
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[4, 4])
        c.prefill(mtd0, 0x00)
        c.burnkit("-e", block_file)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    traced = g.image("traced.rom", [Block("nand-raw", 0, "kernel", random_bytes(300000, seed=44), "cypher3")])
    with g.case("-V shows the geometry the kernel reports, the bad block skipped by erase and writer, and each erase block entered") as c:
        # The lines that carry what the kernel answered; the rest of the
        # trace is compared whole by the end-to-end tests on the host.
        mtd0, _ = c.nandsim(NAND_2048, parts=[4], badblocks=[2])
        c.burnkit("-V", "-e", traced, status=0, output_has=[
            "open mtd:/dev/mtd0",
            "info mtd:type=nand,size=524288,block=131072,page=2048,oob=64  ",
            "erase mtd:from 0x00000000 to 0x00080000...",
            "Skipping bad block at 0x00040000",
            "decode2flash: write align=131072:2048",
            "Writing data to offset 0x00000000:0x00000000,raw",
            "Writing data to offset 0x00020000:0x00020000,raw",
            "write pad = 37856 ,align = 38912 ",
            "Writing data to offset 0x00040000:0x00040000,raw",
            "Bad block at 40000, from 40000 will be skipped",
            "Writing data to offset 0x00040000:0x00060000,raw",
            "decode: 300000   ?=300000   done",
            "blk execute:done",
            "rom execute:done",
        ])
        c.expect_flash(mtd0)
