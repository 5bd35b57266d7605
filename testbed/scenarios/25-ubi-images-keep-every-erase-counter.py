# SPDX-License-Identifier: Apache-2.0
"""UBI images keep every erase counter; UBI volumes are updated in place

A partition formatted with ubiformat and worn by a few volume updates, so
that its erase counters differ, takes a ubi block (ubinize's output): every
erase block's counter is its old one + 1, bad blocks are passed over, and
ubiattach then finds the UBIFS inside, which mounts and reads back. The same
image again with --changed-only leaves every block and counter as it is. A
partition that UBI has attached is refused with a line naming the UBI
device, and a ubi-volume block updates one volume of it: the others keep
their contents, and ubiupdatevol with the same data gives the same volume.
"""

import os
import subprocess
import tempfile

from chips import NAND_2048
from images import Block, mixed_bytes, random_bytes

GUEST_PROGRAMS = ["/usr/sbin/ubiformat", "/usr/sbin/ubiattach", "/usr/sbin/ubidetach", "/usr/sbin/ubimkvol",
                  "/usr/sbin/ubiupdatevol", "/usr/sbin/ubinfo"]

# nandsim's 2048/64 chip writes pages in quarters: UBI puts its VID headers
# at the 512-byte sub-page and the data at 2048, which leaves 129024 bytes of
# each 128 KiB erase block to UBIFS.
PAGE, SUB_PAGE, PEB, LEB = 2048, 512, 128 * 1024, 128 * 1024 - 2048
PARTITION_BLOCKS = 128
HELLO = b"hello from inside UBIFS, written by burnkit with every erase counter kept\n"


def ubi_image():
    """A UBIFS with one file, in a UBI image of one auto-resized volume."""
    with tempfile.TemporaryDirectory() as tmp:
        root = os.path.join(tmp, "root")
        os.mkdir(root)
        with open(os.path.join(root, "hello.txt"), "wb") as f:
            f.write(HELLO)
        with open(os.path.join(root, "big.bin"), "wb") as f:
            f.write(random_bytes(600000, seed=25))
        fs = os.path.join(tmp, "rootfs.ubifs")
        subprocess.run(["/usr/sbin/mkfs.ubifs", "-r", root, "-m", str(PAGE), "-e", str(LEB), "-c", "100",
                        "-x", "lzo", "-o", fs], check=True, capture_output=True)
        ini = os.path.join(tmp, "ubi.ini")
        with open(ini, "w") as f:
            f.write("[rootfs]\nmode=ubi\nimage=%s\nvol_id=0\nvol_size=4MiB\nvol_type=dynamic\nvol_name=rootfs\n"
                    "vol_flags=autoresize\n" % fs)
        out = os.path.join(tmp, "rootfs.ubi")
        subprocess.run(["/usr/sbin/ubinize", "-o", out, "-m", str(PAGE), "-s", str(SUB_PAGE), "-p", str(PEB),
                        "-Q", "1234", ini], check=True, capture_output=True)
        with open(out, "rb") as f:
            return f.read()


def expect_lines(c, stem, lines):
    return c.g.file(c._stem(stem), "".join(l + "\n" for l in lines).encode())


