# SPDX-License-Identifier: Apache-2.0
"""bench: burnkit -e against mtd-utils on the same simulated chips, in the same guest

nand-raw: one 64 MiB cypher-0 block onto a 65 MiB partition of a 2048/64
nandsim chip, burnkit -e against flash_erase of the partition followed by
nandwrite -p of the same bytes (read from the image itself, past the
headers). mtdram: a 1 MiB nor-raw block onto the 1 MiB device, against
flash_erase followed by flashcp (which also reads back what it wrote).
The two sides alternate, ROUNDS times each; the medians are compared. Each
burnkit run is followed by a check that the partition holds the payload.
The same two blocks are also installed with and without --readback, which
reads every chunk back after writing it: the cost of the read-back.
And the 64 MiB install with --pubkey (a signature made by minisign on the
host), alone and with --readback, against burnkit -e: the signature check
is one more read and BLAKE2b hash of the image before anything is erased.
"""

import hashlib
import shutil

from chips import NAND_2048
from images import Block, random_bytes

ROUNDS = 3
NAND_BYTES = 64 * 1024 * 1024
RAM_BYTES = 1024 * 1024


def build(g):
    nand_data = random_bytes(NAND_BYTES, seed=100)
    nand_img = g.image("nand-64m.rom", [Block("nand-raw", 0, "bench", nand_data, check="none")])
    ram_data = random_bytes(RAM_BYTES, seed=101)
    # nandsim's partitions are mtd0 to mtd2, so mtdram comes up as mtd3.
    ram_img = g.image("ram-1m.rom", [Block("nor-raw", 3, "bench", ram_data, check="none")])
    g.file("ram-1m.bin", ram_data)
    # Where the payload starts in the image: after the ROM and block headers.
    skip = 128 + 128

    with g.case("nand-raw 64 MiB on 2048/64: burnkit -e against flash_erase + nandwrite -p") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        c.sh("tb_bench_pair nandwrite %s %d %s %s %d %d" % (
            mtd0.name, ROUNDS, nand_img.guest_path, hashlib.md5(nand_data).hexdigest(), skip, NAND_BYTES))

    with g.case("nor-raw 1 MiB on mtdram: burnkit -e against flash_erase + flashcp") as c:
        c.nandsim(NAND_2048, parts=[520, 8])
        ram = c.mtdram(1024, 64)
        c.sh("tb_bench_pair flashcp %s %d %s %s 0 %d" % (
            ram.name, ROUNDS, ram_img.guest_path, hashlib.md5(ram_data).hexdigest(), RAM_BYTES))

    with g.case("nand-raw 64 MiB on 2048/64: burnkit --readback -e against burnkit -e") as c:
        mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
        c.sh("tb_bench_option %s %d %s %s %d --readback" % (
            mtd0.name, ROUNDS, nand_img.guest_path, hashlib.md5(nand_data).hexdigest(), NAND_BYTES))

    with g.case("nor-raw 1 MiB on mtdram: burnkit --readback -e against burnkit -e") as c:
        c.nandsim(NAND_2048, parts=[520, 8])
        ram = c.mtdram(1024, 64)
        c.sh("tb_bench_option %s %d %s %s %d --readback" % (
            ram.name, ROUNDS, ram_img.guest_path, hashlib.md5(ram_data).hexdigest(), RAM_BYTES))

    if shutil.which("minisign"):
        from signing import Minisign
        maker = Minisign()
        g.file("nand-64m.rom.minisig", maker.sign(nand_img.content))
        key = g.file("maker.pub", maker.public_key())
        for options in ("--pubkey %s" % key, "--pubkey %s --readback" % key):
            with g.case("nand-raw 64 MiB on 2048/64: burnkit %s -e against burnkit -e" % options.replace(key, "KEY")) as c:
                mtd0, _, _ = c.nandsim(NAND_2048, parts=[520, 8])
                c.sh("tb_bench_option %s %d %s %s %d %s" % (
                    mtd0.name, ROUNDS, nand_img.guest_path, hashlib.md5(nand_data).hexdigest(), NAND_BYTES, options))
