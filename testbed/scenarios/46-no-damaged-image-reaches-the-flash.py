# SPDX-License-Identifier: Apache-2.0
"""A damaged image touches no partition

One good three-block image and every way it can arrive damaged: one bit
flipped in every field of every block header and of the ROM header, the
file cut at every block boundary and inside every header and payload, bytes
left after the last block, the ROM header's block count and length off by
one under a good checksum, an open-size LZMA stream that decodes to more
than its partition holds, a signed image with one bit flipped on disk. Each
`burnkit -e` exits 1 with nothing on standard error, `burnkit --check`
agrees where the damage is the image's own, and the three nandsim
partitions, read back with nanddump at the end, hold exactly what they held
before: not one erase.
"""

import os
import struct
import subprocess
import zlib

from chips import NAND_2048
from images import Block, block_position, random_bytes
from signing import Minisign, mkrom_signed

BLOCK = 128 * 1024

# (name, offset, width) of every block header field, and of the ROM header's.
BLOCK_FIELDS = [("magic", 0, 4), ("hsize", 4, 4), ("hcrc", 8, 4), ("format", 12, 4), ("flags", 16, 4),
                ("length", 20, 4), ("total", 24, 4), ("verify", 28, 4), ("type", 32, 4), ("id", 36, 4),
                ("name", 40, 16), ("version", 56, 24), ("cypher", 80, 4), ("data_type", 84, 4),
                ("reserved", 88, 40)]
ROM_FIELDS = [("magic", 0, 4), ("hsize", 4, 4), ("hcrc", 8, 4), ("format", 12, 4), ("flags", 16, 4),
              ("length", 20, 4), ("verify", 24, 4), ("blocks", 28, 4), ("dev_id", 32, 4), ("dev_name", 36, 16),
              ("oem_name", 52, 16), ("version", 68, 24), ("reserved", 92, 36)]
ROM_LENGTH, ROM_BLOCKS = 20, 28


def flipped(content, at, mask):
    out = bytearray(content)
    out[at] ^= mask
    return bytes(out)


def resealed(content, field, delta):
    """The ROM header's field changed by delta and its checksum made good."""
    out = bytearray(content)
    struct.pack_into(">I", out, field, (struct.unpack_from(">I", out, field)[0] + delta) & 0xFFFFFFFF)
    struct.pack_into(">I", out, 8, 0)
    struct.pack_into(">I", out, 8, zlib.crc32(bytes(out[:128])) & 0xFFFFFFFF)
    return bytes(out)


