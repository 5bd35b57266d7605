# SPDX-License-Identifier: Apache-2.0
"""bench: burnkit -e against mtd-utils and SWUpdate on the same simulated chips, in the same guest

The NAND rows run on a nandsim chip with a real chip's timing (chips.py
SLC_2GBIT: a common 2 Gbit SLC NAND's datasheet, tR 25 us, tPROG 250 us,
tBERS 2 ms, 25 ns byte cycles, busy-waited by nandsim in the guest), so
that what a chip's programs, erases and reads cost weighs in each figure as
it does on a device: without it, software ECC makes a nandsim read cost
about what a program costs, and every option that reads looks dearer (and
every one that only computes looks cheaper) than it is.

nand-raw: one 8 MiB cypher-0 block onto a partition of 72 erase blocks of
that chip (some 1.4 s of chip time a full install), burnkit -e against flash_erase of the partition followed by
nandwrite -p of the same bytes (read from the image itself, past the
headers), and against SWUpdate's own flash handler writing the same bytes
from a .swu; and burnkit through its SWUpdate handler (integration/swupdate)
against that flash handler. The same block installed with --readback
(every chunk read back after it is written), with --pubkey (a minisign
signature: one more read and hash of the image before the first erase; and
mkrom --sign's chunk list: the check in one pass, chunk by chunk) against
-e, and re-installed with --changed-only onto a partition that holds it
(unchanged, and with one erase block in ten changed) against -e.

The pre-flight of a 64 MiB image (520 erase blocks), unsigned and signed
with a chunk list: an installation cannot be run without its pre-flight,
so its share is measured beside it. Paired rounds of a run that the
pre-flight refuses after walking the whole image (-o 0,9: every block,
every partition probed, then id 9 is carried by none) against a run
refused at once (no such image: the start of the program), their
difference over the installation itself (the mean of two runs):
1 + the pre-flight's share of an installation.

mtdram (no delay parameters): a 1 MiB nor-raw block onto the 1 MiB device,
against flash_erase followed by flashcp (which also reads back what it
wrote), with and without --readback, and re-installed with --changed-only
against flashcp; beside the last, what a NOR chip's sector erases and page
programs would add (scripts/bench.py, from burnkit's count of the erase
blocks it kept).

Every row is paired rounds of its two commands in the guest's one boot
(testbed/host/bench_rows.py), the partition checked to hold the payload
after the warm-up and the last runs; the host makes the figures, intervals
and verdicts from the rounds (scripts/bench.py).
"""

import hashlib
import os
import shutil
import subprocess
import tempfile

from bench_rows import paired_row as paired
from bench_rows import row_note, shell_word, wanted
from chips import NAND_2048, SLC_2GBIT
from images import Block, random_bytes

NAND_BYTES = 8 * 1024 * 1024
NAND_PARTS = [72, 8]
PREFLIGHT_BYTES = 64 * 1024 * 1024
PREFLIGHT_PARTS = [520, 8]
RAM_BYTES = 1024 * 1024

# SWUpdate in the guest, for the rows against its flash handler.
GUEST_PROGRAMS = ["/usr/bin/swupdate"]
TOP = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


def swupdate_line(swu, cert):
    """swupdate -i of one .swu in the guest; true when its log says it
    succeeded (as tb_swupdate reads it)."""
    return ('rm -rf /tmp/tb-swu && mkdir /tmp/tb-swu && TMPDIR=/tmp/tb-swu LUA_PATH="$TB_DATA/?.lua;;" '
            'swupdate -l 3 -k %s -H board:1.0 -i %s </dev/null >/tmp/tb-swu.log 2>&1; '
            'grep -q "SWUPDATE successful" /tmp/tb-swu.log && ! grep -q "SWUPDATE failed" /tmp/tb-swu.log'
            % (cert, swu))