def build(g):
    image = ubi_image()
    rom = g.image("rootfs-ubi.rom", [Block("ubi", 0, "rootfs", image, "cypher1")])
    hello = g.file("hello.txt", HELLO)
    wear = [g.file("wear-%d.bin" % i, random_bytes(300000 * (i + 1), seed=250 + i)) for i in range(3)]

    with g.case("a ubi block on a worn partition: each counter + 1, bad blocks passed over, UBIFS mounts") as c:
        c.nandsim(NAND_2048, parts=[PARTITION_BLOCKS], badblocks=[5])
        c.sh("tb_load_ubi")
        c.sh('[ "$(cat /sys/class/mtd/mtd0/subpagesize)" = %d ] || tb_fail "nandsim sub-pages are not %d bytes"'
             % (SUB_PAGE, SUB_PAGE))
        c.sh("ubiformat /dev/mtd0 -y -q || tb_fail 'ubiformat failed'")
        # Volume updates erase the blocks they write: the counters drift apart.
        c.sh("ubiattach -m 0 -d 0 >/dev/null || tb_fail 'ubiattach failed'")
        c.sh("ubimkvol /dev/ubi0 -N wear -s 2MiB >/dev/null || tb_fail 'ubimkvol failed'")
        for i in (0, 1, 2, 0, 2):
            c.sh("ubiupdatevol /dev/ubi0_0 %s || tb_fail 'ubiupdatevol failed'" % wear[i])
        c.sh("ubidetach -d 0 >/dev/null || tb_fail 'ubidetach failed'")
        c.sh("tb_ubi_counters mtd0 /tmp/ubi-before")
        c.sh('[ "$(grep -v - /tmp/ubi-before | sort -u | wc -l)" -ge 2 ] || tb_fail "the counters did not drift apart"')
        lines = expect_lines(c, "run1.lines", ["installed 1 block, %d bytes in" % len(image)])
        c.sh("tb_burnkit_lines 0 %s -e %s" % (lines, rom.guest_path))
        c.sh("tb_ubi_counters mtd0 /tmp/ubi-after")
        c.sh("tb_expect_counters_plus_one /tmp/ubi-before /tmp/ubi-after")
        # The same image again, before UBI attaches and writes: nothing is
        # erased, no counter moves, and the summary says nothing was written.
        lines = expect_lines(c, "run2.lines", ["nothing to write (all 127 erase blocks unchanged): 1 block, %d bytes "
                                               "compared in" % len(image)])
        c.sh("tb_burnkit_lines 0 %s --changed-only -e %s" % (lines, rom.guest_path))
        c.sh("tb_ubi_counters mtd0 /tmp/ubi-again")
        c.sh("cmp -s /tmp/ubi-after /tmp/ubi-again || { tb_fail '--changed-only moved counters';"
             " tb_show_text after /tmp/ubi-again; }")

        c.sh("ubiattach -m 0 -d 0 >/tmp/ubiattach.log 2>&1 || { tb_fail 'ubiattach after the install failed';"
             " tb_show_text ubiattach /tmp/ubiattach.log; }")
        c.sh("mkdir -p /mnt/ubi && mount -t ubifs ubi0:rootfs /mnt/ubi || tb_fail 'the UBIFS does not mount'")
        c.sh("cmp -s /mnt/ubi/hello.txt %s || tb_fail 'the file read back from UBIFS differs'" % hello)
        c.sh("umount /mnt/ubi; ubidetach -d 0 >/dev/null")

    a = mixed_bytes(700000, seed=26)
    old_b = random_bytes(500000, seed=27)
    new_b = mixed_bytes(900000, seed=28)
    files = {"a": g.file("vol-a.bin", a), "old_b": g.file("vol-old-b.bin", old_b), "new_b": g.file("vol-new-b.bin", new_b)}
    volume = g.image("rootfs-b.rom", [Block("ubi-volume", 0, "rootfs_b", new_b, "cypher1")])
    with g.case("an attached partition is refused naming its UBI device; a ubi-volume block updates one volume") as c:
        c.nandsim(NAND_2048, parts=[PARTITION_BLOCKS])
        c.sh("tb_load_ubi")
        c.sh("ubiformat /dev/mtd0 -y -q && ubiattach -m 0 -d 0 >/dev/null || tb_fail 'ubiformat or ubiattach failed'")
        for name in ("rootfs_a", "rootfs_b", "oracle"):
            c.sh("ubimkvol /dev/ubi0 -N %s -s 2MiB >/dev/null || tb_fail 'ubimkvol %s failed'" % (name, name))
        c.sh("ubiupdatevol /dev/ubi0_0 %s && ubiupdatevol /dev/ubi0_1 %s || tb_fail 'ubiupdatevol failed'"
             % (files["a"], files["old_b"]))
        lines = expect_lines(c, "run1.lines", [
            "block 0 not installed: /dev/mtd0 is attached to UBI as ubi0; detach it first (ubidetach)"])
        c.sh("tb_burnkit_lines 1 %s -e %s" % (lines, rom.guest_path))
        lines = expect_lines(c, "run2.lines", ["installed 1 block, %d bytes in" % len(new_b)])
        c.sh("tb_burnkit_lines 0 %s -e %s" % (lines, volume.guest_path))
        c.sh("ubiupdatevol /dev/ubi0_2 %s || tb_fail 'ubiupdatevol of the oracle failed'" % files["new_b"])
        c.sh("cmp -s /dev/ubi0_1 /dev/ubi0_2 || tb_fail 'the volume differs from what ubiupdatevol makes of the data'")
        c.sh("head -c %d /dev/ubi0_1 | cmp -s - %s || tb_fail 'the volume does not hold the data'"
             % (len(new_b), files["new_b"]))
        c.sh("head -c %d /dev/ubi0_0 | cmp -s - %s || tb_fail 'the other volume changed'" % (len(a), files["a"]))
        c.sh("ubidetach -d 0 >/dev/null")
    g.sh("")
    g.sh("tb_unload_ubi")
