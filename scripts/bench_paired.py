# SPDX-License-Identifier: Apache-2.0
"""Paired, interleaved bench rows: the framework every timed row of make bench
and make bench-testbed goes through.

A row times burnkit (ours) beside its limit and/or its peer. It runs one
warm-up round that is thrown away, then rounds in the order paired_stats
gives (A B, B A, A B, ...), one run of every command each. Each round gives
one ratio per comparison (ours / limit, ours / peer); the row's figure is
the median of those ratios, its interval the 2.5th-97.5th percentile of a
bootstrap of that median, and its verdict "pass" (the whole interval meets
the target), "short" (the whole interval misses it) or "unsettled" (the
interval straddles the target). A row takes at least min_pairs rounds and
then more until the interval lies on one side of its target (a row without
one: within 5 % of the median), or its time cap is spent. The machine's
1-minute load average at the start and the end of the row stands beside it.

Timed rows never run beside each other: every row holds a machine-wide lock
(BENCH_LOCK, /tmp/burnkit-bench.lock by default) while it runs, so that two
make bench runs on the same machine take turns row by row instead of
timing each other.

The statistics themselves live in C++ (bench/paired/, tested with the
rest); the drivers call them through the paired_stats program.
"""
import contextlib
import fcntl
import json
import os
import subprocess
import time

MIN_PAIRS = 9          # rounds a host row takes at least
ROW_CAP_S = 60.0       # then more rounds until settled, for at most this long
MAX_PAIRS = 200        # and never more rounds than this

STATS = None    # the paired_stats program of the build
MEASURE = None  # the run_measured launcher of the build


def setup(build):
    """Finds the build's helper programs; call once before any row."""
    global STATS, MEASURE
    STATS = os.path.join(build, "bench", "paired", "paired_stats")
    MEASURE = os.path.join(build, "bench", "run_measured")
    for p in (STATS, MEASURE):
        if not os.access(p, os.X_OK):
            raise SystemExit("bench: %s missing (build first)" % p)


# --- statistics (through paired_stats) -----------------------------------

def round_order(round_index, commands):
    out = subprocess.run([STATS, "order", str(round_index), str(commands)], check=True,
                         capture_output=True, text=True).stdout
    return [int(k) for k in out.split()]


class Summary:
    """What paired_stats says of a row's samples."""

    def __init__(self, line):
        median, lo, hi, self.verdict, state, pairs = line.split()
        self.median, self.lo, self.hi = float(median), float(lo), float(hi)
        self.settled = state == "settled"
        self.pairs = int(pairs)
        self.min_pairs = 0


def summarize(samples, condition, min_pairs):
    """condition: "<=1.5", ">=3.0" or "report"."""
    text = "".join("%.9g\n" % s for s in samples)
    p = subprocess.run([STATS, "summary", condition, str(min_pairs)], input=text, capture_output=True,
                       text=True)
    if p.returncode != 0:
        raise RuntimeError("paired_stats: " + p.stderr.strip())
    summary = Summary(p.stdout)
    summary.min_pairs = min_pairs
    return summary


def decided(summary):
    """A row may stop (after its least rounds): a row with a target once its
    interval lies on one side of it, whatever its width, since more rounds
    would not change the verdict; a row without one (report) once its
    interval lies within 5 % of its median. A row whose interval straddles
    its target goes on until its cap: more rounds narrow the interval."""
    if summary.verdict == "report":
        return summary.settled
    return summary.pairs >= summary.min_pairs and summary.verdict != "unsettled"


class Target:
    """What a row must meet: "vs limit <= 1.5", "vs peer >= 3.0", "ours_GBps >= 1.5"
    (a counter of an in-process benchmark) or "report" (no target)."""

    def __init__(self, text):
        self.text = text
        if text == "report":
            self.subject, self.condition = None, "report"
            return
        subject, op, value = text.rsplit(" ", 2)
        if op not in ("<=", ">="):
            raise ValueError("target %r: <= or >=" % text)
        float(value)
        self.subject, self.condition = subject, op + value


# --- the machine ----------------------------------------------------------

def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


@contextlib.contextmanager
def quiet():
    """Holds the machine-wide bench lock: no other timed row runs meanwhile."""
    path = os.environ.get("BENCH_LOCK", "/tmp/burnkit-bench.lock")
    fd = os.open(path, os.O_RDWR | os.O_CREAT | os.O_NOFOLLOW | os.O_CLOEXEC, 0o666)
    try:
        t0 = time.monotonic()
        fcntl.flock(fd, fcntl.LOCK_EX)
        waited = time.monotonic() - t0
        if waited > 1:
            print("    (waited %.0f s for another bench's row)" % waited, flush=True)
        yield
    finally:
        os.close(fd)


