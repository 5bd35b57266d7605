# SPDX-License-Identifier: Apache-2.0
"""Rows of the bench in the testbed guest (bench/testbed/*.py): each row is
paired rounds of two shell commands that write the same payload to one
partition, run by tb_bench_paired (testbed/guest/tb.sh); scripts/bench.py
turns the rounds it prints into the row's figure, interval and verdict."""

import hashlib
import os

# At least this many rounds per row, then more until the row's interval is
# within 5 % of its median or CAP_S seconds have passed (a row may ask for
# other bounds: fewer, longer rounds where each run takes seconds of chip
# time). BENCH_TESTBED_QUICK makes a smoke run of the machinery, not a
# measurement.
QUICK = bool(os.environ.get("BENCH_TESTBED_QUICK"))
MIN_PAIRS = 2 if QUICK else 7
CAP_S = 5 if QUICK else 60

# BENCH_TESTBED_ROWS=word,word: only the rows whose names contain one of the
# words (the others are not built, their chips not loaded).
_ONLY = [w for w in os.environ.get("BENCH_TESTBED_ROWS", "").split(",") if w]


def wanted(row):
    return not _ONLY or any(w in row for w in _ONLY)


def shell_word(text):
    """One shell word, single-quoted: the commands are expanded in the guest,
    where $TB_DATA names the group's data folder."""
    return "'" + text.replace("'", "'\\''") + "'"


def paired_row(c, row, target, figure, dev, payload, a, b, min_pairs=None, cap_s=None):
    """One row in case c: the shell commands a (burnkit's side) and b each
    write payload to /dev/DEV (dev: "mtd0"); the figure is a's time over
    b's against target, "<=X" or "report". row: a word naming the row.
    min_pairs, cap_s: the row's own bounds, in place of MIN_PAIRS and
    CAP_S."""
    pairs, cap = min_pairs or MIN_PAIRS, cap_s or CAP_S
    if QUICK:
        pairs, cap = min(pairs, MIN_PAIRS), min(cap, CAP_S)
    c.sh("tb_bench_paired %s %s %s %s %s %d %d %d %s %s" % (
        row, shell_word(target), shell_word(figure), dev, hashlib.md5(payload).hexdigest(), len(payload),
        pairs, cap, shell_word(a), shell_word(b)))


def row_note(c, row, command, pattern):
    """After a row: runs command once more and hands the host the first line
    of its output that matches pattern (a grep expression) as the row's
    note ("bench-note ROW LINE"), such as burnkit's count of the erase
    blocks it kept."""
    c.sh("tb_say \"bench-note %s $( (%s) 2>&1 | grep -m 1 -e %s)\"" % (row, command, shell_word(pattern)))