def damaged(content, blocks):
    """(what, image bytes, options, the image's own fault) of every case."""
    starts = [block_position(content, i) for i in range(len(blocks))] + [len(content)]
    cases = []
    for b in range(len(blocks)):
        s = starts[b]
        for name, offset, width in BLOCK_FIELDS:
            last = s + offset + width - 1
            masks = [1 << i for i in range(8)] if name == "hsize" else [4, 1] if name == "type" else [1]
            for mask in masks:
                cases.append(("block %d %s ^%d" % (b, name, mask), flipped(content, last, mask), (), True))
        cases.append(("block %d payload ^1 under -f crc" % b, flipped(content, s + 128 + 500, 1), ("-f", "crc"), True))
    for name, offset, width in ROM_FIELDS:
        cases.append(("rom %s ^1" % name, flipped(content, offset + width - 1, 1), (), True))
    for length in (0, 1, 64, 127):
        cases.append(("cut to %d bytes" % length, content[:length], (), True))
    for b in range(len(blocks)):
        s, n = starts[b], len(blocks[b].data)
        for length in (s, s + 1, s + 64, s + 127, s + 128, s + 129, s + 128 + n // 2, s + 128 + n - 1, s + 128 + n):
            if length < len(content):
                cases.append(("cut to %d bytes (block %d)" % (length, b), content[:length], (), True))
    for extra in (1, 127, 128, 200):
        cases.append(("%d bytes after the last block" % extra, content + b"\xff" * extra, (), True))
    for delta in (-1, 1):
        cases.append(("rom blocks %+d" % delta, resealed(content, ROM_BLOCKS, delta), (), True))
        cases.append(("rom length %+d" % delta, resealed(content, ROM_LENGTH, delta), (), True))
    return cases


def open_size_too_large(g, blocks):
    """The image with its middle block an open-size LZMA stream of 600 KiB:
    more than its 512 KiB partition, which only decoding it tells."""
    host = os.path.join(g.mkrom.workdir, "%s-open" % g.name)
    os.makedirs(host, exist_ok=True)
    args = [g.mkrom.exe, "-o", os.path.join(host, "open.rom")]
    for i, b in enumerate(blocks):
        src = os.path.join(host, "input-%d" % i)
        with open(src, "wb") as f:
            f.write(b"\x5a" * (600 * 1024) if i == 1 else b.data)
        lzma = ",cypher=cypher1,open-size=yes" if i == 1 else ""
        args += ["--block", "type=%s,id=%d,name=%s%s,file=%s" % (b.type, b.id, b.name, lzma, src)]
    subprocess.run(args, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    with open(os.path.join(host, "open.rom"), "rb") as f:
        return f.read()


def build(g):
    # Small blocks: the table holds well over a hundred images.
    blocks = [Block("nand-raw", 0, "kernel", random_bytes(20000, seed=461)),
              Block("nand-raw", 1, "rootfs", random_bytes(30000, seed=462)),
              # Not a multiple of 16: the image ends in padding.
              Block("nand-raw", 2, "data", random_bytes(10001, seed=463))]
    good = g.image("good.rom", blocks)
    cases = damaged(good.content, blocks)
    cases.append(("an open-size lzma block larger than its partition", open_size_too_large(g, blocks), (), False))
    nothing = g.file("no-lines", b"")

    with g.case("no damaged image erases or writes anything, and --check agrees") as c:
        devices = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for dev, value in zip(devices[:3], (0x11, 0x22, 0x33)):
            c.prefill(dev, value)
        for n, (what, content, options, own_fault) in enumerate(cases):
            image = g.file("damaged-%03d.rom" % n, content)
            c.sh("# %s" % what)
            c.sh("tb_burnkit_lines 1 %s %s -e %s" % (nothing, " ".join(options), image))
            c.sh("tb_burnkit_lines %d %s %s --check %s" % (1 if own_fault else 0, nothing, " ".join(options), image))
        for dev in devices[:3]:
            c.expect_flash(dev)

    maker = Minisign()
    key = g.data_file("maker.pub", maker.public_key())
    # Blocks of several chunks of the chunk list each; mkrom --sign builds
    # the same bytes as mkrom alone, and signs them.
    blocks = [Block("nand-raw", 0, "kernel", random_bytes(150000, seed=464)),
              Block("nand-raw", 1, "rootfs", random_bytes(200000, seed=465)),
              Block("nand-raw", 2, "data", random_bytes(100001, seed=466))]
    signed = g.image("signed.rom", blocks)
    with g.case("a signed image with one bit flipped on disk: refused before the first erase") as c:
        devices = c.nandsim(NAND_2048, parts=[4, 4, 4])
        for dev, value in zip(devices[:3], (0x11, 0x22, 0x33)):
            c.prefill(dev, value)
        last = block_position(signed.content, 2)
        for n, at in enumerate((last + 128 + 1000, len(signed.content) - 20, 128 + 128 + 10)):
            stem = "signed-flipped-%d.rom" % n
            image = g.file(stem, flipped(signed.content, at, 1))
            mkrom_signed(g, stem, blocks, maker)
            c.sh("tb_burnkit_lines 1 %s -e %s --pubkey %s" % (nothing, image, key.guest_path))
        for dev in devices[:3]:
            c.expect_flash(dev)
