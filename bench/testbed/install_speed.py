# SPDX-License-Identifier: Apache-2.0
"""bench: burnkit -e against mtd-utils on the same simulated chips, in the same guest

nand-raw: one 64 MiB cypher-0 block onto a 65 MiB partition of a 2048/64
nandsim chip, burnkit -e against flash_erase of the partition followed by
nandwrite -p of the same bytes (read from the image itself, past the
headers). mtdram: a 1 MiB nor-raw block onto the 1 MiB device, against
flash_erase followed by flashcp (which also reads back what it wrote).
The same two blocks are also installed with and without --readback, which
reads every chunk back after writing it: the cost of the read-back.
The same two re-installed with --changed-only onto partitions that hold
them already: against -e (unchanged, and with one erase block in ten
changed), and on mtdram against flashcp (its -p, which would copy only what
differs, fails in the guest).
The pre-flight's cost: an image whose last block names a partition that is
not there is refused by the pre-flight after it walked every header and
asked mtd0 for its bad blocks, and nothing is written. That run followed by
a plain -e, against a run refused at once (no such image) followed by the
same -e, is 1 + what the pre-flight costs of an installation, the start of
the program taken out (aim: 1.05).
And the 64 MiB install with --pubkey (a signature made by minisign on the
host), alone and with --readback, against burnkit -e: the signature check
is one more read and BLAKE2b hash of the image before anything is erased;
and signed by mkrom --sign with its chunk list, where the check reads two
small files and then each chunk as it is installed, in one pass.

Every row is paired rounds of its two commands in the guest's one boot
(testbed/host/bench_rows.py), the partition checked to hold the payload
after the warm-up and the last runs; the host makes the figures, intervals
and verdicts from the rounds (scripts/bench.py).
"""

import shutil

from bench_rows import paired_row as paired
from chips import NAND_2048
from images import Block, random_bytes

NAND_BYTES = 64 * 1024 * 1024
RAM_BYTES = 1024 * 1024


