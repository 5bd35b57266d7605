#!/usr/bin/env python3
"""Plans the guest run of `make demo`: a given image installed onto
simulated flash, then one summary line per flash block of what nanddump read
back.

    demo.py --image IMAGE --burnkit PATH --out DIR

The chips are laid out for the image (see plan()): a 2048/64 nandsim chip
with a bad erase block where it shows, and mtdram for a nor-raw block of the
highest id. What must be on each
partition comes from the host's model, fed with the payloads that
`burnkit -x` decodes on the host.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chips  # noqa: E402
from group import Group, q  # noqa: E402
from images import Image  # noqa: E402
from model import walk_blocks  # noqa: E402

TYPE_NAMES = {0: "none", 1: "bin", 2: "tool", 3: "file", 4: "nand-raw", 5: "nand-oob",
              6: "nor-raw", 7: "script", 8: "execute"}
FLASH_TYPES = (4, 5, 6)


def decoded_payloads(burnkit, image_path, blocks):
    """{walk index: decoded payload}, as burnkit -x writes them."""
    work = tempfile.mkdtemp(prefix="burnkit-demo-x-")
    try:
        r = subprocess.run([burnkit, "-x", os.path.abspath(image_path)], cwd=work,
                           capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit("demo: burnkit -x %s failed:\n%s" % (image_path, r.stdout))
        plain = {}
        for index, h in blocks:
            name = h.name.replace("/", "_")
            for form in ("%d-%d-%s-%s", "%d-%d-%s-bad-%s"):
                path = os.path.join(work, form % (index, h.id, TYPE_NAMES.get(h.type, "unknown"), name))
                if os.path.exists(path):
                    with open(path, "rb") as f:
                        plain[index] = f.read()
                    break
        return plain
    finally:
        shutil.rmtree(work)


def flash_bytes(h, payload):
    """How much of a partition a block's decoded payload takes."""
    if h.type == 5:  # every 2048-byte page comes with its 64 OOB bytes
        return -(-len(payload) // 2112) * 2048
    return len(payload)


def plan(blocks, plain):
    """(NAND partition sizes in erase blocks, bad chip blocks, mtdram id or None).

    NAND partitions 0..N-1 take the NAND blocks, the last of them the rest of
    the chip, so that no partition follows it and mtdram, when the image's
    highest id is a nor-raw block, becomes mtdN.
    """
    eb = chips.NAND_2048.erasesize
    need = {}
    for index, h in blocks:
        if h.type in FLASH_TYPES:
            need[h.id] = max(need.get(h.id, 0), flash_bytes(h, plain.get(index, b"")))
    if not need:
        return [], [], None
    if min(need) < 0 or max(need) > 15:
        raise SystemExit("demo: block ids must be 0 to 15 for the demo chips")
    top = max(need)
    ram = top if top > 0 and all(h.type == 6 for _, h in blocks if h.id == top) else None
    nand_count = top if ram is not None else top + 1
    parts = [max(2, -(-need.get(n, 0) // eb) + 2) for n in range(nand_count - 1)]
    if sum(parts) >= chips.NAND_2048.blocks:
        raise SystemExit("demo: the image does not fit the 256 MiB demo chip")
    # One bad erase block in the first partition that the data fill beyond
    # their first erase block, so that the summary shows it skipped.
    bad, first = [], 0
    for n in range(nand_count):
        if need.get(n, 0) > eb:
            bad = [first + 1]
            break
        first += parts[n] if n < len(parts) else 0
    return parts, bad, ram


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--image", required=True)
    p.add_argument("--burnkit", required=True)
    p.add_argument("--out", required=True)
    a = p.parse_args()

    with open(a.image, "rb") as f:
        content = f.read()
    blocks = list(walk_blocks(content))
    plain = decoded_payloads(a.burnkit, a.image, blocks)
    parts, bad, ram = plan(blocks, plain)

    g = Group("demo", "make demo: %s on simulated flash" % os.path.basename(a.image),
              os.path.join(a.out, "groups", "demo"), mkrom=None)
    image = Image('"$TB_DATA/image"', content, plain)
    g.file("image", content)
    with g.case("burnkit -e %s" % os.path.basename(a.image)) as c:
        c.nandsim(chips.NAND_2048, parts=parts, badblocks=bad)
        if ram is not None:
            largest = max(len(plain.get(i, b"")) for i, h in blocks if h.id == ram)
            c.mtdram(1024 * (largest // (1024 * 1024) + 1), 64)
        c.sh("tb_demo_chips")
        c.burnkit("-e", image)
        c.sh("tb_demo_output")
        shown = set()
        for index, h in blocks:
            if h.type not in FLASH_TYPES:
                continue
            if h.id not in c.devices:
                c.sh("tb_say %s" % q("block %d '%s' %s: no partition mtd%d on the demo chips"
                                     % (index, h.name, TYPE_NAMES[h.type], h.id)))
                continue
            if any(later.id == h.id and later.type in FLASH_TYPES for i, later in blocks if i > index):
                c.sh("tb_say %s" % q("block %d '%s': a later block for mtd%d takes its place"
                                     % (index, h.name, h.id)))
                continue
            dev = c.devices[h.id]
            length = dev.size
            if dev.kind == "nand":
                used = flash_bytes(h, plain.get(index, b"")) + (len(dev.bad) + 2) * dev.erasesize
                length = min(dev.size, -(-used // dev.erasesize) * dev.erasesize)
            expected = c.g.file(c._stem("%s.data" % dev.name), dev.dump()[:length])
            bad_offsets = ",".join("0x%x" % (b * dev.erasesize) for b in sorted(dev.bad)
                                   if b * dev.erasesize < length)
            c.sh("tb_demo_block %d %s %s %s %d %s %s %d" % (
                index, q(h.name), TYPE_NAMES[h.type], dev.name, len(plain.get(index, b"")),
                q(bad_offsets), expected, length))
    g.write()


if __name__ == "__main__":
    main()
