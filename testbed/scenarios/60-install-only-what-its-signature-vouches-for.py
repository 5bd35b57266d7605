# SPDX-License-Identifier: Apache-2.0
"""With --pubkey, an image is installed only when its minisign signature holds

The image is signed on the host by the real minisign tool (prehashed, its
default, and legacy); the guest gets the public key and the .minisig beside
the image. A valid signature installs exactly what the same run without
--pubkey installs. A payload byte changed, a block appended, or a key that
did not make the signature: one line, exit status 1, and every partition
keeps what it held before (read back with nanddump).
"""

from chips import NAND_2048
from images import Block, Image, random_bytes
from signing import Minisign


def build(g):
    maker, stranger = Minisign(), Minisign()
    kernel = random_bytes(200000, seed=60)
    rootfs = random_bytes(70000, seed=61)
    img = g.image("signed.rom", [Block("nand-raw", 0, "kernel", kernel), Block("nand-raw", 1, "rootfs", rootfs, "cypher3")])
    g.file("signed.rom.minisig", maker.sign(img.content))
    legacy = g.data_file("signed.rom.legacy-minisig", maker.sign(img.content, legacy=True))
    maker_key = g.data_file("maker.pub", maker.public_key())
    stranger_key = g.data_file("stranger.pub", stranger.public_key())

    def prefilled(c):
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x5A)
        return mtd0, mtd1

    with g.case("an image signed by minisign installs with --pubkey as it does without") as c:
        mtd0, mtd1 = prefilled(c)
        c.burnkit("-e", img, "--pubkey", maker_key)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    with g.case("a legacy signature, named by --signature, installs too") as c:
        mtd0, mtd1 = prefilled(c)
        c.burnkit("-e", img, "--pubkey", maker_key, "--signature", legacy)
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)

    # One byte of the rootfs payload, past both headers of its block.
    changed = bytearray(img.content)
    changed[128 + 128 + len(kernel) + 128 + 1000] ^= 0x01
    tampered = image_file(g, "tampered.rom", bytes(changed), img)
    g.file("tampered.rom.minisig", maker.sign(img.content))
    extra = g.image("extra.blk", [Block("nand-raw", 1, "evil", random_bytes(5000, seed=62))], block_file=True)
    appended = image_file(g, "appended.rom", img.content + extra.content, img)
    g.file("appended.rom.minisig", maker.sign(img.content))
    refusals = [
        ("one payload byte changed", tampered, maker_key,
         "signature does not match image,/testbed/groups/%s/tampered.rom.minisig\n" % g.name),
        ("one block appended", appended, maker_key,
         "signature does not match image,/testbed/groups/%s/appended.rom.minisig\n" % g.name),
        ("a key that did not sign it", img, stranger_key,
         "signature made with another key,%s!=%s,/testbed/groups/%s/signed.rom.minisig\n"
         % (maker.key_id(), stranger.key_id(), g.name)),
    ]
    for what, image, key, line in refusals:
        with g.case("%s: one line, exit status 1, every partition untouched" % what) as c:
            mtd0, mtd1 = prefilled(c)
            c.burnkit("-e", image, "--pubkey", key, output=line, status=1)
            c.expect_flash(mtd0)
            c.expect_flash(mtd1)


def image_file(g, stem, content, like):
    """An image of given bytes (a changed copy of `like`)."""
    g.file(stem, content)
    return Image('"$TB_DATA/%s"' % stem, content, like.plain)