def flash_swu(path, payload, device, cert, key):
    """A .swu whose one image is payload, for SWUpdate's own flash handler
    onto device ("mtd0"), sw-description signed as make-swu signs it."""
    work = tempfile.mkdtemp(prefix="burnkit-bench-swu-")
    try:
        with open(os.path.join(work, "payload.bin"), "wb") as f:
            f.write(payload)
        with open(os.path.join(work, "sw-description"), "w") as f:
            f.write('software =\n{\n  version = "1.0";\n  description = "bench";\n'
                    '  hardware-compatibility = [ "1.0" ];\n  images: (\n    {\n'
                    '      filename = "payload.bin";\n      type = "flash";\n      device = "%s";\n'
                    '      sha256 = "%s";\n    }\n  );\n};\n' % (device, hashlib.sha256(payload).hexdigest()))
        subprocess.run(["openssl", "cms", "-sign", "-in", "sw-description", "-out", "sw-description.sig",
                        "-signer", cert, "-inkey", key, "-outform", "DER", "-nosmimecap", "-binary"],
                       cwd=work, check=True, stdin=subprocess.DEVNULL)
        with open(path, "wb") as out:
            subprocess.run(["cpio", "-o", "-H", "crc", "--quiet"], cwd=work, check=True, stdout=out,
                           input=b"sw-description\nsw-description.sig\npayload.bin\n")
        with open(path, "rb") as f:
            return f.read()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def build(g):
    nand_data = random_bytes(NAND_BYTES, seed=100)
    nand_img = g.image("nand-8m.rom", [Block("nand-raw", 0, "bench", nand_data, check="none")])
    ram_data = random_bytes(RAM_BYTES, seed=101)
    # nandsim's partitions are mtd0 to mtd2, so mtdram comes up as mtd3.
    ram_img = g.image("ram-1m.rom", [Block("nor-raw", 3, "bench", ram_data, check="none")])
    ram_bin = g.file("ram-1m.bin", ram_data)
    # Where the payload starts in the image: after the ROM and block headers.
    skip = 128 + 128
    timing = "nandsim 2048/64 timed as a %s (%s)" % (SLC_2GBIT.label, SLC_2GBIT.describe())
    nand_chip = "-e 8 MiB nand-raw cypher0 on %s" % timing
    ram_chip = "-e 1 MiB nor-raw on mtdram (writesize 1, no device costs)"
    img = nand_img.guest_path

    def timed_chip(c, parts=NAND_PARTS):
        mtd0, _, _ = c.nandsim(NAND_2048, parts=parts, timing=SLC_2GBIT)
        return mtd0

    if wanted("nand-nandwrite"):
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip: burnkit -e against flash_erase + nandwrite -p") as c:
            mtd0 = timed_chip(c)
            paired(c, "nand-nandwrite", "<=1.0", "%s vs flash_erase + nandwrite" % nand_chip, mtd0.name, nand_data,
                   "burnkit -e %s" % img,
                   "flash_erase -q /dev/%s 0 0 && nandwrite -q -p --input-skip=%d --input-size=%d /dev/%s %s" % (
                       mtd0.name, skip, NAND_BYTES, mtd0.name, img))

    swupdate_rows(g, nand_data, nand_img, nand_chip, timed_chip)

    if wanted("ram-flashcp"):
        with g.case("nor-raw 1 MiB on mtdram: burnkit -e against flash_erase + flashcp") as c:
            c.nandsim(NAND_2048, parts=[8, 8])
            ram = c.mtdram(1024, 64)
            paired(c, "ram-flashcp", "<=1.5", "%s vs flash_erase + flashcp" % ram_chip, ram.name, ram_data,
                   "burnkit -e %s" % ram_img.guest_path,
                   "flash_erase -q /dev/%s 0 0 && flashcp %s /dev/%s" % (ram.name, ram_bin, ram.name))

    if wanted("nand-preflight"):
        preflight_rows(g, timing)

    # An option of burnkit against the plain run: the figure is the option's
    # time over the plain one's, a cost to show.
    if wanted("nand-readback"):
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip: burnkit --readback -e against burnkit -e") as c:
            mtd0 = timed_chip(c)
            paired(c, "nand-readback", "report", "%s: burnkit --readback -e against burnkit -e" % nand_chip,
                   mtd0.name, nand_data, "burnkit --readback -e %s" % img, "burnkit -e %s" % img)

    if wanted("ram-readback"):
        with g.case("nor-raw 1 MiB on mtdram: burnkit --readback -e against burnkit -e") as c:
            c.nandsim(NAND_2048, parts=[8, 8])
            ram = c.mtdram(1024, 64)
            paired(c, "ram-readback", "report", "%s: burnkit --readback -e against burnkit -e" % ram_chip, ram.name,
                   ram_data, "burnkit --readback -e %s" % ram_img.guest_path, "burnkit -e %s" % ram_img.guest_path)

    # --changed-only onto a partition that already holds the payload (the
    # warm-up run puts it there): unchanged against a full -e; with one
    # erase block in ten changed, as two runs (to an image whose every tenth
    # erase block differs, and back), each rewriting those blocks, against
    # one -e; and on mtdram against flashcp. On this chip an unchanged
    # re-install cannot cost less than reading every page of the partition
    # once: 76 us a page against the 301 us of its program and 2 ms an
    # erase block, 0.25 of a full install. With one erase block in ten (7
    # of 64) changed, each of the two runs reads every page and rewrites
    # those: 0.73 for the pair. nandsim's software ECC adds to every read;
    # the aims are these floors with that and a margin: 0.40 and 0.95.
    if wanted("nand-changed-only"):
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip, unchanged: burnkit --changed-only -e against "
                    "burnkit -e") as c:
            mtd0 = timed_chip(c)
            paired(c, "nand-changed-only", "<=0.40", "%s, unchanged: burnkit --changed-only -e against burnkit -e "
                   "(floor: every page read once, 0.25 of a full install on this chip)" % nand_chip,
                   mtd0.name, nand_data, "burnkit --changed-only -e %s" % img, "burnkit -e %s" % img)

    if wanted("nand-changed-only-tenth"):
        tenth = bytearray(nand_data)
        for block in range(0, NAND_BYTES // (128 * 1024), 10):
            tenth[block * 128 * 1024] ^= 0xFF
        tenth_img = g.image("nand-8m-tenth.rom", [Block("nand-raw", 0, "bench", bytes(tenth), check="none")])
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip, one erase block in ten changed: burnkit "
                    "--changed-only -e against burnkit -e") as c:
            mtd0 = timed_chip(c)
            paired(c, "nand-changed-only-tenth", "<=0.95",
                   "%s, one erase block in ten changed: two burnkit --changed-only -e runs (there and back) against "
                   "one burnkit -e (floor: every page read and 7 of 64 erase blocks rewritten, twice: 0.73)" % nand_chip,
                   mtd0.name, nand_data,
                   "burnkit --changed-only -e %s && burnkit --changed-only -e %s" % (tenth_img.guest_path, img),
                   "burnkit -e %s" % img)

    # flashcp -p (copy only the erase blocks that differ) of this guest's
    # mtd-utils 2.1.5 fails on mtdram whatever the file: exit status 1 with
    # "Short read count returned while reading from ...", or SIGSEGV for a
    # file that is not a whole number of erase blocks. Its peer here is
    # flashcp itself, which erases and writes everything and reads it back.
    if wanted("ram-changed-only"):
        with g.case("nor-raw 1 MiB on mtdram, unchanged: burnkit --changed-only -e against flashcp") as c:
            c.nandsim(NAND_2048, parts=[8, 8])
            ram = c.mtdram(1024, 64)
            paired(c, "ram-changed-only", "<=1.0", "%s, unchanged: burnkit --changed-only -e against flashcp "
                   "(flashcp -p fails in this guest)" % ram_chip, ram.name, ram_data,
                   "burnkit --changed-only -e %s" % ram_img.guest_path, "flashcp %s /dev/%s" % (ram_bin, ram.name))
            row_note(c, "ram-changed-only", "burnkit --changed-only -e %s" % ram_img.guest_path, "^changed-only: ")

    if shutil.which("minisign"):
        signed_rows(g, nand_data, nand_img, nand_chip, timed_chip)


