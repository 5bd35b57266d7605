#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""make bench: the whole performance picture in one run.

Every figure is burnkit beside the physical limit of its work (a bare read
loop, a bare memory read, memcpy, dd of the same bytes) and beside a peer,
both measured in the same run, as ratios with a target: the in-process
benchmarks of bench/ (Google Benchmark, counters ours_* / peer_* / ratio),
whole commands against the tools a user would otherwise pick, the installs
in the QEMU testbed against mtd-utils, and a scaling series of wall time and
peak RSS.

Every timed row goes through bench_paired.py: paired, interleaved rounds,
the median of the per-pair ratios with its bootstrap interval, a verdict
that says "unsettled" when the interval straddles the target, and the load
average beside it. The scaling series stays a median of a few runs with its
spread (max - min) / median shown.
"""
import argparse
import json
import os
import random
import re
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import zlib

# The block header vocabulary, shared with the testbed (and checked against
# burnkit's own tables by the vocab_python_mirror test).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed", "host"))
from vocab import CYPHER_CODES, TYPE_CODES  # noqa: E402

import bench_paired as paired  # noqa: E402
from bench_paired import Report  # noqa: E402

MiB = 1 << 20

ROM_BLK_MAGIC = 0xEB9F56C9
ROM_MAGIC = 0xAD24EC0B


def timed(argv, runs, cwd=None, stdout_path=None, before=None):
    """Median wall time, its spread and the largest peak RSS over runs after
    one warm-up: the scaling series."""
    walls, rss = [], 0
    for i in range(runs + 1):
        if before:
            before()
        out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        try:
            wall, peak = paired.run_measured(argv, cwd=cwd, stdout=out)
        finally:
            if stdout_path:
                out.close()
        if i > 0:
            walls.append(wall)
            rss = max(rss, peak)
    med = statistics.median(walls)
    spread = (max(walls) - min(walls)) / med if med > 0 else 0.0
    return med, spread, rss


# --- inputs ---------------------------------------------------------------

def write_text(path, size, seed=1):
    """Text-like data: lines of words of a small vocabulary in pseudo-random order."""
    words = ("the quick brown fox jumps over lazy dog flash erase block page kernel "
             "rootfs partition device driver memory write read image header payload "
             "check value sum table scramble decode encode chunk buffer offset size").split()
    rng = random.Random(seed)
    with open(path, "wb") as f:
        done = 0
        while done < size:
            piece = " ".join(rng.choices(words, k=200000)).encode()
            piece = piece.replace(b" the ", b"\nthe ")
            n = min(len(piece), size - done)
            f.write(piece[:n])
            done += n


def write_pattern(path, size):
    """Incompressible-looking binary data, fast to make."""
    block = bytes((i * 2654435761 >> 13) & 0xFF for i in range(65536))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            n = min(left, len(block))
            f.write(block[:n])
            left -= n


def block_file_from_payload(out_path, payload_path, block_type, cypher, check_crc=True):
    """A block file around a stored payload made elsewhere (such as xz's .lzma)."""
    length = os.path.getsize(payload_path)
    crc = 0
    with open(payload_path, "rb") as f:
        for piece in iter(lambda: f.read(MiB), b""):
            crc = zlib.crc32(piece, crc)
    total = 128 + (length + 15) // 16 * 16
    flags = 0x100 if check_crc else 0
    verify = crc if check_crc else 0xFFFFFFFF
    head = bytearray(128)
    struct.pack_into(">10I", head, 0, ROM_BLK_MAGIC, 128, 0, 1, flags, length, total, verify, block_type, 0)
    head[40:45] = b"bench"
    struct.pack_into(">2I", head, 80, cypher, 0)
    struct.pack_into(">I", head, 8, zlib.crc32(bytes(head)))
    with open(out_path, "wb") as out, open(payload_path, "rb") as f:
        out.write(head)
        shutil.copyfileobj(f, out, MiB)
        out.write(b"\0" * (total - 128 - length))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5, help="runs of each command in the scaling series")
    ap.add_argument("--results", help="also write the Markdown table here")
    ap.add_argument("--plot", help="write the plot (PNG) here")
    ap.add_argument("--quick", action="store_true", help="small sizes and few pairs, for a smoke run")
    ap.add_argument("--work", help="scratch folder (default: a new one under $TMPDIR)")
    ap.add_argument("--no-testbed", action="store_true", help="skip the installs in the QEMU guest")
    ap.add_argument("--testbed-only", action="store_true", help="only the installs in the QEMU guest")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    paired.setup(build)
    if args.quick:
        # A smoke run of the driver, not a measurement: few pairs, short caps.
        paired.MIN_PAIRS, paired.ROW_CAP_S = 3, 5.0
    # A folder of this run's own: two benches on one machine must not
    # remove each other's inputs.
    work = args.work or tempfile.mkdtemp(prefix="burnkit-bench-")
    if args.work:
        shutil.rmtree(work, ignore_errors=True)
        os.makedirs(work)
    report = Report(args.results)
    try:
        if args.testbed_only:
            testbed_figures(report, build, args.quick)
        else:
            host_figures(report, build, work, args)
            if not args.no_testbed:
                testbed_figures(report, build, args.quick)
            print("scaling series", flush=True)
            burnkit = os.path.join(build, "cli", "burnkit")
            mkrom = os.path.join(build, "tools", "mkrom", "mkrom")
            sizes = [16 * MiB, 32 * MiB] if args.quick else [16 * MiB, 128 * MiB, 1024 * MiB]
            scaling(report, burnkit, mkrom, work, sizes, max(3, args.runs // 2))
            rss_rows(report)

        print()
        print(report.markdown())
        report.save()
        if args.plot:
            paired.plot(report, args.plot, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def host_figures(report, build, work, args):
    burnkit = os.path.join(build, "cli", "burnkit")
    mkrom = os.path.join(build, "tools", "mkrom", "mkrom")
    ref = os.path.join(build, "bench", "ref_crc_read")
    read_loop = os.path.join(build, "bench", "read_loop")
    big = 64 * MiB if args.quick else 1024 * MiB

    print("in-process benchmarks", flush=True)
    # The hardware CRC is expected of x86-64; elsewhere the figure is shown.
    x86 = os.uname().machine == "x86_64"
    paired.gbench(report, os.path.join(build, "bench", "bench_checksum"), {
        "BM_Crc32VsZlib": ("crc32 on 64 MiB (GB/s), limit: bare memory read, peer: zlib crc32",
                           "ratio >= 3.0" if x86 else "report"),
        "BM_Sum32VsZlibCrc": ("sum32 on 64 MiB (GB/s), limit: bare memory read, peer: zlib crc32", "report"),
    })
    paired.gbench(report, os.path.join(build, "bench", "bench_scramble"), {
        "BM_Cypher3DecodeVsMemcpy": ("cypher3 decode (GB/s), limit: memcpy", "ours_GBps >= 1.5"),
        "BM_Cypher4DecodeVsMemcpy": ("cypher4 decode (GB/s), limit: memcpy", "ours_GBps >= 1.5"),
    })
    paired.gbench(report, os.path.join(build, "bench", "bench_install"), {
        "BM_PipelineOverWriter": ("install pipeline vs its writer calls alone over the emulated chip, cypher0 (MB/s)",
                                  "report"),
    })
    paired.gbench_exact(report, os.path.join(build, "bench", "bench_install"), {
        "BM_PeakAllocation": ("install pipeline peak allocation, 512 MiB vs 16 MiB payload (bytes)",
                              "< 1 MiB apart", lambda b: abs(b["difference"]) < MiB),
    })
    # --changed-only on the emulated chip, a usual NAND's erase, program and
    # read costs added to the measured time; ours: --changed-only, peer: -e
    # (or, on the RAM chip, a compare-and-copy loop of the kind flashcp -p runs).
    paired.gbench(report, os.path.join(build, "bench", "bench_changed_only"), {
        "BM_UnchangedReinstall": ("-e --changed-only of an unchanged 64 MiB nand-raw block, emulated 2048/64 NAND "
                                  "(s, erases, programs, reads), peer: -e", "ratio <= 0.25"),
        "BM_OneInTenChanged": ("-e --changed-only, one erase block in ten changed, emulated 2048/64 NAND "
                               "(s, erases, programs, reads), peer: -e", "ratio <= 0.35"),
        "BM_NorAgainstCompareAndCopy": ("-e --changed-only of an unchanged 1 MiB nor-raw block, emulated RAM chip "
                                        "(s, no device costs), peer: compare-and-copy loop", "ratio <= 1.0"),
    })
    paired.gbench(report, os.path.join(build, "bench", "bench_signed"), {
        "BM_SignedInstallOverUnsigned": ("signed -e (chunk list, one pass) vs unsigned -e, 8 MiB, emulated chip at "
                                         "10 MB/s; two_pass_ratio: plain minisign signature", "ratio <= 1.05"),
    })
    # The pre-flight's read of the whole file before the first erase, on the
    # emulated chip with a usual NAND's costs; peer: the pre-flight of the
    # block headers alone.
    paired.gbench(report, os.path.join(build, "bench", "bench_preflight"), {
        "BM_WholeReadUnsigned": ("-e of a 64 MiB image, pre-flight reads the whole file first, emulated 2048/64 NAND "
                                 "at a usual chip's costs (s), peer: headers-only pre-flight", "ratio <= 1.05"),
        "BM_WholeReadSigned": ("signed -e of a 64 MiB image, pre-flight checks every chunk first, emulated 2048/64 "
                               "NAND at a usual chip's costs (s), peer: headers-only pre-flight", "ratio <= 1.05"),
    })
    paired.gbench_exact(report, os.path.join(build, "bench", "bench_signed"), {
        "BM_PeakAllocation1GiB": ("signed -e of a 1 GiB image, peak allocation vs unsigned (bytes)",
                                  "difference <= 1 MiB + digests", lambda b: b["difference"] <= b["limit_difference"]),
    })
    paired.gbench_exact(report, os.path.join(build, "bench", "bench_lzma_dictionary"), {
        "BM_DictionaryFollowsTheStream": ("cypher1 dictionary (bytes), limit: min(header, decoded) known / header "
                                          "open, peer: the header's value", "of limit = 1.00",
                                          lambda b: abs(b["of_limit"] - 1.0) < 0.001),
    })

    print("whole commands", flush=True)
    # -i -f crc over a large image: the limit is a loop that only reads the
    # file in 64 KiB pieces, the peer the same loop with zlib's crc32.
    data = os.path.join(work, "pattern.bin")
    write_pattern(data, big)
    image = os.path.join(work, "big.rom")
    subprocess.run([mkrom, "-o", image, "--block", f"file={data},type=nand-raw,id=1,name=big"], check=True)
    subprocess.run(["cat", image], stdout=subprocess.DEVNULL, check=True)  # warm the page cache
    paired.commands(report, "-i -f crc over %d MiB (wall), limit: bare 64 KiB read loop, peer: read + zlib crc32"
                    % (big // MiB), [burnkit, "-i", image, "-f", "crc"], "vs limit <= 1.5",
                    limit=[read_loop, image], peer=[ref, image])

    # -i --pubkey of the same image against minisign -V: both hash the whole
    # file with BLAKE2b once (prehashed signature) and check two Ed25519
    # signatures; what differs is how the file is read.
    if shutil.which("minisign"):
        pub, sec = os.path.join(work, "bench.pub"), os.path.join(work, "bench.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", sec, "-m", image], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        paired.commands(report, "-i --pubkey over %d MiB (wall), limit: bare 64 KiB read loop, peer: minisign -V"
                        % (big // MiB), [burnkit, "-i", image, "--pubkey", pub], "vs peer <= 1.0",
                        limit=[read_loop, image], peer=["minisign", "-V", "-q", "-p", pub, "-m", image])
        # The same image as mkrom --sign writes it, with its chunk list: the
        # check reads the comment and the list, and -i then only the chunks
        # of the headers; minisign -V still hashes the whole file.
        subprocess.run([mkrom, "-o", image, "--sign", sec, "--block", f"file={data},type=nand-raw,id=1,name=big"],
                       check=True, stdout=subprocess.DEVNULL)
        paired.commands(report, "-i --pubkey (mkrom --sign, chunk list) over %d MiB (wall), limit: bare 64 KiB read "
                        "loop, peer: minisign -V" % (big // MiB), [burnkit, "-i", image, "--pubkey", pub],
                        "vs peer <= 1.0", limit=[read_loop, image], peer=["minisign", "-V", "-q", "-p", pub, "-m", image])
    else:
        report.add(paired.Row("-i --pubkey vs minisign -V (minisign missing)", target="ran", verdict="short"))

    # Extraction of a cypher-0 block: the limit is dd of exactly the same
    # bytes from the same offset, the peer cp of the payload file.
    extract_dir = os.path.join(work, "x")
    os.makedirs(extract_dir)
    clear = lambda: [os.remove(os.path.join(extract_dir, f)) for f in os.listdir(extract_dir)]
    skip = 128 + 128  # ROM header and block header
    dd = ["dd", "if=" + image, "of=" + os.path.join(extract_dir, "dd"), "bs=64K", "iflag=skip_bytes,count_bytes",
          "skip=%d" % skip, "count=%d" % big, "status=none"]
    paired.commands(report, "-x cypher0 %d MiB (wall), limit: dd bs=64K of the same bytes and offset, peer: cp"
                    % (big // MiB), [burnkit, "-x", image], "vs limit <= 1.0", limit=dd,
                    peer=["cp", data, os.path.join(extract_dir, "copy")], cwd=extract_dir, before=clear)
    os.remove(image)

    # cypher1 extraction against xz --format=lzma -dc of the same stream,
    # both writing the 64 MiB into the same folder.
    text = os.path.join(work, "text.bin")
    write_text(text, 64 * MiB)
    lz = os.path.join(work, "text.lzma")
    with open(lz, "wb") as f:
        subprocess.run(["xz", "--format=lzma", "-6", "-c", text], stdout=f, check=True)
    c1 = os.path.join(work, "c1.blk")
    block_file_from_payload(c1, lz, TYPE_CODES["nand-raw"], CYPHER_CODES["cypher1"])
    paired.commands(report, "-x cypher1 64 MiB text (wall), peer: xz --format=lzma -dc", [burnkit, "-x", c1],
                    "vs peer <= 1.05", peer=["xz", "--format=lzma", "-dc", lz], cwd=extract_dir, before=clear,
                    stdout={"peer": os.path.join(extract_dir, "out")})
    os.remove(lz)

    # mkrom's LZMA encoder at the default level against xz -6 on 4 MiB of
    # the same text: at some seconds a run, enough pairs of more would keep
    # this one row for minutes.
    small = os.path.join(work, "text4.bin")
    with open(text, "rb") as f, open(small, "wb") as g:
        g.write(f.read(4 * MiB))
    os.remove(text)
    # A report row whose runs vary with the load: half a minute of rounds
    # says what there is to say.
    paired.commands(report, "mkrom cypher1 4 MiB text (wall), peer: xz --format=lzma -6",
                    [mkrom, "-o", os.path.join(work, "c1.rom"), "--block", f"file={small},type=nand-raw,cypher=cypher1"],
                    "report", peer=["xz", "--format=lzma", "-6", "-c", small],
                    stdout={"peer": os.path.join(work, "x6.lzma")}, cap=30)

    swupdate_rows(report, burnkit, mkrom, work, 16 * MiB if args.quick else 64 * MiB)
    bench_url.url_rows(report, burnkit, mkrom, work)


def swupdate_rows(report, burnkit, mkrom, work, size):
    """Installing a ROM through Debian's SWUpdate and the burnkit handler
    (integration/swupdate) against burnkit -e alone on the same image, both
    into the same --geometry dry run: unsigned (the handler copies the ROM
    out of the .swu first) and signed with a chunk list (streamed into
    burnkit -e -). What SWUpdate adds is the figure."""
    if not (shutil.which("swupdate") and shutil.which("openssl") and shutil.which("minisign")):
        report.add(paired.Row("swupdate -i through the burnkit handler (swupdate, openssl or minisign missing)",
                              target="ran", verdict="short"))
        return
    top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    swu_dir = os.path.join(work, "swu")
    out_dir = os.path.join(work, "swu-out")
    tmp_dir = os.path.join(work, "swu-tmp")
    for d in (swu_dir, out_dir, tmp_dir):
        os.makedirs(d)
    cert, key = os.path.join(swu_dir, "fleet.pem"), os.path.join(swu_dir, "fleet.key")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "30", "-subj", "/CN=bench", "-addext", "keyUsage=digitalSignature",
                    "-addext", "extendedKeyUsage=emailProtection"],
                   check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    pub, sec = os.path.join(swu_dir, "maker.pub"), os.path.join(swu_dir, "maker.key")
    subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    geometry = ["-m", "--geometry", "mtd1=nand:2048:64:128KiB:%dMiB" % (size // MiB + 4)]
    clear = lambda: [os.remove(os.path.join(out_dir, f)) for f in os.listdir(out_dir)]
    # swupdate -i with the handler on the Lua path; the exit status is the
    # verdict line of its log (its own exit status may disagree under load).
    # In a network namespace of its own where that is allowed: SWUpdate's
    # notifier socket has a fixed abstract name, so another swupdate on the
    # machine (a test run) would make this one fail.
    isolate = ""
    for candidate in ("unshare -n", "unshare -rn"):
        if subprocess.run(candidate.split() + ["true"], stderr=subprocess.DEVNULL).returncode == 0:
            isolate = candidate + " "
            break
    runner = os.path.join(swu_dir, "swupdate-i")
    # The handler runs the burnkit its configuration names: this build's.
    with open(os.path.join(swu_dir, "burnkit_swupdate_config.lua"), "w") as f:
        f.write('return { burnkit = "%s" }\n' % burnkit)
    with open(runner, "w") as f:
        f.write('#!/bin/sh\nTMPDIR="%s" LUA_PATH="%s/?.lua;%s/integration/swupdate/?.lua;;" %sswupdate -l 3 -k "%s" '
                '-H board:1.0 -i "$1" </dev/null >"%s/log" 2>&1\n'
                'grep -q "SWUPDATE successful" "%s/log" && ! grep -q "SWUPDATE failed" "%s/log"\n'
                % (tmp_dir, swu_dir, top, isolate, cert, swu_dir, swu_dir, swu_dir))
    os.chmod(runner, 0o755)
    # A 64 KiB ROM first: what SWUpdate costs whatever the size.
    for rom_size, signed in ((64 * 1024, False), (size, False), (size, True)):
        data = os.path.join(swu_dir, "kernel.bin")
        write_pattern(data, rom_size)
        rom = os.path.join(swu_dir, "signed.rom" if signed else "plain.rom")
        argv = [mkrom, "-o", rom, "--block", f"file={data},type=nand-raw,id=1,name=kernel"]
        subprocess.run(argv + (["--sign", sec] if signed else []), check=True, stdout=subprocess.DEVNULL)
        swu = rom[:-4] + ".swu"
        make = [os.path.join(top, "integration", "swupdate", "make-swu"), "-o", swu, "-c", cert, "-k", key,
                "--hardware", "1.0", "--options", " ".join(geometry)]
        subprocess.run(make + (["--pubkey", pub] if signed else ["--unsigned"]) + [rom], check=True)
        alone = [burnkit] + geometry + (["--pubkey", pub] if signed else []) + ["-e", rom]
        how = "signed, streamed into -e -" if signed else "unsigned, copied out first"
        what = "%d MiB" % (rom_size // MiB) if rom_size >= MiB else "%d KiB" % (rom_size // 1024)
        # Report rows: the 64 KiB one sets SWUpdate's fixed cost against a
        # run of milliseconds, a ratio whose interval stays wide however
        # long it runs; 20 s of rounds show it, 30 s the larger ones.
        paired.commands(report, "swupdate -i of a %s ROM through the burnkit handler, %s (wall), "
                        "peer: burnkit -e alone" % (what, how), [runner, swu], "report",
                        peer=alone, cwd=out_dir, before=clear, cap=20 if rom_size < MiB else 30)
        os.remove(rom)
        os.remove(swu)


def testbed_figures(report, build, quick=False):
    """burnkit -e against mtd-utils on the same simulated chips in one QEMU
    guest: the guest runs each row's pairs (bench/testbed/, testbed/guest/
    tb.sh) and prints every round; the intervals and verdicts are made here,
    with the host's load average read as each row starts and ends."""
    print("testbed installs (QEMU)", flush=True)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    argv = [os.path.join(root, "bench", "testbed", "run.sh"), "-b", build]
    if os.environ.get("TESTBED_CACHE"):
        argv += ["-c", os.environ["TESTBED_CACHE"]]
    env = dict(os.environ)
    if quick:
        env["BENCH_TESTBED_QUICK"] = "1"
    start = re.compile(r"testbed: bench-row start (\S+) (\S+) (\d+) (.+)$")
    note = re.compile(r"testbed: bench-note (\S+) (.*)$")
    pair = re.compile(r"testbed: bench-round (\S+) (\d+) ([\d.]+) ([\d.]+)$")
    end = re.compile(r"testbed: bench-row (end|failed) (\S+) ?(\S*)$")
    rows, tail, found, notes, made = {}, [], False, {}, {}
    with paired.quiet():
        p = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, env=env)
        for line in p.stdout:
            line = line.rstrip("\n")
            tail = (tail + [line])[-40:]
            m = start.search(line)
            if m:
                rows[m.group(1)] = {"target": m.group(2), "min": int(m.group(3)), "figure": m.group(4), "a": [],
                                    "b": [], "load0": paired.load_average()}
                print("  " + m.group(4), flush=True)
                continue
            m = note.search(line)
            if m:
                notes[m.group(1)] = m.group(2)
                continue
            m = pair.search(line)
            if m and m.group(1) in rows:
                rows[m.group(1)]["a"].append(float(m.group(3)))
                rows[m.group(1)]["b"].append(float(m.group(4)))
                continue
            m = end.search(line)
            if m and m.group(2) in rows:
                found = True
                row = rows.pop(m.group(2))
                load = (row["load0"], paired.load_average())
                if m.group(1) == "failed" or not row["a"]:
                    report.add(paired.Row(row["figure"], target="ran", verdict="short", load=load))
                    continue
                condition = row["target"]
                target = paired.Target("report" if condition == "report"
                                       else "vs peer %s %s" % (condition[:2], condition[2:]))
                ratios = [a / b for a, b in zip(row["a"], row["b"])]
                figure = row["figure"]
                share = re.match(r"share (\S+) ([\d.]+)$", notes.get(m.group(2), ""))
                if share:
                    # A share row: its rounds time two short runs, whose
                    # difference over the installation (timed before them)
                    # is the figure.
                    install = float(share.group(2))
                    ratios = [1 + (a - b) / install for a, b in zip(row["a"], row["b"])]
                    target = paired.Target("1 + share %s %s" % (share.group(1)[:2], share.group(1)[2:]))
                    figure += "; install %.3f s (mean of 2)" % install
                r = paired.Row(figure, paired.secs(row["a"]), "-", paired.secs(row["b"]),
                               None, paired.median(ratios))
                capped = m.group(3) == "cap"
                if share:
                    # The guest stopped on its own ratios; the cap counts
                    # only if the share was not decided when it ended.
                    capped = capped and not paired.decided(paired.summarize(ratios, target.condition, row["min"]))
                paired.finish(report, r, ratios, target, row["min"], capped, load)
                made[m.group(2)] = (r, row)
        p.wait()
    # The notes come after their rows: burnkit's counts of a row's last run.
    if "ram-changed-only" in made:
        r, row = made["ram-changed-only"]
        r.figure += nor_model(paired.median(row["a"]), paired.median(row["b"]), notes.get("ram-changed-only", ""))
        report.save()
    if not found or p.returncode != 0:
        report.add(paired.Row("testbed installs (QEMU)", target="ran", verdict="short"))
        print("\n".join(tail))


# mtdram has no delay parameters: what a NOR chip would add to the RAM
# figures is modelled from the counts of what each side erased, programmed
# and read, with a common 64 Mbit serial NOR's datasheet values (typical):
# 150 ms a 64 KiB block erase, 0.4 ms a 256-byte page program, reads at
# 50 MHz on one line (6.25 MB/s).
NOR_ERASE_S, NOR_PAGE_S, NOR_PAGE, NOR_READ_BPS = 0.150, 0.0004, 256, 6.25e6


def nor_model(ours_s, flashcp_s, line, size=1 << 20, erasesize=64 << 10):
    """The text that follows the mtdram --changed-only row: burnkit's counts
    (its closing line "changed-only: kept K erase blocks, rewrote R, erased
    E") and flashcp's (it erases and programs everything, then reads it
    back), priced at the NOR timing above, and the ratio they would give."""
    m = re.match(r"changed-only: kept (\d+) erase blocks, rewrote (\d+), erased (\d+)$", line.strip())
    if not m:
        return "; NOR model: no count from burnkit (%r)" % line
    kept, rewrote, erased = (int(x) for x in m.groups())
    ours_chip = ((rewrote + erased) * NOR_ERASE_S + rewrote * (erasesize // NOR_PAGE) * NOR_PAGE_S
                 + (kept + rewrote + erased) * erasesize / NOR_READ_BPS)
    erases, pages = size // erasesize, size // NOR_PAGE
    peer_chip = erases * NOR_ERASE_S + pages * NOR_PAGE_S + size / NOR_READ_BPS
    return ("; on a NOR chip (150 ms a 64 KiB erase, 0.4 ms a 256-byte program, 6.25 MB/s reads), modelled from "
            "the counts: burnkit +%.2f s (kept %d, rewrote %d, erased %d), flashcp +%.2f s (%d erases, %d programs, "
            "1 MiB read back): %.3f s vs %.3f s, ratio %.3f" % (
                ours_chip, kept, rewrote, erased, peer_chip, erases, pages, ours_s + ours_chip, flashcp_s + peer_chip,
                (ours_s + ours_chip) / (flashcp_s + peer_chip)))


def scaling(report, burnkit, mkrom, work, sizes, runs):
    xdir = os.path.join(work, "sx")
    os.makedirs(xdir, exist_ok=True)
    clear = lambda: [os.remove(os.path.join(xdir, f)) for f in os.listdir(xdir)]
    for size in sizes:
        mib = size // MiB
        src = os.path.join(work, "src-%d.bin" % mib)
        write_text(src, size, seed=mib)
        for cypher in ("none", "cypher1", "cypher3"):
            image = os.path.join(work, "s-%s-%d.rom" % (cypher, mib))
            # Level 1 keeps the LZMA series within minutes at 1 GiB; the
            # level-6 comparison with xz is a figure of its own.
            level = ["--level", "1"] if cypher == "cypher1" else []
            m = timed([mkrom, "-o", image] + level +
                      ["--block", f"file={src},type=nand-raw,id=1,name=s,cypher={cypher}"],
                      1 if cypher == "cypher1" else runs)
            report.scaling.append(("mkrom %s" % cypher, mib, m[0], m[1], m[2]))
            if cypher == "none":
                m = timed([burnkit, "-i", image, "-f", "crc"], runs)
                report.scaling.append(("-i -f crc", mib, m[0], m[1], m[2]))
            m = timed([burnkit, "-x", image], runs, cwd=xdir, before=clear)
            report.scaling.append(("-x %s" % cypher, mib, m[0], m[1], m[2]))
            os.remove(image)
        os.remove(src)


def rss_rows(report):
    """Peak RSS flat across sizes: smallest against largest run of each command."""
    by_cmd = {}
    for c, size, wall, spread, rss in report.scaling:
        by_cmd.setdefault(c, []).append((size, rss))
    limits = {"-i -f crc": 256, "-x none": 1024, "-x cypher1": 1024, "-x cypher3": 1024,
              "mkrom none": 1024, "mkrom cypher1": 1024, "mkrom cypher3": 1024}
    for c, rows in by_cmd.items():
        rows.sort()
        (s0, r0), (s1, r1) = rows[0], rows[-1]
        limit = limits.get(c, 1024)
        report.exact("peak RSS of %s, %d MiB vs %d MiB" % (c, s1, s0), "%d KiB" % r1, "%d KiB" % r0, r1 / r0,
                     "< %d KiB apart" % limit, abs(r1 - r0) < limit)


if __name__ == "__main__":
    main()
