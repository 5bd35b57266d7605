#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Rewrites the seed corpora under tests/fuzz/corpus/: images built by mkrom
# for every block type and cypher type (the shapes a real image has), plus
# the broken images, hostile LZMA payloads and scrambler chunks of
# fuzz_seed_gen. The seeds are committed; rerun this after a format change.
#
#   make_seeds.sh MKROM FUZZ_SEED_GEN CORPUS_DIR
set -eu
mkrom=$1
seed_gen=$2
corpus=$3

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

rm -rf "$corpus"
mkdir -p "$corpus"
"$seed_gen" "$corpus"

# Small inputs: the fuzzer mutates what it is given, and short seeds keep
# each run fast.
printf 'seed kernel bytes\n' > "$tmp/text"
head -c 200 /dev/zero | tr '\0' 'Z' > "$tmp/run"
i=0
while [ $i -lt 24 ]; do printf '%02x%02x' $i $((i * 7 % 256)); i=$((i + 1)); done > "$tmp/hex"
: > "$tmp/empty"

build() {
  name=$1
  shift
  "$mkrom" -o "$tmp/$name" "$@"
}

# Every cypher type, on the three flash block types and partitions 0..3.
build rom-cyphers --dev-id 7 --dev-name devboard --oem-name oem --rom-version 2.1 --flags crc \
  --block "file=$tmp/text,type=nand-raw,id=0,name=plain,cypher=none" \
  --block "file=$tmp/run,type=nand-oob,id=1,name=lzma,cypher=cypher1" \
  --block "file=$tmp/hex,type=nor-raw,id=2,name=copy,cypher=cypher2,check=checksum" \
  --block "file=$tmp/text,type=nand-raw,id=3,name=scr3,cypher=cypher3" \
  --block "file=$tmp/hex,type=nor-raw,id=0,name=scr4,cypher=cypher4,check=none" \
  --block "file=$tmp/text,type=nand-raw,id=1,name=aes,cypher=AES" \
  --block "file=$tmp/text,type=nor-raw,id=2,name=des,cypher=DES,data=file"

# Every block type, the non-flash ones between the flash ones.
build rom-types --flags checksum \
  --block "file=$tmp/text,type=none,id=0" \
  --block "file=$tmp/text,type=nand-raw,id=0,name=first" \
  --block "file=$tmp/text,type=bin,id=1" \
  --block "file=$tmp/text,type=tool,id=1,flags=tool" \
  --block "file=$tmp/text,type=file,id=2,data=file" \
  --block "file=$tmp/text,type=nand-oob,id=1,name=oob" \
  --block "file=$tmp/text,type=nor-raw,id=2,name=nor" \
  --block "file=$tmp/empty,type=script,id=3" \
  --block "file=$tmp/text,type=execute,id=3,flags=force"

# LZMA variants as block files: open size, end mark, the widest literal
# context, a tiny dictionary.
build file-c1-open -B --block "file=$tmp/hex,type=nand-raw,id=1,name=open,cypher=c1,open-size=yes"
build file-c1-mark -B --block "file=$tmp/text,type=nor-raw,id=2,name=mark,cypher=c1,end-mark=yes,lc=8,lp=4,pb=4"
build file-c1-dict -B --block "file=$tmp/run,type=nand-oob,id=0,name=dict,cypher=c1,dict=4K,level=0"
build file-c3 -B --block "file=$tmp/hex,type=nand-oob,id=3,name=name-of-16-chars,cypher=c3"
build file-empty -B --block "file=$tmp/empty,type=nand-raw,id=0,name=empty"

for f in "$tmp"/rom-* "$tmp"/file-*; do
  cp "$f" "$corpus/images/mkrom-$(basename "$f")"
done
# The install seeds carry the stage bytes of fuzz_install.cpp first: a real
# run on NAND 2048/64 partitions, a verbose simulation over mixed chips,
# discard with block alignment, and -s with bad blocks.
stage() { printf "$1" | cat - "$2" > "$3"; }
stage '\000\000\000\000\000\000\000\000' "$tmp/rom-cyphers" "$corpus/install/mkrom-rom-cyphers"
stage '\021\000\020\142\000\000\000\000' "$tmp/rom-cyphers" "$corpus/install/mkrom-rom-cyphers-sim"
stage '\052\000\041\124\000\000\000\000' "$tmp/rom-types" "$corpus/install/mkrom-rom-types-discard"
stage '\305\007\041\100\003\000\000\000' "$tmp/rom-types" "$corpus/install/mkrom-rom-types-skip"
stage '\001\000\021\042\000\000\000\000' "$tmp/file-c1-open" "$corpus/install/mkrom-file-c1-open"
stage '\000\000\000\000\000\000\000\000' "$tmp/file-c3" "$corpus/install/mkrom-file-c3"
# The LZMA target takes a payload alone: the one of the block file's
# cypher1 block, after its 128-byte header.
tail -c +129 "$tmp/file-c1-mark" > "$corpus/lzma/mkrom-end-mark-lc8"
tail -c +129 "$tmp/file-c1-dict" > "$corpus/lzma/mkrom-dict-4k"

# --geometry descriptions, one per line: the forms a user writes.
mkdir -p "$corpus/geometry"
printf 'nand:2048:64:128KiB:64MiB\n' >"$corpus/geometry/plain"
printf 'mtd3=nand:512:16:16KiB:1MiB,bad=1+7,oobfree=8:8\n' >"$corpus/geometry/numbered"
printf 'mtd0=nand:2048:64:0x20000:0x400000,oobfree=2:30+48:8\nmtd1=ram:1:0:64KiB:1MiB\nnor:1:0:64KiB:4MiB\n' \
  >"$corpus/geometry/several"
printf 'mlc-nand:4096:224:1MiB:8MiB,oobfree=none,bad=0\n' >"$corpus/geometry/mlc"
printf 'nand:2048:64:128KiB:4GiB\nmtd99999999999=rom:1:0:1:1\n' >"$corpus/geometry/refused"

# A key and a signature made by the real minisign, for the trust target's
# parsers (its check needs the fixture's own key, which fuzz_seed_gen wrote).
if command -v minisign >/dev/null; then
  (cd "$tmp" && minisign -G -W -p m.pub -s m.key >/dev/null && minisign -S -s m.key -m text >/dev/null) </dev/null
  cp "$tmp/m.pub" "$corpus/trust/minisign-public-key"
  cp "$tmp/text.minisig" "$corpus/trust/minisign-signature"
fi

for d in "$corpus"/*; do
  echo "seeds: $(basename "$d"): $(ls "$d" | wc -l) files, $(cat "$d"/* | wc -c) bytes"
done