def build(g):
    nand_data = random_bytes(NAND_BYTES, seed=100)
    nand_img = g.image("nand-64m.rom", [Block("nand-raw", 0, "bench", nand_data, check="none")])
    ram_data = random_bytes(RAM_BYTES, seed=101)
    # nandsim's partitions are mtd0 to mtd2, so mtdram comes up as mtd3.
    ram_img = g.image("ram-1m.rom", [Block("nor-raw", 3, "bench", ram_data, check="none")])
    ram_bin = g.file("ram-1m.bin", ram_data)
    # Where the payload starts in the image: after the ROM and block headers.
    skip = 128 + 128
    nand_chip = "-e 64 MiB nand-raw cypher0 on nandsim 2048/64"
    ram_chip = "-e 1 MiB nor-raw on mtdram (writesize 1)"

    with g.case("nand-raw 64 MiB on 2048/64: burnkit -e against flash_erase + nandwrite -p") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        paired(c, "nand-nandwrite", "<=1.0", "%s vs flash_erase + nandwrite" % nand_chip, mtd0.name, nand_data,
               "burnkit -e %s" % nand_img.guest_path,
               "flash_erase -q /dev/%s 0 0 && nandwrite -q -p --input-skip=%d --input-size=%d /dev/%s %s" % (
                   mtd0.name, skip, NAND_BYTES, mtd0.name, nand_img.guest_path))

    with g.case("nor-raw 1 MiB on mtdram: burnkit -e against flash_erase + flashcp") as c:
        c.nandsim(NAND_2048, parts=[520, 8])
        ram = c.mtdram(1024, 64)
        paired(c, "ram-flashcp", "<=1.5", "%s vs flash_erase + flashcp" % ram_chip, ram.name, ram_data,
               "burnkit -e %s" % ram_img.guest_path,
               "flash_erase -q /dev/%s 0 0 && flashcp %s /dev/%s" % (ram.name, ram_bin, ram.name))

    # The pre-flight reads headers only: a small payload gives the walk, the
    # header checks and the bad-block answers of mtd0 that the 64 MiB image
    # gets, without a second 64 MiB file in the guest.
    refused = g.image("nand-preflight-refused.rom", [Block("nand-raw", 0, "bench", b"x" * 4096, check="none"),
                                                     Block("nand-raw", 9, "absent", b"x" * 16, check="none")])
    with g.case("nand-raw 64 MiB on 2048/64: the pre-flight alone, then burnkit -e, against burnkit -e") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        paired(c, "nand-preflight", "<=1.05", "%s: pre-flight alone + burnkit -e against a start refused at once + burnkit -e" % nand_chip,
               mtd0.name, nand_data, "burnkit -e %s >/dev/null; burnkit -e %s" % (refused.guest_path, nand_img.guest_path),
               # The same one more start of the program, refused at once
               # (no such image): what is left is the pre-flight's work.
               "burnkit -e %s.absent >/dev/null; burnkit -e %s" % (nand_img.guest_path, nand_img.guest_path))

    # An option of burnkit against the plain run: the figure is the option's
    # time over the plain one's, a cost to show; the signature check aims at
    # 1.15.
    with g.case("nand-raw 64 MiB on 2048/64: burnkit --readback -e against burnkit -e") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        paired(c, "nand-readback", "report", "%s: burnkit --readback -e against burnkit -e" % nand_chip, mtd0.name,
               nand_data, "burnkit --readback -e %s" % nand_img.guest_path, "burnkit -e %s" % nand_img.guest_path)

    with g.case("nor-raw 1 MiB on mtdram: burnkit --readback -e against burnkit -e") as c:
        c.nandsim(NAND_2048, parts=[520, 8])
        ram = c.mtdram(1024, 64)
        paired(c, "ram-readback", "report", "%s: burnkit --readback -e against burnkit -e" % ram_chip, ram.name,
               ram_data, "burnkit --readback -e %s" % ram_img.guest_path, "burnkit -e %s" % ram_img.guest_path)

    # --changed-only onto a partition that already holds the payload (the
    # warm-up run puts it there): unchanged against a full -e; with one
    # erase block in ten changed, as two runs (to an image whose every tenth
    # erase block differs, and back), each rewriting those blocks, against
    # one -e; and on mtdram against flashcp.
    with g.case("nand-raw 64 MiB on 2048/64, unchanged: burnkit --changed-only -e against burnkit -e") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        paired(c, "nand-changed-only", "<=0.25", "%s, unchanged: burnkit --changed-only -e against burnkit -e"
               % nand_chip, mtd0.name, nand_data, "burnkit --changed-only -e %s" % nand_img.guest_path,
               "burnkit -e %s" % nand_img.guest_path)

    tenth = bytearray(nand_data)
    for block in range(0, NAND_BYTES // (128 * 1024), 10):
        tenth[block * 128 * 1024] ^= 0xFF
    tenth_img = g.image("nand-64m-tenth.rom", [Block("nand-raw", 0, "bench", bytes(tenth), check="none")])
    with g.case("nand-raw 64 MiB on 2048/64, one erase block in ten changed: burnkit --changed-only -e against burnkit -e") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        paired(c, "nand-changed-only-tenth", "<=0.70",
               "%s, one erase block in ten changed: two burnkit --changed-only -e runs (there and back) against one "
               "burnkit -e" % nand_chip, mtd0.name, nand_data,
               "burnkit --changed-only -e %s && burnkit --changed-only -e %s" % (tenth_img.guest_path,
                                                                               nand_img.guest_path),
               "burnkit -e %s" % nand_img.guest_path)

    # flashcp -p (copy only the erase blocks that differ) of this guest's
    # mtd-utils 2.1.5 fails on mtdram whatever the file: exit status 1 with
    # "Short read count returned while reading from ...", or SIGSEGV for a
    # file that is not a whole number of erase blocks. Its peer here is
    # flashcp itself, which erases and writes everything and reads it back.
    with g.case("nor-raw 1 MiB on mtdram, unchanged: burnkit --changed-only -e against flashcp") as c:
        c.nandsim(NAND_2048, parts=[520, 8])
        ram = c.mtdram(1024, 64)
        paired(c, "ram-changed-only", "<=1.0", "%s, unchanged: burnkit --changed-only -e against flashcp "
               "(flashcp -p fails in this guest)" % ram_chip, ram.name, ram_data,
               "burnkit --changed-only -e %s" % ram_img.guest_path, "flashcp %s /dev/%s" % (ram_bin, ram.name))

    if shutil.which("minisign"):
        from signing import Minisign
        maker = Minisign()
        g.file("nand-64m.rom.minisig", maker.sign(nand_img.content))
        key = g.file("maker.pub", maker.public_key())
        # The same image as mkrom --sign signs it, with its chunk list: the
        # check reads the two small files, then each chunk as it installs.
        from signing import mkrom_signed
        chunked, _ = mkrom_signed(g, "nand-64m.rom", [Block("nand-raw", 0, "bench", nand_data, check="none")], maker,
                                  sig_stem="nand-64m.rom.chunked-minisig")
        for row, options in (("nand-pubkey", "--pubkey %s" % key),
                             ("nand-pubkey-chunks", "--pubkey %s --signature %s" % (key, chunked.guest_path)),
                             ("nand-pubkey-readback", "--pubkey %s --readback" % key)):
            shown = options.replace(key, "KEY").replace(chunked.guest_path, "CHUNKED-SIG")
            with g.case("nand-raw 64 MiB on 2048/64: burnkit %s -e against burnkit -e" % shown) as c:
                mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
                paired(c, row, "<=1.15", "%s: burnkit %s -e against burnkit -e" % (nand_chip, shown), mtd0.name,
                       nand_data, "burnkit %s -e %s" % (options, nand_img.guest_path),
                       "burnkit -e %s" % nand_img.guest_path)
