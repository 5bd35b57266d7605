# SPDX-License-Identifier: Apache-2.0
"""SWUpdate installs a signed .swu onto NAND through the burnkit handler

Debian's swupdate runs in the guest with integration/swupdate's Lua
handlers; the .swu is made on the host by make-swu and signed with a fleet
certificate by openssl. A ROM signed by mkrom --sign (streamed into
burnkit chunk by chunk), one signed by minisign alone and one without a
signature land on nandsim exactly as `burnkit -e` alone puts them (read
back with nanddump); a ROM whose burnkit signature fails leaves every partition as it
was, and swupdate reports the failure although the .swu itself is sound.
"""

import os
import subprocess
import tempfile

from chips import NAND_2048
from images import Block, random_bytes
from model import run_burnkit
from signing import Minisign

GUEST_PROGRAMS = ["/usr/bin/swupdate"]

TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
HANDLERS = os.path.join(TOP, "integration", "swupdate", "swupdate_handlers.lua")
MAKE_SWU = os.path.join(TOP, "integration", "swupdate", "make-swu")


class Fleet:
    """A fleet's signing certificate and the .swu files made with it."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="burnkit-testbed-fleet-")
        self.cert = os.path.join(self.dir, "fleet.pem")
        self.key = os.path.join(self.dir, "fleet.key")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", self.key,
                        "-out", self.cert, "-days", "30", "-subj", "/CN=testbed fleet",
                        "-addext", "keyUsage=digitalSignature", "-addext", "extendedKeyUsage=emailProtection"],
                       check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def swu(self, rom_name, rom, minisig=None, pubkey=None, chunks=None):
        """The .swu of one ROM (with its .minisig, its chunk list, and the
        device's key path)."""
        work = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(work, rom_name), "wb") as f:
            f.write(rom)
        argv = [MAKE_SWU, "-o", os.path.join(work, "out.swu"), "-c", self.cert, "-k", self.key,
                "--hardware", "1.0"]
        if minisig is not None:
            with open(os.path.join(work, rom_name + ".minisig"), "wb") as f:
                f.write(minisig)
            argv += ["--pubkey", pubkey]
        else:
            argv += ["--unsigned"]
        if chunks is not None:
            with open(os.path.join(work, rom_name + ".minisig.chunks"), "wb") as f:
                f.write(chunks)
        subprocess.run(argv + [os.path.join(work, rom_name)], check=True, stdin=subprocess.DEVNULL)
        with open(os.path.join(work, "out.swu"), "rb") as f:
            return f.read()


def signed_by_mkrom(g, blocks, minisign, like):
    """The .minisig and chunk list that mkrom --sign writes for the image
    `like` was built from `blocks` (mkrom builds the same bytes again)."""
    work = tempfile.mkdtemp(dir=minisign.dir)
    # Packed, as the image `like` is: a signed image puts its flash payloads
    # on the chunk grid by default.
    argv = [g.mkrom.exe, "-o", os.path.join(work, "fw.rom"), "--sign", minisign.secret, "--no-align-chunks"]
    for n, b in enumerate(blocks):
        src = os.path.join(work, "input-%d" % n)
        with open(src, "wb") as f:
            f.write(b.data)
        argv += ["--block", "type=%s,id=%d,name=%s,cypher=%s,check=%s,file=%s"
                 % (b.type, b.id, b.name, b.cypher, b.check, src)]
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    files = {}
    for suffix in ("", ".minisig", ".minisig.chunks"):
        with open(os.path.join(work, "fw.rom" + suffix), "rb") as f:
            files[suffix] = f.read()
    if files[""] != like.content:
        raise ValueError("mkrom --sign built other bytes than mkrom")
    return files[".minisig"], files[".minisig.chunks"]


def build(g):
    fleet, maker, stranger = Fleet(), Minisign(), Minisign()
    with open(HANDLERS, "rb") as f:
        g.file("swupdate_handlers.lua", f.read())
    cert = g.file("fleet.pem", open(fleet.cert, "rb").read())
    maker_key = g.data_file("maker.pub", maker.public_key())

    kernel = random_bytes(300000, seed=95)
    rootfs = random_bytes(140000, seed=96)
    blocks = [Block("nand-raw", 0, "kernel", kernel, "cypher1"), Block("nand-raw", 1, "rootfs", rootfs)]
    img = g.image("fw.rom", blocks)
    minisig, chunks = signed_by_mkrom(g, blocks, maker, img)
    streamed = g.file("streamed.swu", fleet.swu("fw.rom", img.content, minisig, maker_key.path, chunks))
    signed = g.file("signed.swu", fleet.swu("fw.rom", img.content, maker.sign(img.content), maker_key.path))
    unsigned = g.file("unsigned.swu", fleet.swu("fw.rom", img.content))
    foreign = g.file("foreign.swu", fleet.swu("fw.rom", img.content, stranger.sign(img.content), maker_key.path))

    def prefilled(c):
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x5A)
        return mtd0, mtd1

    def installed_as_burnkit_would(c):
        """The partitions as `burnkit -e` alone leaves them."""
        _, status = run_burnkit(c.devices, c.fake_files, img.content, img.plain, ["-e", img.guest_path])
        if status != 0:
            raise ValueError("the model does not install fw.rom")

    streams = "burnkit reads fw.rom as a stream, checked chunk by chunk"
    for what, swu, said in [
            ("a ROM signed by mkrom --sign, streamed into burnkit -e - chunk by chunk", streamed, streams),
            ("a ROM signed by minisign alone, copied out of the .swu and checked whole", signed, None),
            ("a ROM without a signature, copied out of the .swu first", unsigned, None)]:
        with g.case("%s: swupdate installs it, nanddump reads what burnkit -e writes" % what) as c:
            mtd0, mtd1 = prefilled(c)
            c.sh("tb_swupdate ok %s %s \"$TB_DATA\"" % (swu, cert))
            if said:
                c.sh("tb_swupdate_said '%s'" % said)
            c.sh("tb_swupdate_said 'burnkit installed fw.rom'")
            installed_as_burnkit_would(c)
            c.expect_flash(mtd0)
            c.expect_flash(mtd1)

    with g.case("a ROM signed by another minisign key: swupdate fails, every partition as it was") as c:
        mtd0, mtd1 = prefilled(c)
        c.sh("tb_swupdate failed %s %s \"$TB_DATA\"" % (foreign, cert))
        c.sh("tb_swupdate_said 'burnkit: signature made with another key,%s!=%s,'"
             % (stranger.key_id(), maker.key_id()))
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)
