#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Plans the guest run of `make demo`: a given image installed onto
simulated flash with the burnkit options given, then one summary line per
flash block of what nanddump read back.

    demo.py --image IMAGE --burnkit PATH --out DIR --memory-file FILE [-- BURNKIT_OPTION...]

The chips are laid out for the image (see plan()): a 2048/64 nandsim chip
with a bad erase block where it shows, and mtdram for a nor-raw block of the
highest id, or of id 0 (mtdram then comes first, as mtd0, and the NAND
partitions after it: the layout of README's example image). What must be on each partition comes from the host's model, fed
with the payloads that `burnkit -x` decodes on the host. An image that the
chips cannot take, or options that the demo cannot run in its guest, are
refused here, before the guest boots, with one line. The guest's memory is
sized for the image: MEMORY_FILE says how much.
"""

import argparse
import getopt
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import chips  # noqa: E402
from group import DataFile, Group, q  # noqa: E402
from images import Image  # noqa: E402
from model import walk_blocks  # noqa: E402

TYPE_NAMES = {0: "none", 1: "bin", 2: "tool", 3: "file", 4: "nand-raw", 5: "nand-oob",
              6: "nor-raw", 7: "script", 8: "execute"}
FLASH_TYPES = (4, 5, 6)
MIB = 1024 * 1024
# mtdram lives in the guest's memory like everything else; a nor-raw block
# beyond this is more than a demo should boot for.
RAM_CHIP_MAX = 128 * MIB

# --- burnkit's options, as its command line reads them ------------------------

SHORT_OPTIONS = "e:i:I:x:f:t:p:d:o:a:y:v:Vsrhkbmzqg"
LONG_OPTIONS = {
    "help": None, "version": None, "execute": "e", "all-info": "i", "info": "I", "extract": "x",
    "flags": "f", "type": "t", "cypher-type": "p", "data-type": "d", "option": "o", "align": "a",
    "retry": "y", "verify": "v", "verbose": "V", "skipbad": "s", "reboot": "r", "background": "h",
    "kill": "k", "bin": "b", "simulate": "m", "discard": "z", "standalone": "q", "header": "g",
    # burnkit's own long options: the model knows what --readback does, not
    # what --geometry does.
    "readback": "--readback", "geometry": "--geometry",
}
TAKES_ARGUMENT = set("eiIxftpdoayv") | {"--geometry"}

# What the guest cannot run: the demo picks the mode and the image itself,
# and its guest has no console to detach from and nothing else to stop.
REFUSED = {
    "e": "the demo installs IMAGE itself", "i": "the demo installs IMAGE", "I": "the demo installs IMAGE",
    "x": "the demo installs IMAGE", "help": "run burnkit --help on the host",
    "version": "run burnkit --version on the host",
    "h": "a background run would leave the guest before it reports",
    "k": "it would stop the guest's own processes", "q": "it would stop the guest's own processes",
    "r": "it would restart the guest",
}
# The word lists that burnkit checks; a refused word would end its run in
# the help text, so the demo refuses it here.
WORDS = {
    "f": ("force", "tool", "crc", "checksum"),
    "a": None,  # block-align, page-align, pad=0xHH
    "t": ("none", "bin", "tool", "file", "nand-raw", "nand-oob", "nor", "SCRIPT", "EXE"),
    "p": ("NONE", "CYPHER1", "C1", "7ZIP", "CYPHER2", "C2", "GZIP", "CYPHER3", "C3", "CYPHER4", "C4", "AES", "DES"),
    "d": ("raw", "file"),
}


def refuse(text):
    raise SystemExit("demo: " + text)


def word_ok(option, word):
    if option == "a":
        return word in ("block-align", "page-align") or (
            word.startswith("pad=0x") and len(word) > 6 and word[6] in "0123456789abcdefABCDEF")
    names = WORDS[option]
    if option == "t":
        return word in names[:7] or word.upper() in names[7:]
    if option == "p":
        return word.upper() in names
    return word in names


def checked_words(option, argument):
    """The argument of -f, -a, -t, -p or -d as burnkit checks it; -a comes
    back with its pad word written out in full (pad=0xHH)."""
    if option in ("t", "p", "d"):
        if not word_ok(option, argument):
            refuse("burnkit refuses -%s %s" % (option, argument))
        return argument
    words = argument.split(",") if argument else []
    if words and words[-1] == "":
        words.pop()
    if not all(word_ok(option, w) for w in words):
        refuse("burnkit refuses -%s %s" % (option, argument))
    if option == "a":
        words = [w if not w.startswith("pad=") else "pad=0x%02x" % int(w[6:8] if w[7:8] and w[7] in
                 "0123456789abcdefABCDEF" else w[6], 16) for w in words]
    return ",".join(words)


def select_list(argument):
    """-o as burnkit reads it: a number at each element (blanks and a sign
    before its digits, anything after them up to the next comma ignored),
    at most 32; an element without one refuses the list."""
    ids, pos = [], 0
    while pos < len(argument) and len(ids) < 32:
        m = re.match(r"[ \t\n\v\f\r]*([+-]?[0-9]+)", argument[pos:])
        if not m:
            refuse("burnkit refuses -o %s" % argument)
        ids.append(max(-2**31, min(2**31 - 1, int(m.group(1)))))
        comma = argument.find(",", pos)
        if comma < 0:
            break
        pos = comma + 1
    return ids


def read_options(words):
    """(options for the guest's burnkit and the model, whether the model can
    say what the partitions hold). One line and exit for what the demo
    cannot run."""
    longs = [name + ("=" if LONG_OPTIONS[name] in TAKES_ARGUMENT else "") for name in LONG_OPTIONS]
    try:
        found, _ = getopt.gnu_getopt(words, SHORT_OPTIONS, longs)
    except getopt.GetoptError as e:
        refuse("burnkit refuses this command line: %s" % e)
    out, modelled = [], True
    for name, value in found:
        option = name[1:] if not name.startswith("--") else LONG_OPTIONS[name[2:]] or name[2:]
        if option in REFUSED:
            refuse("%s cannot run in the demo: %s" % (name, REFUSED[option]))
        if option.startswith("--"):
            modelled = modelled and option != "--geometry"
            out += [option] + ([value] if option in TAKES_ARGUMENT else [])
            continue
        if option == "o":
            value = ",".join(str(i) for i in select_list(value))
        elif option in WORDS:
            value = checked_words(option, value)
        out += ["-" + option] + ([value] if option in TAKES_ARGUMENT else [])
    if not modelled and "-m" not in out:
        refuse("burnkit refuses --geometry without -m")
    return out, modelled


# --- the chips ----------------------------------------------------------------


def decoded_payloads(burnkit, image_path, blocks):
    """{walk index: decoded payload}, as burnkit -x writes them."""
    work = tempfile.mkdtemp(prefix="burnkit-demo-x-")
    try:
        r = subprocess.run([burnkit, "-x", os.path.abspath(image_path)], cwd=work,
                           capture_output=True, text=True)
        if r.returncode != 0:
            refuse("burnkit -x %s failed: %s" % (image_path, (r.stdout.strip().splitlines() or ["?"])[-1]))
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
    """(NAND partition sizes in erase blocks, bad chip blocks, mtdram id or
    None, whether mtdram comes first).

    NAND partitions take the NAND blocks, the last of them the rest of the
    chip. mtdram takes the one nor-raw block: at the image's highest id it
    comes after the NAND partitions (they are mtd0..N-1, mtdram mtdN); at id
    0 it is loaded first, as mtd0, and the NAND partitions follow as
    mtd1..N. Any other layout is refused with a line that says which chips
    it would need.
    """
    chip = chips.NAND_2048
    eb = chip.erasesize
    need = {}
    for index, h in blocks:
        if h.type in FLASH_TYPES:
            need[h.id] = max(need.get(h.id, 0), flash_bytes(h, plain.get(index, b"")))
    if not need:
        return [], [], None, False
    if min(need) < 0 or max(need) > 15:
        refuse("block ids must be 0 to 15 for the demo chips, the image has %s" % sorted(need))
    top = max(need)
    nor_ids = sorted({h.id for _, h in blocks if h.type == 6})
    nand_ids = sorted({h.id for _, h in blocks if h.type in (4, 5)})
    both = sorted(set(nor_ids) & set(nand_ids))
    if both:
        refuse("mtd%d takes a nor-raw and a NAND block; the demo's chips give each id one kind" % both[0])
    if len(nor_ids) > 1:
        refuse("nor-raw blocks for %s: the demo has one mtdram (it needs a NOR chip per id)"
               % ", ".join("mtd%d" % i for i in nor_ids))
    ram = nor_ids[0] if nor_ids else None
    if ram is not None and ram not in (0, top):
        refuse("the nor-raw block is for mtd%d: the demo's mtdram is mtd0 (before the NAND partitions) or the"
               " highest id (after them), and NAND partitions mtd0..mtd%d around it would need a second NAND chip"
               % (ram, top))
    if ram is not None and need[ram] > RAM_CHIP_MAX:
        refuse("the nor-raw block for mtd%d decodes to %d bytes, more than the %d MiB mtdram of the demo"
               % (ram, need[ram], RAM_CHIP_MAX // MIB))
    ram_first = ram == 0
    base = 1 if ram_first else 0
    nand_count = (top + 1) - base - (1 if ram is not None and not ram_first else 0)
    if nand_count <= 0:
        return [], [], ram, ram_first
    parts = [max(2, -(-need.get(base + n, 0) // eb) + 2) for n in range(nand_count - 1)]
    # The last partition takes the rest of the chip; it must hold its block
    # and the bad erase block that the demo may place in it.
    last = -(-need.get(base + nand_count - 1, 0) // eb) + 1
    if sum(parts) + last > chip.blocks:
        refuse("the image does not fit the %d MiB demo chip: its NAND blocks need %d erase blocks of %d KiB,"
               " the chip has %d" % (chip.chip_size // MIB, sum(parts) + last, eb // 1024, chip.blocks))
    # One bad erase block in the first partition that the data fill beyond
    # their first erase block, so that the summary shows it skipped.
    bad, first = [], 0
    for n in range(nand_count):
        if need.get(base + n, 0) > eb:
            bad = [first + 1]
            break
        first += parts[n] if n < len(parts) else 0
    return parts, bad, ram, ram_first


def guest_memory_mib(stage_bytes, flash_total):
    """What the guest needs: the kernel and its tools, the initramfs twice
    while it is unpacked, and what the chips and the read-back hold (each
    written byte lives in nandsim or mtdram once more, and once in the dump
    that is compared)."""
    return max(256, 192 + 2 * -(-stage_bytes // MIB) + -(-int(2.1 * flash_total) // MIB))


def tree_bytes(top):
    return sum(os.path.getsize(os.path.join(d, f)) for d, _, files in os.walk(top) for f in files)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--image", required=True)
    p.add_argument("--burnkit", required=True)
    p.add_argument("--out", required=True)
    p.add_argument("--memory-file", required=True, help="where the guest's memory in MiB goes")
    p.add_argument("options", nargs="*", help="burnkit options, after --")
    p.add_argument("--pubkey", help="install with --pubkey: this key, IMAGE.minisig beside the image")
    a = p.parse_args()

    options, modelled = read_options(a.options)
    simulate = "-m" in options
    verbose = "-V" in options
    # Each -o starts its list afresh; an empty one selects every block.
    lists = [options[i + 1] for i, w in enumerate(options[:-1]) if w == "-o"]
    selected = [int(x) for x in lists[-1].split(",")] if lists and lists[-1] else None
    with open(a.image, "rb") as f:
        content = f.read()
    try:
        blocks = list(walk_blocks(content))
    except ValueError as e:
        refuse("%s: %s" % (a.image, e))
    plain = decoded_payloads(a.burnkit, a.image, blocks)
    parts, bad, ram, ram_first = plan(blocks, plain)

    shown_args = " ".join(options + ["-e", os.path.basename(a.image)])
    g = Group("demo", "make demo: %s on simulated flash" % os.path.basename(a.image),
              os.path.join(a.out, "groups", "demo"), mkrom=None)
    image = Image('"$TB_DATA/image"', content, plain)
    g.file("image", content)
    trust = []
    if a.pubkey:
        with open(a.pubkey, "rb") as f:
            trust = ["--pubkey", g.data_file("maker.pub", f.read())]
        with open(a.image + ".minisig", "rb") as f:
            g.file("image.minisig", f.read())
    flash_total = 0
    with g.case("burnkit %s%s" % (shown_args, " --pubkey" if trust else "")) as c:
        largest = max((len(plain.get(i, b"")) for i, h in blocks if h.id == ram), default=0)
        ram_kib = 1024 * (largest // MIB + 1)
        if ram_first:
            # mtdram first takes mtd0; nandsim's partitions come after it.
            c.devices = {0: chips.mtdram(0, ram_kib, 64)}
            params = []
            if parts or bad or any(h.type in (4, 5) for _, h in blocks):
                params, nand = chips.nandsim(chips.NAND_2048, parts=parts, badblocks=bad)
                for d in nand:
                    d.number += 1
                    c.devices[d.number] = d
            c.sh("tb_demo_mtdram_first %d 64 %s" % (ram_kib, " ".join(params)))
        else:
            c.nandsim(chips.NAND_2048, parts=parts, badblocks=bad)
            if ram is not None:
                c.mtdram(ram_kib, 64)
        c.sh("tb_demo_chips")
        if not modelled:
            c.sh("tb_demo_run %s" % " ".join(q(w) for w in options + ["-e"]) + " " + image.guest_path +
                 "".join(" " + (w.guest_path if isinstance(w, DataFile) else q(w)) for w in trust))
        elif verbose:
            # The trace is shown, not modelled; the exit status and what the
            # partitions hold are.
            c.burnkit(*options, "-e", image, *trust, output_has=[])
        else:
            c.burnkit(*options, "-e", image, *trust)
        c.sh("tb_demo_output")
        # burnkit refused the image or installed less than asked: the demo
        # fails, whatever the partitions hold.
        c.sh("tb_demo_all_installed")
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
            if selected is not None and h.id not in selected:
                c.sh("tb_say %s" % q("block %d '%s' %s -> mtd%d: not selected by -o"
                                     % (index, h.name, TYPE_NAMES[h.type], h.id)))
                continue
            if not modelled:
                c.sh("tb_say %s" % q("block %d '%s' %s -> mtd%d: not compared (the model does not know --geometry)"
                                     % (index, h.name, TYPE_NAMES[h.type], h.id)))
                continue
            dev = c.devices[h.id]
            decoded = len(plain.get(index, b""))
            flash_total += decoded
            if simulate:
                name = "fake-mtd%d-%s" % (h.id, h.name[:16])
                if name in c.fake_files:
                    expected = c.g.file(c._stem(name), bytes(c.fake_files[name]))
                    c.sh("tb_demo_fake %d %s %s %d %s" % (index, q(h.name), q(name), decoded, expected))
                continue
            length = dev.size
            if dev.kind == "nand":
                used = flash_bytes(h, plain.get(index, b"")) + (len(dev.bad) + 2) * dev.erasesize
                length = min(dev.size, -(-used // dev.erasesize) * dev.erasesize)
            expected = c.g.file(c._stem("%s.data" % dev.name), dev.dump()[:length])
            bad_offsets = ",".join("0x%x" % (b * dev.erasesize) for b in sorted(dev.bad)
                                   if b * dev.erasesize < length)
            c.sh("tb_demo_block %d %s %s %s %d %s %s %d" % (
                index, q(h.name), TYPE_NAMES[h.type], dev.name, decoded,
                q(bad_offsets), expected, length))
    g.write()
    flash_total = max(flash_total, sum(len(v) for v in plain.values()))
    with open(a.memory_file, "w") as f:
        f.write("%d\n" % guest_memory_mib(tree_bytes(a.out) + 16 * MIB, flash_total))


if __name__ == "__main__":
    main()
