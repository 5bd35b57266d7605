# SPDX-License-Identifier: Apache-2.0
"""-e URL installs onto nandsim from busybox's httpd on the guest's own loopback

The image and its signature with the chunk list (mkrom --sign) are served
by busybox httpd on 127.0.0.1 inside the guest, as a device's own web
server would serve them; burnkit -e http://127.0.0.1:PORT/IMAGE --pubkey KEY
fetches the signature and chunk list, then the chunks the partitions do not
hold. What reaches nandsim (read back with nanddump) is what the same image
installs from a file. A second version with one erase block of rootfs
changed downloads that block's chunks only and rewrites only it.
"""

from chips import NAND_2048
from images import Block, random_bytes
from model import run_burnkit
from signing import Minisign, mkrom_signed

KERNEL = 200000
ROOTFS = 300000
ERASE_BLOCK = 128 * 1024
PORT = 8062


def build(g):
    maker = Minisign()
    kernel = random_bytes(KERNEL, seed=620)
    rootfs = random_bytes(ROOTFS, seed=621)
    rootfs2 = bytearray(rootfs)
    for i in range(100):
        rootfs2[ERASE_BLOCK + 500 + i] ^= 0x3C  # rootfs's second erase block
    v1_blocks = [Block("nand-raw", 0, "kernel", kernel), Block("nand-raw", 1, "rootfs", rootfs)]
    v2_blocks = [Block("nand-raw", 0, "kernel", kernel), Block("nand-raw", 1, "rootfs", bytes(rootfs2))]
    v1 = g.image("v1.rom", v1_blocks)
    v2 = g.image("v2.rom", v2_blocks)
    mkrom_signed(g, "v1.rom", v1_blocks, maker)
    mkrom_signed(g, "v2.rom", v2_blocks, maker)
    key = g.data_file("maker.pub", maker.public_key())
    served = "/testbed/groups/%s" % g.name

    def chips(c):
        mtd0, mtd1, _ = c.nandsim(NAND_2048, parts=[8, 8])
        c.prefill(mtd0, 0x00)
        c.prefill(mtd1, 0x5A)
        # The loopback up and the server listening before burnkit asks:
        # netstat shows the port, within a generous time.
        c.sh("ifconfig lo 127.0.0.1 up 2>/dev/null || ip link set lo up")
        c.sh("busybox httpd -f -p 127.0.0.1:%d -h %s & echo $! >/tmp/tb-httpd.pid" % (PORT, served))
        c.sh("n=0; until netstat -ltn | grep -q '127.0.0.1:%d '; do n=$((n + 1)); "
             "[ $n -gt 300 ] && { tb_fail 'busybox httpd did not listen'; break; }; sleep 0.1; done" % PORT)
        return mtd0, mtd1

    def server_off(c):
        c.sh("kill $(cat /tmp/tb-httpd.pid); wait $(cat /tmp/tb-httpd.pid) 2>/dev/null; rm -f /tmp/tb-httpd.pid")

    def from_url(c, name, output):
        out = c.g.file(c._stem("%s.out" % name), output.encode())
        c.sh("tb_burnkit 0 %s -e http://127.0.0.1:%d/%s --pubkey %s" % (out, PORT, name, key.guest_path))

    with g.case("an image fetched from a URL lands byte for byte as the file installs it") as c:
        mtd0, mtd1 = chips(c)
        # Five erase blocks of data, the other eleven of the two partitions
        # erased (they held the prefill).
        from_url(c, "v1.rom", "download 0.5 MiB of 0.5 MiB (8 of 8 chunks), write 5 erase blocks\n"
                 "changed-only: kept 0 erase blocks, rewrote 5, erased 11\n"
                 "downloaded %m bytes in 5 requests (0 reopened), 0 chunks fetched again, 0 rebuilt from the device\n"
                 "installed 2 blocks, 500000 bytes in %m s\n")
        run_burnkit(c.devices, c.fake_files, v1.content, v1.plain, ["-e", v1.guest_path])
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)
        server_off(c)

    with g.case("a second version with one erase block changed downloads and rewrites only that block") as c:
        mtd0, mtd1 = chips(c)
        from_url(c, "v1.rom", "download %m\nchanged-only: %m\ndownloaded %m\ninstalled 2 blocks, 500000 bytes in %m s\n")
        # The changed chunk, packed, reaches into the erase block before it,
        # which the plan counts and the installation finds unchanged.
        from_url(c, "v2.rom", "download 0.1 MiB of 0.5 MiB (1 of 8 chunks), write 2 erase blocks\n"
                 "changed-only: kept 15 erase blocks, rewrote 1, erased 0\n"
                 "downloaded %m bytes in 5 requests (0 reopened), 0 chunks fetched again, 7 rebuilt from the device\n"
                 "installed 2 blocks, 500000 bytes in %m s\n")
        run_burnkit(c.devices, c.fake_files, v1.content, v1.plain, ["-e", v1.guest_path])
        run_burnkit(c.devices, c.fake_files, v2.content, v2.plain, ["--changed-only", "-e", v2.guest_path])
        c.expect_flash(mtd0)
        c.expect_flash(mtd1)
        server_off(c)