def run_measured(argv, cwd=None, stdout=subprocess.DEVNULL):
    """Runs argv, returns (wall seconds, peak RSS in KiB); fails on a non-zero exit."""
    report = os.path.join(os.environ.get("TMPDIR", "/tmp"), "burnkit-bench-measure-%d.txt" % os.getpid())
    p = subprocess.run([MEASURE, report] + argv, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    with open(report) as f:
        wall, rss, _ = f.read().split()
    os.remove(report)
    if p.returncode != 0:
        raise RuntimeError(f"{' '.join(argv)} exited {p.returncode}: {p.stderr.decode(errors='replace')[-500:]}")
    return float(wall), int(rss)


# --- the report -----------------------------------------------------------

class Row:
    """One line of the table. ours / limit / peer: what was measured (text);
    vs_limit / vs_peer: medians of the per-pair ratios; interval: (lo, hi)
    of the figure the target names, None for an exact figure."""

    def __init__(self, figure, ours="-", limit="-", peer="-", vs_limit=None, vs_peer=None, target="report",
                 interval=None, pairs="-", verdict="report", load=None):
        self.figure, self.ours, self.limit, self.peer = figure, ours, limit, peer
        self.vs_limit, self.vs_peer, self.target = vs_limit, vs_peer, target
        self.interval, self.pairs, self.verdict, self.load = interval, pairs, verdict, load
        self.value = None  # the median the target names, for the plot
        self.condition = "report"


class Report:
    def __init__(self, results=None):
        self.rows = []
        self.scaling = []
        # The table so far is written here after every row, so that a run
        # that is cut short (a timeout, ^C) still leaves the rows it made.
        self.results = results
        # The console shows how long each row took (since the one before).
        self._start = time.monotonic()

    def add(self, row):
        self.rows.append(row)
        now = time.monotonic()
        took, self._last = now - getattr(self, "_last", self._start), now
        shown = ""
        if row.interval:
            shown = " %.3f [%.3f, %.3f]" % (row.value, row.interval[0], row.interval[1])
        load = ", load %.1f→%.1f" % row.load if row.load else ""
        print("  %-70.70s %s%s, pairs %s%s, %.0f s" % (row.figure, row.verdict, shown, row.pairs, load, took),
              flush=True)
        self.save()
        return row

    def save(self):
        if not self.results:
            return
        with open(self.results + ".tmp", "w") as f:
            f.write(self.markdown())
        os.replace(self.results + ".tmp", self.results)

    def exact(self, figure, ours, peer, ratio, target, ok, limit="-", of_limit=None):
        """A figure that does not vary from run to run (a byte count, a peak
        allocation): measured once, pass or short."""
        return self.add(Row(figure, ours, limit, peer, of_limit, ratio, target, None, "1",
                            "pass" if ok else "short"))

    def markdown(self):
        fmt = lambda r: "%.3f" % r if r is not None else "-"
        lines = ["| # | figure | burnkit | limit | peer | vs limit | vs peer | target | 95 % interval | pairs "
                 "| verdict | load |",
                 "|---|---|---|---|---|---|---|---|---|---|---|---|"]
        for n, r in enumerate(self.rows, 1):
            interval = "[%.3f, %.3f]" % r.interval if r.interval else "-"
            load = "%.1f→%.1f" % r.load if r.load else "-"
            lines.append("| " + " | ".join(str(c) for c in (
                n, r.figure, r.ours, r.limit, r.peer, fmt(r.vs_limit), fmt(r.vs_peer), r.target, interval,
                r.pairs, r.verdict, load)) + " |")
        if self.scaling:
            lines += ["", "Scaling (median wall time, spread, peak RSS, cost per MiB):", "",
                      "| command | size MiB | wall s | spread | peak RSS KiB | ms per MiB |",
                      "|---|---|---|---|---|---|"]
            for c, size, wall, spread, rss in self.scaling:
                lines.append("| %s | %d | %.3f | %.0f%% | %d | %.3f |" %
                             (c, size, wall, spread * 100, rss, wall * 1000 / size))
        return "\n".join(lines) + "\n"


def finish(report, row, samples, target, min_pairs, capped, load):
    """Fills in a row's figure, interval and verdict from the samples the
    target names, and adds it."""
    s = summarize(samples, target.condition, min_pairs)
    row.value, row.interval, row.verdict = s.median, (s.lo, s.hi), s.verdict
    row.condition, row.target, row.load = target.condition, target.text, load
    # capped: the cap ended the row before it could stop (see decided).
    row.pairs = "%d%s" % (s.pairs, " (cap)" if capped else "")
    return report.add(row)


def secs(values):
    return "%.3f s" % median(values)


def median(values):
    v = sorted(values)
    n = len(v)
    return v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2


# --- rows of whole commands -----------------------------------------------

def commands(report, figure, ours, target, limit=None, peer=None, cwd=None, before=None, stdout=None,
             min_pairs=None, cap=None):
    """A row timing the command ours beside limit and/or peer (argv lists), in
    paired rounds. before() runs before every run, outside its time (to
    clear an output folder); stdout maps "ours", "limit" or "peer" to a file
    that command's standard output goes to (discarded otherwise). target:
    "vs limit <= X", "vs peer <= X" or "report". min_pairs and cap default
    to MIN_PAIRS and ROW_CAP_S."""
    # A row may ask for a shorter cap than the run's (never a longer one:
    # a smoke run keeps its short caps).
    min_pairs, cap = min_pairs or MIN_PAIRS, min(cap or ROW_CAP_S, ROW_CAP_S)
    target = Target(target)
    names = ["ours"] + (["limit"] if limit else []) + (["peer"] if peer else [])
    argvs = {"ours": ours, "limit": limit, "peer": peer}
    walls = {n: [] for n in names}
    subject = target.subject or ("vs peer" if peer else "vs limit")
    against = subject.split()[-1]
    if against not in names:
        raise ValueError("%s: the target names the %s, which the row lacks" % (figure, against))

    def one(name):
        if before:
            before()
        path = (stdout or {}).get(name)
        if not path:
            return run_measured(argvs[name], cwd=cwd)[0]
        with open(path, "wb") as out:
            return run_measured(argvs[name], cwd=cwd, stdout=out)[0]

    with quiet():
        load0 = load_average()
        for name in names:  # warm-up, thrown away
            one(name)
        t0, capped = time.monotonic(), False
        for r in range(MAX_PAIRS):
            for k in round_order(r, len(names)):
                walls[names[k]].append(one(names[k]))
            if r + 1 >= min_pairs:
                ratios = [a / b for a, b in zip(walls["ours"], walls[against])]
                if decided(summarize(ratios, target.condition, min_pairs)):
                    break
                if time.monotonic() - t0 >= cap:
                    capped = True
                    break
        load1 = load_average()

    ratio = lambda other: [a / b for a, b in zip(walls["ours"], walls[other])] if other in walls else None
    row = Row(figure, secs(walls["ours"]), secs(walls["limit"]) if limit else "-",
              secs(walls["peer"]) if peer else "-",
              median(ratio("limit")) if limit else None, median(ratio("peer")) if peer else None)
    return finish(report, row, ratio(against), target, min_pairs, capped, (load0, load1))


# --- rows of in-process benchmarks (Google Benchmark) ----------------------

def gbench(report, binary, figures, min_pairs=None, cap=None):
    """Runs the benchmarks of one Google Benchmark binary, each a row of its
    own: figures maps a benchmark's name to (figure, target), the target
    naming a counter ("ratio >= 3.0", "ours_GBps >= 1.5") or "report".
    Each repetition of a benchmark is one pair (the benchmark measures its
    sides in turn within it); a batch's first repetition is its warm-up.
    Batches go on until every instance of the benchmark has settled or the
    cap is spent."""
    # A row may ask for a shorter cap than the run's (never a longer one:
    # a smoke run keeps its short caps).
    min_pairs, cap = min_pairs or MIN_PAIRS, min(cap or ROW_CAP_S, ROW_CAP_S)
    if not os.path.exists(binary):
        print(f"  (missing {binary})")
        return
    for name, (figure, target_text) in figures.items():
        target = Target(target_text)
        counter = target.subject or "ratio"
        runs = {}  # run name -> list of repetitions' counters
        with quiet():
            load0 = load_average()
            t0, capped, batch = time.monotonic(), False, min_pairs + 1
            while True:
                out = subprocess.run([binary, "--benchmark_format=json", "--benchmark_filter=^%s(/|$)" % name,
                                      "--benchmark_repetitions=%d" % batch], check=True, capture_output=True,
                                     text=True).stdout
                seen = set()
                for b in json.loads(out)["benchmarks"]:
                    if b.get("run_type") != "iteration" or "error_occurred" in b:
                        continue
                    run = b["run_name"]
                    if run not in seen:  # the batch's warm-up
                        seen.add(run)
                        continue
                    runs.setdefault(run, []).append(b)
                if not runs:
                    break
                settled = all(decided(summarize([b[counter] for b in reps], target.condition, min_pairs))
                              for reps in runs.values())
                if settled:
                    break
                if time.monotonic() - t0 >= cap:
                    capped = True
                    break
                batch = 5
            load1 = load_average()
        if not runs:
            report.add(Row(figure, "failed: no repetition without an error", target=target.text, verdict="short",
                           load=(load0, load1)))
        for run, reps in runs.items():
            args = [a for a in run.split("/")[1:] if not a.startswith(("min_time", "iterations", "repeats"))]
            shown = figure + (" [" + ",".join(args) + "]" if args else "")
            keys = lambda prefixes: [k for k in reps[0] if k.startswith(prefixes)]
            show = lambda ks: ", ".join("%s=%.3g" % (k, median([b[k] for b in reps])) for k in ks) or "-"
            row = Row(shown, show(keys(("ours", "pipeline"))), show(keys(("limit",))),
                      show(keys(("peer", "writer"))),
                      median([b["of_limit"] for b in reps]) if "of_limit" in reps[0] else None,
                      median([b["ratio"] for b in reps]) if "ratio" in reps[0] else None)
            finish(report, row, [b[counter] for b in reps], target, min_pairs, capped, (load0, load1))


def gbench_exact(report, binary, figures):
    """Benchmarks whose figures are counts (bytes allocated, a dictionary's
    size), the same in every run: run once. figures maps a name to (figure,
    target text, check(benchmark) -> bool)."""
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
        if b.get("error_occurred"):
            report.add(Row(figure, "failed: " + b.get("error_message", "?"), target=target, pairs="1",
                           verdict="short"))
            continue
        ours = {k: v for k, v in b.items() if k.startswith(("ours", "peak_512"))}
        peer = {k: v for k, v in b.items() if k.startswith(("peer", "peak_16"))}
        limit = {k: v for k, v in b.items() if k.startswith("limit")}
        show = lambda d: ", ".join("%s=%.3g" % (k, v) for k, v in d.items()) or "-"
        report.exact(figure, show(ours), show(peer), b.get("ratio"), target, check(b), show(limit), b.get("of_limit"))


# --- the plot -------------------------------------------------------------

def plot(report, png, work):
    """The rows with a target as their figure over the target (inverted for
    an "at least" target, so that left of 1 always meets it) with the
    interval as error bars; and beside it the scaling series, if any."""
    import shutil
    if not shutil.which("gnuplot"):
        print("gnuplot not found: no plot")
        return
    rows = [(n, r) for n, r in enumerate(report.rows, 1) if r.interval and r.condition != "report"]
    verdicts = os.path.join(work, "verdicts.dat")
    with open(verdicts, "w") as f:
        for i, (n, r) in enumerate(rows):
            t = float(r.condition[2:])
            scale = (lambda v: v / t) if r.condition.startswith("<=") else (lambda v: t / v)
            lo, hi = sorted((scale(r.interval[0]), scale(r.interval[1])))
            colour = {"pass": 2, "unsettled": 4}.get(r.verdict, 7)
            f.write('%d %.6f %.6f %.6f %d "#%d %s"\n' % (i, scale(r.value), lo, hi, colour, n, r.verdict))
    panels = []
    if rows:
        panels.append(f"""
set title 'rows with a target: figure / target, 95 % interval (left of 1 meets it)'
set xlabel 'figure over target'
unset logscale x
set logscale x 2
set ytics ()
set yrange [-1:{len(rows)}]
set key off
set arrow 1 from 1, graph 0 to 1, graph 1 nohead dashtype 2
plot '{verdicts}' using 2:1:3:4:5:yticlabels(6) with xerrorbars pointtype 7 lc variable
unset arrow 1
set ytics auto
set yrange [*:*]
""")
    cmds = sorted({c for c, *_ in report.scaling})
    if cmds:
        dat = os.path.join(work, "scaling.dat")
        with open(dat, "w") as f:
            for c in cmds:
                f.write('"%s"\n' % c)
                for _, size, wall, _, rss in sorted((r for r in report.scaling if r[0] == c), key=lambda r: r[1]):
                    f.write("%d %.6f %d\n" % (size, size / wall if wall > 0 else 0, rss))
                f.write("\n\n")
        panels.append(f"""
set logscale x 2
set xlabel 'payload (MiB)'
set key left top
set ylabel 'throughput (MiB/s)'
set title 'throughput against size'
plot for [i=0:{len(cmds) - 1}] '{dat}' index i using 1:2 with linespoints title columnheader(1)
set ylabel 'peak RSS (KiB)'
set title 'peak RSS against size'
plot for [i=0:{len(cmds) - 1}] '{dat}' index i using 1:3 with linespoints title columnheader(1)
""")
    if not panels:
        return
    count = (1 if rows else 0) + (2 if cmds else 0)
    script = (f"set terminal pngcairo size {600 * count},{max(500, 22 * len(rows) + 120)}\n"
              f"set output '{png}'\nset multiplot layout 1,{count}\n" + "".join(panels) + "unset multiplot\n")
    subprocess.run(["gnuplot"], input=script, text=True, check=True)
    print("plot:", png)
