#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""make bench: the whole performance picture in one run.

Every figure is burnkit beside the physical limit of its work (a bare read
loop, a bare memory read, memcpy, dd of the same bytes) and beside a peer,
both measured in the same run, as ratios with a target: the in-process
benchmarks of bench/ (Google Benchmark,
counters ours_* / peer_* / ratio), whole commands against the tools a user
would otherwise pick, and a scaling series of wall time and peak RSS.

Wall times are medians of several runs after a warm-up run; the spread
(max - min) / median of each median is shown beside it, never hidden.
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
import time
import zlib

# The block header vocabulary, shared with the testbed (and checked against
# burnkit's own tables by the vocab_python_mirror test).
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "testbed", "host"))
from vocab import CYPHER_CODES, TYPE_CODES  # noqa: E402

MiB = 1 << 20

ROM_BLK_MAGIC = 0xEB9F56C9
ROM_MAGIC = 0xAD24EC0B


MEASURE = None  # the run_measured launcher of the build


def run_measured(argv, cwd=None, stdout=subprocess.DEVNULL):
    """Runs argv, returns (wall seconds, peak RSS in KiB); fails on a non-zero exit."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "burnkit-bench-measure.txt")
    p = subprocess.run([MEASURE, report] + argv, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    with open(report) as f:
        wall, rss, code = f.read().split()
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} exited {p.returncode}: {p.stderr.decode(errors='replace')[-500:]}")
    return float(wall), int(rss)


def timed(argv, runs, cwd=None, stdout_path=None, before=None):
    """Median wall time, its spread and the largest peak RSS over runs after one warm-up."""
    walls, rss = [], 0
    for i in range(runs + 1):
        if before:
            before()
        out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
        try:
            wall, peak = run_measured(argv, cwd=cwd, stdout=out)
        finally:
            if stdout_path:
                out.close()
        if i > 0:
            walls.append(wall)
            rss = max(rss, peak)
    med = statistics.median(walls)
    spread = (max(walls) - min(walls)) / med if med > 0 else 0.0
    return med, spread, rss


def interleaved(commands, runs, cwd=None, before=None):
    """timed() for several commands taking turns, so that a load that comes
    and goes on the machine falls on each of them alike."""
    walls = [[] for _ in commands]
    rss = [0 for _ in commands]
    for i in range(runs + 1):
        for k, argv in enumerate(commands):
            if before:
                before()
            wall, peak = run_measured(argv, cwd=cwd)
            if i > 0:
                walls[k].append(wall)
                rss[k] = max(rss[k], peak)
    out = []
    for w, r in zip(walls, rss):
        med = statistics.median(w)
        out.append((med, (max(w) - min(w)) / med if med > 0 else 0.0, r))
    return out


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


# --- the report -----------------------------------------------------------

class Report:
    def __init__(self):
        self.rows = []
        self.scaling = []

    def add(self, figure, ours, peer, ratio, target, ok, limit="-", of_limit=None):
        """ratio is against the peer, of_limit against the limit; target names the one it applies to."""
        fmt = lambda r: "%.3f" % r if r is not None else "-"
        self.rows.append((figure, ours, limit, peer, fmt(of_limit), fmt(ratio), target, "pass" if ok else "short"))
        print("  %-58s %s" % (figure, self.rows[-1][-1]), flush=True)

    def markdown(self):
        lines = ["| figure | burnkit | limit | peer | vs limit | vs peer | target | result |",
                 "|---|---|---|---|---|---|---|---|"]
        for r in self.rows:
            lines.append("| " + " | ".join(str(c) for c in r) + " |")
        if self.scaling:
            lines += ["", "Scaling (median wall time, spread, peak RSS, cost per MiB):", "",
                      "| command | size MiB | wall s | spread | peak RSS KiB | ms per MiB |",
                      "|---|---|---|---|---|---|"]
            for c, size, wall, spread, rss in self.scaling:
                lines.append("| %s | %d | %.3f | %.0f%% | %d | %.3f |" %
                             (c, size, wall, spread * 100, rss, wall * 1000 / size))
        return "\n".join(lines) + "\n"


def secs(m):
    return "%.3f s (±%.0f%%)" % (m[0], m[1] * 100)


def gbench(report, binary, figures):
    """Runs one Google Benchmark binary; figures maps benchmark name to (figure, target, check)."""
    if not os.path.exists(binary):
        print(f"  (missing {binary})")
        return
    out = subprocess.run([binary, "--benchmark_format=json"], check=True, capture_output=True, text=True).stdout
    for b in json.loads(out)["benchmarks"]:
        name = b["name"].split("/")[0]
        if name not in figures:
            continue
        figure, target, check = figures[name]
        args = [a for a in b["name"].split("/")[1:] if not a.startswith(("min_time", "iterations"))]
        if args:
            figure += " [" + ",".join(args) + "]"
        ours = {k: v for k, v in b.items() if k.startswith(("ours", "pipeline", "peak_512"))}
        peer = {k: v for k, v in b.items() if k.startswith(("peer", "writer", "peak_16"))}
        limit = {k: v for k, v in b.items() if k.startswith("limit")}
        show = lambda d: ", ".join("%s=%.3g" % (k, v) for k, v in d.items()) or "-"
        report.add(figure, show(ours), show(peer), b.get("ratio"), target, check(b), show(limit), b.get("of_limit"))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--results", help="also write the Markdown table here")
    ap.add_argument("--plot", help="write the scaling plot (PNG) here")
    ap.add_argument("--quick", action="store_true", help="small sizes only, for a smoke run")
    ap.add_argument("--work", default="/tmp/burnkit-bench")
    ap.add_argument("--no-testbed", action="store_true", help="skip the installs in the QEMU guest")
    args = ap.parse_args()

    build = os.path.abspath(args.build)
    global MEASURE
    MEASURE = os.path.join(build, "bench", "run_measured")
    burnkit = os.path.join(build, "cli", "burnkit")
    mkrom = os.path.join(build, "tools", "mkrom", "mkrom")
    ref = os.path.join(build, "bench", "ref_crc_read")
    read_loop = os.path.join(build, "bench", "read_loop")
    work = args.work
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    runs = args.runs
    big = 64 * MiB if args.quick else 1024 * MiB
    sizes = [16 * MiB, 32 * MiB] if args.quick else [16 * MiB, 128 * MiB, 1024 * MiB]
    report = Report()

    print("in-process benchmarks", flush=True)
    # The hardware CRC is expected of x86-64; elsewhere the figure is shown.
    x86 = os.uname().machine == "x86_64"
    gbench(report, os.path.join(build, "bench", "bench_checksum"), {
        "BM_Crc32VsZlib": ("crc32 on 64 MiB (GB/s), limit: bare memory read, peer: zlib crc32",
                           "vs peer >= 3.0" if x86 else "report", lambda b: not x86 or b["ratio"] >= 3.0),
        "BM_Sum32VsZlibCrc": ("sum32 on 64 MiB (GB/s), limit: bare memory read, peer: zlib crc32", "report",
                              lambda b: True),
    })
    gbench(report, os.path.join(build, "bench", "bench_scramble"), {
        "BM_Cypher3DecodeVsMemcpy": ("cypher3 decode (GB/s), limit: memcpy", ">= 1.5 GB/s",
                                     lambda b: b["ours_GBps"] >= 1.5),
        "BM_Cypher4DecodeVsMemcpy": ("cypher4 decode (GB/s), limit: memcpy", ">= 1.5 GB/s",
                                     lambda b: b["ours_GBps"] >= 1.5),
    })

    gbench(report, os.path.join(build, "bench", "bench_install"), {
        "BM_PipelineOverWriter": ("install pipeline vs its writer calls alone over the emulated chip, cypher0 (MB/s)",
                                  "report", lambda b: True),
        "BM_PeakAllocation": ("install pipeline peak allocation, 512 MiB vs 16 MiB payload (bytes)",
                              "< 1 MiB apart", lambda b: abs(b["difference"]) < MiB),
    })

    gbench(report, os.path.join(build, "bench", "bench_lzma_dictionary"), {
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
    ours, limit, peer = interleaved([[burnkit, "-i", image, "-f", "crc"], [read_loop, image], [ref, image]], runs)
    report.add("-i -f crc over %d MiB (wall), limit: bare 64 KiB read loop, peer: read + zlib crc32" % (big // MiB),
               secs(ours), secs(peer), ours[0] / peer[0], "vs limit <= 1.5", ours[0] <= 1.5 * limit[0],
               secs(limit), ours[0] / limit[0])

    # -i --pubkey of the same image against minisign -V: both hash the whole
    # file with BLAKE2b once (prehashed signature) and check two Ed25519
    # signatures; what differs is how the file is read.
    if shutil.which("minisign"):
        pub, sec = os.path.join(work, "bench.pub"), os.path.join(work, "bench.key")
        subprocess.run(["minisign", "-G", "-W", "-p", pub, "-s", sec], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        subprocess.run(["minisign", "-S", "-s", sec, "-m", image], check=True,
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
        ours, limit, peer = interleaved([[burnkit, "-i", image, "--pubkey", pub], [read_loop, image],
                                         ["minisign", "-V", "-q", "-p", pub, "-m", image]], runs)
        report.add("-i --pubkey over %d MiB (wall), limit: bare 64 KiB read loop, peer: minisign -V" % (big // MiB),
                   secs(ours), secs(peer), ours[0] / peer[0], "vs peer <= 1.0", ours[0] <= peer[0],
                   secs(limit), ours[0] / limit[0])
    else:
        report.add("-i --pubkey vs minisign -V (minisign missing)", "-", "-", None, "ran", False)

    # Extraction of a cypher-0 block: the limit is dd of exactly the same
    # bytes from the same offset, the peer cp of the payload file.
    extract_dir = os.path.join(work, "x")
    os.makedirs(extract_dir)
    clear = lambda: [os.remove(os.path.join(extract_dir, f)) for f in os.listdir(extract_dir)]
    skip = 128 + 128  # ROM header and block header
    dd = ["dd", "if=" + image, "of=" + os.path.join(extract_dir, "dd"), "bs=64K", "iflag=skip_bytes,count_bytes",
          "skip=%d" % skip, "count=%d" % big, "status=none"]
    ours, limit, peer = interleaved([[burnkit, "-x", image], dd, ["cp", data, os.path.join(extract_dir, "copy")]],
                                    runs, cwd=extract_dir, before=clear)
    report.add("-x cypher0 %d MiB (wall), limit: dd bs=64K of the same bytes and offset, peer: cp" % (big // MiB),
               secs(ours), secs(peer), ours[0] / peer[0], "vs limit <= 1.0", ours[0] <= 1.0 * limit[0],
               secs(limit), ours[0] / limit[0])

    # cypher1 extraction against xz --format=lzma -dc of the same stream.
    text = os.path.join(work, "text.bin")
    write_text(text, 64 * MiB)
    lz = os.path.join(work, "text.lzma")
    with open(lz, "wb") as f:
        subprocess.run(["xz", "--format=lzma", "-6", "-c", text], stdout=f, check=True)
    c1 = os.path.join(work, "c1.blk")
    block_file_from_payload(c1, lz, TYPE_CODES["nand-raw"], CYPHER_CODES["cypher1"])
    ours = timed([burnkit, "-x", c1], runs, cwd=extract_dir, before=clear)
    peer = timed(["xz", "--format=lzma", "-dc", lz], runs, stdout_path=os.path.join(extract_dir, "out"))
    report.add("-x cypher1 64 MiB text vs xz --format=lzma -dc (wall)", secs(ours), secs(peer),
               ours[0] / peer[0], "<= 1.05", ours[0] <= 1.05 * peer[0])
    os.remove(lz)

    # mkrom's LZMA encoder at the default level against xz -6 on 8 MiB of the same text.
    small = os.path.join(work, "text8.bin")
    with open(text, "rb") as f, open(small, "wb") as g:
        g.write(f.read(8 * MiB))
    ours = timed([mkrom, "-o", os.path.join(work, "c1.rom"), "--block", f"file={small},type=nand-raw,cypher=cypher1"], 1)
    peer = timed(["xz", "--format=lzma", "-6", "-c", small], 1, stdout_path=os.path.join(work, "x6.lzma"))
    report.add("mkrom cypher1 8 MiB text vs xz --format=lzma -6 (wall)", secs(ours), secs(peer),
               ours[0] / peer[0], "report", True)

    if not args.no_testbed:
        testbed_figures(report, build)

    print("scaling series", flush=True)
    scaling(report, burnkit, mkrom, work, sizes, max(3, runs // 2))
    rss_rows(report)

    md = report.markdown()
    print()
    print(md)
    if args.results:
        with open(args.results, "w") as f:
            f.write(md)
    if args.plot:
        plot(report, args.plot, work)
    shutil.rmtree(work, ignore_errors=True)


def testbed_figures(report, build):
    """burnkit -e against mtd-utils on the same simulated chips in one QEMU guest."""
    print("testbed installs (QEMU)", flush=True)
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    argv = [os.path.join(root, "bench", "testbed", "run.sh"), "-b", build]
    if os.environ.get("TESTBED_CACHE"):
        argv += ["-c", os.environ["TESTBED_CACHE"]]
    p = subprocess.run(argv, capture_output=True, text=True)
    pattern = re.compile(r"testbed: bench (\S+): burnkit -e ([\d.]+) s \(runs: ([^)]*)\), (.+?) ([\d.]+) s "
                         r"\(runs: ([^)]*)\), ratio ([\d.]+)")
    found = False
    for line in p.stdout.splitlines():
        m = pattern.search(line)
        if not m:
            continue
        found = True
        dev, ours, our_runs, peer_name, peer, peer_runs, ratio = m.groups()
        nand = dev != "mtd3"
        chip = "-e 64 MiB nand-raw cypher0 on nandsim 2048/64" if nand else "-e 1 MiB nor-raw on mtdram (writesize 1)"
        if peer_name.startswith("burnkit"):
            # An option of burnkit against the plain run: its ratio is the
            # option's time over the plain one's, a cost to show; the
            # signature check (--pubkey, its key's path left out) aims at 1.15.
            shown = re.sub(r"--pubkey \S+", "--pubkey KEY", peer_name)
            signed = "--pubkey" in peer_name
            report.add("%s: %s against burnkit -e" % (chip, shown), "%s s (%s)" % (peer, peer_runs),
                       "%s s (%s)" % (ours, our_runs), float(ratio), "vs peer <= 1.15" if signed else "report",
                       float(ratio) <= 1.15 if signed else True)
            continue
        target = 1.0 if nand else 1.5
        report.add("%s vs %s" % (chip, peer_name), "%s s (%s)" % (ours, our_runs), "%s s (%s)" % (peer, peer_runs),
                   float(ratio), "vs peer <= %.1f" % target, float(ratio) <= target)
    if not found:
        report.add("testbed installs (QEMU)", "-", "-", None, "ran", False)
        print(p.stdout[-2000:], p.stderr[-2000:])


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
        report.add("peak RSS of %s, %d MiB vs %d MiB" % (c, s1, s0), "%d KiB" % r1, "%d KiB" % r0, r1 / r0,
                   "< %d KiB apart" % limit, abs(r1 - r0) < limit)


def plot(report, png, work):
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot")
        return
    dat = os.path.join(work, "scaling.dat")
    cmds = sorted({c for c, *_ in report.scaling})
    with open(dat, "w") as f:
        for c in cmds:
            f.write('"%s"\n' % c)
            for _, size, wall, _, rss in sorted((r for r in report.scaling if r[0] == c), key=lambda r: r[1]):
                f.write("%d %.6f %d\n" % (size, size / wall if wall > 0 else 0, rss))
            f.write("\n\n")
    script = f"""
set terminal pngcairo size 1200,500
set output '{png}'
set multiplot layout 1,2
set logscale x 2
set xlabel 'payload (MiB)'
set key left top
set ylabel 'throughput (MiB/s)'
set title 'throughput against size'
plot for [i=0:{len(cmds) - 1}] '{dat}' index i using 1:2 with linespoints title columnheader(1)
set ylabel 'peak RSS (KiB)'
set title 'peak RSS against size'
plot for [i=0:{len(cmds) - 1}] '{dat}' index i using 1:3 with linespoints title columnheader(1)
unset multiplot
"""
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print("plot:", png)


if __name__ == "__main__":
    main()