def signed_rows(g, nand_data, nand_img, nand_chip, timed_chip):
    from signing import Minisign, mkrom_signed
    rows = [r for r in ("nand-pubkey", "nand-pubkey-chunks", "nand-pubkey-readback") if wanted(r)]
    if not rows:
        return
    maker = Minisign()
    img = nand_img.guest_path
    g.file("nand-8m.rom.minisig", maker.sign(nand_img.content))
    key = g.file("maker.pub", maker.public_key())
    # The same image as mkrom --sign signs it, with its chunk list: the
    # check reads the two small files, then each chunk as it installs.
    chunked, _ = mkrom_signed(g, "nand-8m.rom", [Block("nand-raw", 0, "bench", nand_data, check="none")], maker,
                              sig_stem="nand-8m.rom.chunked-minisig")
    # The signature check against the same installation without it: a
    # minisign signature is one more read and hash of the whole image
    # before the first erase (aim: 1.15), the chunk list checks each chunk
    # as it is installed, in one pass (aim: 1.05); with --readback on both
    # sides, what the check adds to a read-back install.
    for row, options, plain, target in (
            ("nand-pubkey", "--pubkey %s" % key, "", "<=1.15"),
            ("nand-pubkey-chunks", "--pubkey %s --signature %s" % (key, chunked.guest_path), "", "<=1.05"),
            ("nand-pubkey-readback", "--pubkey %s --readback" % key, "--readback ", "<=1.15")):
        if row not in rows:
            continue
        shown = options.replace(key, "KEY").replace(chunked.guest_path, "CHUNKED-SIG")
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip: burnkit %s -e against burnkit %s-e" % (shown, plain)) as c:
            mtd0 = timed_chip(c)
            paired(c, row, target, "%s: burnkit %s -e against burnkit %s-e" % (nand_chip, shown, plain), mtd0.name,
                   nand_data, "burnkit %s -e %s" % (options, img), "burnkit %s-e %s" % (plain, img))


