# SPDX-License-Identifier: Apache-2.0
"""Rows of the bench in the testbed guest (bench/testbed/*.py): each row is
paired rounds of two shell commands that write the same payload to one
partition, run by tb_bench_paired (testbed/guest/tb.sh); scripts/bench.py
turns the rounds it prints into the row's figure, interval and verdict."""

import hashlib
import os

# At least this many rounds per row, then more until the row's interval is
# within 5 % of its median or CAP_S seconds have passed. BENCH_TESTBED_QUICK
# makes a smoke run of the machinery, not a measurement.
QUICK = bool(os.environ.get("BENCH_TESTBED_QUICK"))
MIN_PAIRS = 2 if QUICK else 7
CAP_S = 5 if QUICK else 75


def shell_word(text):
    """One shell word, single-quoted: the commands are expanded in the guest,
    where $TB_DATA names the group's data folder."""
    return "'" + text.replace("'", "'\\''") + "'"


def paired_row(c, row, target, figure, dev, payload, a, b):
    """One row in case c: the shell commands a (burnkit's side) and b each
    write payload to /dev/DEV (dev: "mtd0"); the figure is a's time over
    b's against target, "<=X" or "report". row: a word naming the row."""
    c.sh("tb_bench_paired %s %s %s %s %s %d %d %d %s %s" % (
        row, shell_word(target), shell_word(figure), dev, hashlib.md5(payload).hexdigest(), len(payload),
        MIN_PAIRS, CAP_S, shell_word(a), shell_word(b)))
