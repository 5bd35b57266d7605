# SPDX-License-Identifier: Apache-2.0
"""The block header's vocabularies for the host-side scripts (the testbed
model, its image builder, the bench driver): cypher and block types by name,
and what an installation does with each block type.

These mirror the tables of format/vocab.cpp; the test vocab_python_mirror
(testbed/host/check_vocab.py) fails when the two differ."""

TYPE_CODES = {"none": 0, "bin": 1, "tool": 2, "file": 3, "nand-raw": 4,
              "nand-oob": 5, "nor-raw": 6, "script": 7, "execute": 8,
              "ubi": 32, "ubi-volume": 33}
CYPHER_CODES = {"none": 0, "cypher1": 1, "cypher2": 2, "cypher3": 3,
                "cypher4": 4, "AES": 128, "DES": 129}

# What the installation does with a block of each type: write it to flash,
# pass it over, or fail it. Every type is in exactly one of these.
FLASH_TYPES = {TYPE_CODES[n] for n in ("nand-raw", "nand-oob", "nor-raw")}
PASSED_OVER_TYPES = {TYPE_CODES[n] for n in ("none", "tool", "file", "script", "execute")}
REFUSED_TYPES = {TYPE_CODES["bin"]}
# Flash blocks for UBI: a whole image with the counters kept, one volume.
UBI_TYPES = {TYPE_CODES["ubi"], TYPE_CODES["ubi-volume"]}
# The cypher types whose payload is LZMA-compressed.
LZMA_CYPHERS = {CYPHER_CODES["cypher1"]}