def preflight_rows(g, timing):
    """The whole-image pre-flight of a 64 MiB image, unsigned and signed by
    mkrom --sign (its chunk list): see the module's text. Each installation
    takes some 12 s of chip time, so the rounds time the two short runs
    alone, and the installation, timed twice before them, divides their
    difference."""
    data = random_bytes(PREFLIGHT_BYTES, seed=102)
    blocks = [Block("nand-raw", 0, "bench", data, check="none")]
    image = g.image("nand-64m.rom", blocks)
    img = image.guest_path
    rows = [("nand-preflight", "")]
    if shutil.which("minisign"):
        from signing import Minisign, mkrom_signed
        maker = Minisign()
        key = g.file("preflight.pub", maker.public_key())
        chunked, _ = mkrom_signed(g, "nand-64m.rom", blocks, maker, sig_stem="nand-64m.rom.chunked-minisig")
        rows.append(("nand-preflight-signed", "--pubkey %s --signature %s " % (key, chunked.guest_path)))
    for row, options in rows:
        if not wanted(row):
            continue
        what = "signed (chunk list)" if options else "unsigned"
        install = "burnkit %s-e %s" % (options, img)
        with g.case("nand-raw 64 MiB %s on a timed 2048/64 chip: the pre-flight's share of burnkit -e" % what) as c:
            mtd0, _, _ = c.nandsim(NAND_2048, parts=PREFLIGHT_PARTS, timing=SLC_2GBIT)
            # The installation: the mean of two runs, handed to the host as
            # the row's note, which also names the row's target.
            for k in (1, 2):
                c.sh("tb_measure t%d %s" % (k, shell_word(install)))
            c.sh("tb_say \"bench-note %s share <=1.05 $(awk -v a=\"$t1\" -v b=\"$t2\" 'BEGIN { print (a + b) / 2 }')\""
                 % row)
            paired(c, row, "report",
                   "-e 64 MiB nand-raw cypher0 %s on %s: the whole-image pre-flight's share of the install, 1 + (a run "
                   "the pre-flight refuses after walking the image and probing its partition (-o 0,9) - a start "
                   "refused at once (no such image)) / the install" % (what, timing),
                   # Both runs must end refused (exit status 1), nothing erased.
                   mtd0.name, data, "burnkit %s-e %s -o 0,9 >/dev/null; [ $? = 1 ]" % (options, img),
                   # The same start of the program, refused at once (no such
                   # image): what is left is the pre-flight's work.
                   "burnkit %s-e %s.absent >/dev/null; [ $? = 1 ]" % (options, img), min_pairs=9, cap_s=30)


