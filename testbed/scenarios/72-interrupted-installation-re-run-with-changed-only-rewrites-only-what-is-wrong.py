# SPDX-License-Identifier: Apache-2.0
"""After an interrupted installation, the re-run with --changed-only rewrites only what the cut left wrong

An installation of four blocks (nand-raw, nand-oob, LZMA nand-raw on a
2048/64 nandsim chip, nor-raw on mtdram) is killed (SIGKILL) at a seeded
point of its -V output, by a plain -e or by -e --changed-only. The guest
then counts the erase blocks of the four partitions that differ from what
one uninterrupted run leaves (nanddump --oob, every byte but the ECC
bytes; mtdram's data), re-runs with --changed-only, and requires its
closing line to have rewritten or erased exactly those and kept the
others. Every partition must then read back as after one uninterrupted
run, and a third run keeps everything.
"""

from chips import NAND_2048
from interrupted import PARTS, image
from model import run_burnkit

PAGE_WITH_OOB = 2048 + 64
NAND_UNIT = 64 * PAGE_WITH_OOB  # one erase block in nanddump --oob
GOOD_BLOCKS = 3 * 4 + 8  # the three NAND partitions of 4 erase blocks, mtdram of 8

# Where the first run is cut: after the N-th erase progress text, chunk
# trace line or padded-tail line of its -V output, plus a delay. A run with
# --changed-only prints no erase progress: its points are in the chunk
# trace and the tails.
PLAIN_POINTS = [("erase", "Erasing", 3, 40000), ("write", "write       :", 3, 2000), ("tail", "write pad", 1, 0)]
CHANGED_ONLY_POINTS = [("write", "write       :", 3, 2000), ("tail", "write pad", 2, 0), ("write", "write       :", 6, 0)]


def rerun_case(g, img, title, first, pattern, n, delay):
    with g.case(title) as c:
        mtd0, mtd1, mtd2, _ = c.nandsim(NAND_2048, parts=PARTS)
        ram = c.mtdram(512, 64)
        for dev, value in ((mtd0, 0x11), (mtd1, 0x22), (mtd2, 0x33), (ram, 0x44)):
            c.prefill(dev, value)
        c.sh("rm -f /tmp/tb-differing")
        c.sh("tb_burnkit_signal KILL '%s' %d %d %s-e %s" % (pattern, n, delay, first, img.guest_path))
        # What one uninterrupted run leaves, whatever the cut left.
        run_burnkit(c.devices, c.fake_files, img.content, img.plain, ["-e", img.guest_path])
        for dev in (mtd0, mtd1, mtd2):
            f = c.g.file(c._stem("%s.final" % dev.name), dev.dump_oob())
            c.sh("tb_differing_blocks %s %s %d %d %d 40-63" % (dev.name, f, NAND_UNIT, PAGE_WITH_OOB, 2048))
        f = c.g.file(c._stem("%s.final" % ram.name), ram.dump())
        c.sh("tb_differing_blocks %s %s %d" % (ram.name, f, 64 * 1024))
        c.sh("tb_burnkit_rewrites %d --changed-only -e %s" % (GOOD_BLOCKS, img.guest_path))
        for dev in (mtd0, mtd1, mtd2, ram):
            c.expect_flash(dev)
        c.expect_flash_oob(mtd1)
        c.burnkit("--changed-only", "-e", img)


def build(g):
    img = image(g)
    for phase, pattern, n, delay in PLAIN_POINTS:
        rerun_case(g, img, "-e killed during the %s (%s #%d + %d us); --changed-only rewrites what differs"
                   % (phase, pattern.strip(), n, delay), "", pattern, n, delay)
    for phase, pattern, n, delay in CHANGED_ONLY_POINTS:
        rerun_case(g, img, "-e --changed-only killed during the %s (%s #%d + %d us); the re-run rewrites what differs"
                   % (phase, pattern.strip(), n, delay), "--changed-only ", pattern, n, delay)
