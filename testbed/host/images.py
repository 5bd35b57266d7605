# SPDX-License-Identifier: Apache-2.0
"""Test data and images for the guest, made on the host.

Images come from mkrom, the project's image builder; the payloads that they
carry are kept beside them in plain form, so that the model can say what
must land on flash without decoding anything itself. A few cases need a
header that mkrom would never write (a cypher value outside the table, an
oversized header): patch_block() rewrites a field and seals the header again.
"""

import os
import random
import struct
import subprocess
import zlib

from model import CYPHER_CODES, walk_blocks


def random_bytes(size, seed):
    return random.Random(seed).randbytes(size)


def mixed_bytes(size, seed):
    """Data with both random stretches and repeats, so that an LZMA stream of
    it holds literals as well as matches."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        if out and rng.random() < 0.5:
            start = rng.randrange(len(out))
            n = rng.randrange(16, 4096)
            out += (out[start:start + n] * 2)[:n]
        else:
            out += rng.randbytes(rng.randrange(64, 2048))
    return bytes(out[:size])


def oob_pages(chip, pages, seed):
    """Input of a nand-oob block: every page followed by its OOB bytes, all of
    them random, so that bytes outside the free regions would show if they
    were written."""
    return random_bytes(pages * (chip.writesize + chip.oobsize), seed)


class Block:
    def __init__(self, type, id, name, data, cypher="none", check="crc"):
        self.type = type
        self.id = id
        self.name = name
        self.data = data
        self.cypher = cypher
        self.check = check


class Image:
    """An image file for the guest and the plain payload of each block."""

    def __init__(self, guest_path, content, plain):
        self.guest_path = guest_path
        self.content = content
        self.plain = plain  # walk index -> decoded payload


class Mkrom:
    def __init__(self, exe, workdir):
        self.exe = exe
        self.workdir = workdir
        os.makedirs(workdir, exist_ok=True)
        self._count = 0

    def build(self, out_path, blocks, block_file=False):
        """Runs mkrom; returns the image bytes and {index: plain payload}."""
        args = [self.exe, "-o", out_path]
        if block_file:
            args.insert(1, "--block-file")
        for b in blocks:
            self._count += 1
            src = os.path.join(self.workdir, "input-%d-%s" % (self._count, b.name or "x"))
            with open(src, "wb") as f:
                f.write(b.data)
            desc = "type=%s,id=%d,name=%s,cypher=%s,check=%s,file=%s" % (
                b.type, b.id, b.name, b.cypher, b.check, src)
            args += ["--block", desc]
        r = subprocess.run(args, capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError("mkrom failed (%d): %s\n%s" % (r.returncode, " ".join(args), r.stderr))
        with open(out_path, "rb") as f:
            content = f.read()
        plain = {i: b.data for i, b in enumerate(blocks)}
        check_cyphers(content, blocks)
        return content, plain


def check_cyphers(content, blocks):
    """The image holds the blocks that were asked for, in that order."""
    found = list(walk_blocks(content))
    if len(found) != len(blocks):
        raise RuntimeError("mkrom wrote %d blocks, %d were asked for" % (len(found), len(blocks)))
    for (_, h), b in zip(found, blocks):
        if h.cypher != CYPHER_CODES[b.cypher] or h.id != b.id:
            raise RuntimeError("mkrom wrote block %s with cypher %d id %d" % (b.name, h.cypher, h.id))


_FIELDS = {"hsize": 4, "flags": 16, "length": 20, "total": 24, "type": 32, "id": 36, "cypher": 80}


def patch_block(content, index, **fields):
    """The image with fields of block `index` replaced and its header
    checksum computed again over its (new) hsize bytes, hcrc zeroed."""
    out = bytearray(content)
    pos = struct.unpack(">I", content[4:8])[0] if content[:4] == b"\xad\x24\xec\x0b" else 0
    for _ in range(index):
        pos += struct.unpack(">I", content[pos + 24:pos + 28])[0]
    for name, value in fields.items():
        struct.pack_into(">I", out, pos + _FIELDS[name], value & 0xFFFFFFFF)
    hsize = struct.unpack(">I", out[pos + 4:pos + 8])[0]
    struct.pack_into(">I", out, pos + 8, 0)
    header = bytes(out[pos:pos + min(hsize, 128)])
    struct.pack_into(">I", out, pos + 8, zlib.crc32(header) & 0xFFFFFFFF)
    return bytes(out)


def block_position(content, index):
    pos = struct.unpack(">I", content[4:8])[0] if content[:4] == b"\xad\x24\xec\x0b" else 0
    for _ in range(index):
        pos += struct.unpack(">I", content[pos + 24:pos + 28])[0]
    return pos


def flip_bit(content, index, offset):
    """The image with the low bit of byte `offset` of block `index` (counted
    from its header's first byte) flipped and nothing sealed again: a header
    that no longer matches its checksum, or stored data that no longer match
    their check value."""
    out = bytearray(content)
    out[block_position(content, index) + offset] ^= 0x01
    return bytes(out)