def swupdate_rows(g, nand_data, nand_img, nand_chip, timed_chip):
    """SWUpdate's own flash handler writing the same raw bytes from a .swu
    (what a fleet would pick instead): against burnkit -e, and against
    burnkit through its SWUpdate handler (the ROM copied out of the .swu
    first, as the flash handler copies its image)."""
    rows = [r for r in ("swupdate-flash", "swupdate-handler") if wanted(r)]
    if not rows or not (shutil.which("swupdate") and shutil.which("openssl") and shutil.which("cpio")):
        return
    fleet_dir = tempfile.mkdtemp(prefix="burnkit-bench-fleet-")
    cert, key = os.path.join(fleet_dir, "fleet.pem"), os.path.join(fleet_dir, "fleet.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "30", "-subj", "/CN=bench fleet", "-addext", "keyUsage=digitalSignature",
                    "-addext", "extendedKeyUsage=emailProtection"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(os.path.join(TOP, "integration", "swupdate", "swupdate_handlers.lua"), "rb") as f:
        g.file("swupdate_handlers.lua", f.read())
    with open(cert, "rb") as f:
        guest_cert = g.file("fleet.pem", f.read())
    flash = g.file("flash.swu", flash_swu(os.path.join(fleet_dir, "flash.swu"), nand_data, "mtd0", cert, key))
    handler_swu = os.path.join(fleet_dir, "handler.swu")
    rom = os.path.join(fleet_dir, "fw.rom")
    with open(rom, "wb") as f:
        f.write(nand_img.content)
    subprocess.run([os.path.join(TOP, "integration", "swupdate", "make-swu"), "-o", handler_swu, "-c", cert, "-k", key,
                    "--hardware", "1.0", "--unsigned", rom], check=True, stdin=subprocess.DEVNULL)
    with open(handler_swu, "rb") as f:
        handler = g.file("handler.swu", f.read())
    shutil.rmtree(fleet_dir, ignore_errors=True)
    flash_line = swupdate_line(flash, guest_cert)
    if "swupdate-flash" in rows:
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip: burnkit -e against SWUpdate's flash handler") as c:
            mtd0 = timed_chip(c)
            paired(c, "swupdate-flash", "<=1.0", "%s vs swupdate -i of the same bytes through its flash handler "
                   "(.swu copied to TMPDIR first)" % nand_chip, mtd0.name, nand_data,
                   "burnkit -e %s" % nand_img.guest_path, flash_line)
    if "swupdate-handler" in rows:
        with g.case("nand-raw 8 MiB on a timed 2048/64 chip: swupdate through the burnkit handler against "
                    "SWUpdate's flash handler") as c:
            mtd0 = timed_chip(c)
            paired(c, "swupdate-handler", "<=1.05", "swupdate -i of a 8 MiB ROM through the burnkit handler "
                   "(unsigned, copied out first) on %s vs swupdate -i of the same bytes through its flash handler"
                   % nand_chip.split(" on ", 1)[1], mtd0.name, nand_data, swupdate_line(handler, guest_cert), flash_line)
