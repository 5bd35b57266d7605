# SPDX-License-Identifier: Apache-2.0
"""A signed image streamed into burnkit -e - is checked chunk by chunk before it is written

The image is built and signed on the host by mkrom --sign, which writes the
signature and the chunk list beside it; the guest pipes the image into
burnkit -e - --pubkey KEY --signature FILE. What reaches nandsim (read back
with nanddump) is byte for byte what the same image installs from a file.
A stream with one byte changed in block 1's payload installs block 0, stops
at the changed chunk with one line naming the partition left incomplete,
and writes nothing of that chunk: mtd1 holds the erase block written
before it and is erased after. A stream whose chunk list is missing is
refused before anything is erased. An image signed with its flash payloads
on the chunk grid (mkrom's default with --sign) installs the same bytes as
the packed one.
"""

import os
import subprocess

from chips import NAND_2048
from images import Block, random_bytes
from model import run_burnkit
from signing import Minisign, mkrom_signed

KERNEL = 200000
ROOTFS = 300000
# Block 1's payload starts at 128 + 128 + KERNEL + 128; byte 400 000 of the
# image lies in chunk 6 (from 393 216), 192 832 bytes into that payload: the
# first 128 KiB erase block of mtd1 is written, the second is not.
TAMPER_AT = 400000
ERASE_BLOCK = 128 * 1024


def build(g):
    maker = Minisign()
    kernel = random_bytes(KERNEL, seed=610)
    rootfs = random_bytes(ROOTFS, seed=611)
    blocks = [Block("nand-raw", 0, "kernel", kernel), Block("nand-raw", 1, "rootfs", rootfs)]
    img = g.image("stream.rom", blocks)
    # mkrom --sign of the same blocks: the signature and its chunk list.
    sig, sig_text = mkrom_signed(g, "stream.rom", blocks, maker)
    key = g.data_file("maker.pub", maker.public_key())
    changed = bytearray(img.content)
    changed[TAMPER_AT] ^= 0x01
    g.file("tampered.rom", bytes(changed))
    g.file("lonely.rom.minisig", sig_text)
    lonely_sig = "/testbed/groups/%s/lonely.rom.minisig" % g.name
    signed = ["-e", "-", "--pubkey", key.guest_path, "--signature", sig.guest_path]

    # mkrom --sign as a maker runs it: block 1's payload on the chunk grid,
    # a gap of zero padding after block 0.
    host = os.path.join(g.mkrom.workdir, "%s-aligned" % g.name)
    os.makedirs(host, exist_ok=True)
    argv = [g.mkrom.exe, "-o", os.path.join(host, "aligned.rom"), "--sign", maker.secret]
    for n, b in enumerate(blocks):
        src = os.path.join(host, "input-%d" % n)
        with open(src, "wb") as f:
            f.write(b.data)
        argv += ["--block", "type=%s,id=%d,name=%s,cypher=%s,check=%s,file=%s"
                 % (b.type, b.id, b.name, b.cypher, b.check, src)]
    subprocess.run(argv, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    aligned = {}
    for suffix in ("", ".minisig", ".minisig.chunks"):
        with open(os.path.join(host, "aligned.rom" + suffix), "rb") as f:
            aligned[suffix] = f.read()
    if len(aligned[""]) <= len(img.content):
        raise ValueError("mkrom --sign did not put block 1's payload on the chunk grid")
    g.file("aligned.rom", aligned[""])
    aligned_sig = g.data_file("aligned.rom.minisig", aligned[".minisig"])
    g.file("aligned.rom.minisig.chunks", aligned[".minisig.chunks"])

    def chips(c):
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x5A)
        return mtd0, mtd1

    def stream(c, source, status, output, argv):
        out = c.g.file(c._stem("stream.out"), output.encode())
        c.sh('tb_burnkit_from "cat $TB_DATA/%s" %d %s %s' % (source, status, out, " ".join(argv)))

    with g.case("a signed stream installs byte for byte what the file installs") as c:
        mtd0, mtd1 = chips(c)
        stream(c, "stream.rom", 0, "installed 2 blocks, 500000 bytes in %m s\n", signed)
        run_burnkit(c.devices, c.fake_files, img.content, img.plain, ["-e", img.guest_path])
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("a tampered stream writes nothing of its changed chunk and names mtd1") as c:
        mtd0, mtd1 = chips(c)
        line = ("image changed after its signature was checked,-: chunk at byte %d differs, "
                "block 1 left mtd1 incomplete\n" % (TAMPER_AT // 65536 * 65536))
        stream(c, "tampered.rom", 1, line + "installed 1 blocks, 200000 bytes in %m s\n"
               "failed: block 1 (rootfs) on /dev/mtd1: image changed while it was read\n"
               "not installed: block 1 and every block after it\n"
               "mtd0 kernel: new; mtd1 rootfs: erased, partly written\n", signed)
        run_burnkit(c.devices, c.fake_files, img.content, img.plain, ["-e", img.guest_path, "-o", "0"])
        c.expect_flash(mtd0)
        size = 8 * ERASE_BLOCK
        f = c.g.file(c._stem("mtd1.data"), rootfs[:ERASE_BLOCK] + b"\xff" * (size - ERASE_BLOCK))
        c.sh("tb_expect_flash mtd1 %s" % f)

    with g.case("a signed stream without its chunk list is refused before anything is erased") as c:
        mtd0, mtd1 = chips(c)
        line = ("a signed image read from standard input needs the chunk list that mkrom --sign writes beside its "
                "signature,%s\n" % lonely_sig)
        stream(c, "stream.rom", 1, line, ["-e", "-", "--pubkey", key.guest_path, "--signature", q(lonely_sig)])
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("a signed stream with its payloads on the chunk grid installs what the packed image installs") as c:
        mtd0, mtd1 = chips(c)
        stream(c, "aligned.rom", 0, "installed 2 blocks, 500000 bytes in %m s\n",
               ["-e", "-", "--pubkey", key.guest_path, "--signature", aligned_sig.guest_path])
        run_burnkit(c.devices, c.fake_files, img.content, img.plain, ["-e", img.guest_path])
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("an unsigned stream installs as the file does") as c:
        mtd0, mtd1 = chips(c)
        stream(c, "stream.rom", 0, "installed 2 blocks, 500000 bytes in %m s\n", ["-e", "-"])
        run_burnkit(c.devices, c.fake_files, img.content, img.plain, ["-e", img.guest_path])
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)


def q(text):
    return "'" + text.replace("'", "'\\''") + "'"
