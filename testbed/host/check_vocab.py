#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""Checks the Python mirror of the vocabularies (vocab.py) against the
tables burnkit is built from, as printed by the vocab_dump program.

    check_vocab.py VOCAB_DUMP
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import vocab  # noqa: E402

ROLES = {"flash": vocab.FLASH_TYPES | vocab.UBI_TYPES, "passed-over": vocab.PASSED_OVER_TYPES, "refused": vocab.REFUSED_TYPES}


def main():
    rows = subprocess.run([sys.argv[1]], check=True, capture_output=True, text=True).stdout.split("\n")
    cyphers, types, roles, lzma = {}, {}, {name: set() for name in ROLES}, set()
    for row in filter(None, rows):
        kind, value, name, what = row.split(" ")
        if kind == "cypher":
            cyphers[name] = int(value)
            if what == "lzma":
                lzma.add(int(value))
        else:
            types[name] = int(value)
            roles[what].add(int(value))
    faults = []
    if cyphers != vocab.CYPHER_CODES:
        faults.append("CYPHER_CODES %r, the table has %r" % (vocab.CYPHER_CODES, cyphers))
    if types != vocab.TYPE_CODES:
        faults.append("TYPE_CODES %r, the table has %r" % (vocab.TYPE_CODES, types))
    for name, mirror in ROLES.items():
        if roles[name] != mirror:
            faults.append("%s types %r, the table has %r" % (name, sorted(mirror), sorted(roles[name])))
    if lzma != vocab.LZMA_CYPHERS:
        faults.append("LZMA_CYPHERS %r, the table has %r" % (sorted(vocab.LZMA_CYPHERS), sorted(lzma)))
    for fault in faults:
        print("vocab.py differs from format/vocab.cpp: " + fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
