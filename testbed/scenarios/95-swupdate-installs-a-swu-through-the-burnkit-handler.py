# SPDX-License-Identifier: Apache-2.0
"""SWUpdate installs a signed .swu onto NAND through the burnkit handler

Debian's swupdate runs in the guest with integration/swupdate's Lua
handlers; the .swu is made on the host by make-swu and signed with a fleet
certificate by openssl. A ROM with a minisign signature, and one without,
land on nandsim exactly as `burnkit -e` alone puts them (read back with
nanddump); a ROM whose burnkit signature fails leaves every partition as it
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

    def swu(self, rom_name, rom, minisig=None, pubkey=None):
        """The .swu of one ROM (with its .minisig and the device's key path)."""
        work = tempfile.mkdtemp(dir=self.dir)
        with open(os.path.join(work, rom_name), "wb") as f:
            f.write(rom)
        argv = [MAKE_SWU, "-o", os.path.join(work, "out.swu"), "-c", self.cert, "-k", self.key,
                "--hardware", "1.0"]
        if minisig is not None:
            with open(os.path.join(work, rom_name + ".minisig"), "wb") as f:
                f.write(minisig)
            argv += ["--pubkey", pubkey]
        subprocess.run(argv + [os.path.join(work, rom_name)], check=True, stdin=subprocess.DEVNULL)
        with open(os.path.join(work, "out.swu"), "rb") as f:
            return f.read()


def build(g):
    fleet, maker, stranger = Fleet(), Minisign(), Minisign()
    with open(HANDLERS, "rb") as f:
        g.file("swupdate_handlers.lua", f.read())
    cert = g.file("fleet.pem", open(fleet.cert, "rb").read())
    maker_key = g.data_file("maker.pub", maker.public_key())

    kernel = random_bytes(300000, seed=95)
    rootfs = random_bytes(140000, seed=96)
    img = g.image("fw.rom", [Block("nand-raw", 0, "kernel", kernel, "cypher1"),
                             Block("nand-raw", 1, "rootfs", rootfs)])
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

    for what, swu in [("a ROM signed with minisign, checked by burnkit against the device's key", signed),
                      ("a ROM without a signature, copied out of the .swu first", unsigned)]:
        with g.case("%s: swupdate installs it, nanddump reads what burnkit -e writes" % what) as c:
            mtd0, mtd1 = prefilled(c)
            c.sh("tb_swupdate ok %s %s \"$TB_DATA\"" % (swu, cert))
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
