# SPDX-License-Identifier: Apache-2.0
"""Interrupted installations: a multi-block image, the points at which a run
of it is cut short, and the case that cuts one run short and runs it again.

The image has a nand-raw block, a nand-oob block and an LZMA nand-raw block
on three partitions of a 2048/64 nandsim chip, and a nor-raw block on
mtdram. A point is where the signal goes: after the N-th erase progress
text, the N-th full-chunk trace line or the N-th padded-tail line of
burnkit -V, plus a delay. After the cut, the same command runs again
without -V; every partition must then read back as after one uninterrupted
run, which the model gives.
"""

import random

from chips import NAND_2048
from images import Block, mixed_bytes, oob_pages, random_bytes

KIB = 1024
BLOCK = 128 * KIB
PARTS = [4, 4, 4, 2036]  # mtd0..mtd3; mtdram becomes mtd4

# burnkit -V texts that mark the phases (the chunk trace line is
# "%-12s:%-8d,..." with "write"), and how often each comes in one run.
PHASES = {
    "erase": ("Erasing", 3 * 4 + 8),  # three NAND partitions of 4 blocks, mtdram of 8
    "write": ("write       :", 2 + 2 + 2 + 2),
    "tail": ("write pad", 4),
}


def image(g):
    blocks = [
        Block("nand-raw", 0, "kernel", random_bytes(2 * BLOCK + 3000, seed=701)),
        Block("nand-oob", 1, "spl", oob_pages(NAND_2048, 2 * 64 + 10, seed=702)),
        Block("nand-raw", 2, "rootfs", mixed_bytes(2 * BLOCK + 5000, seed=703), "cypher1"),
        Block("nor-raw", 4, "boot", random_bytes(2 * 64 * KIB + 100, seed=704)),
    ]
    return g.image("interrupted.rom", blocks)


def points(seed, count):
    """count points (signal-free), spread over the phases in turn, each with
    a pseudo-random occurrence and delay of the given seed."""
    rng = random.Random(seed)
    names = list(PHASES)
    out = []
    for i in range(count):
        phase = names[i % len(names)]
        pattern, occurrences = PHASES[phase]
        out.append((phase, pattern, rng.randrange(1, occurrences + 1), rng.choice([0, 0, 2000, 10000, 40000])))
    return out


def interrupted_case(g, img, title, signal, pattern, n, delay):
    """One case: a run cut short by signal at the point, then the same run
    again, then every partition read back."""
    with g.case(title) as c:
        mtd0, mtd1, mtd2, _ = c.nandsim(NAND_2048, parts=PARTS)
        ram = c.mtdram(512, 64)
        for dev, value in ((mtd0, 0x11), (mtd1, 0x22), (mtd2, 0x33), (ram, 0x44)):
            c.prefill(dev, value)
        c.sh("tb_burnkit_signal %s '%s' %d %d -e %s" % (signal, pattern, n, delay, img.guest_path))
        if signal != "KILL":
            c.sh("tb_expect_stopped SIG%s" % signal)
        c.burnkit("-e", img)
        for dev in (mtd0, mtd1, mtd2, ram):
            c.expect_flash(dev)
        c.expect_flash_oob(mtd1)
