#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs burnkit end to end under valgrind's memcheck: show info (-i -f crc),
# extraction (-x, -x -g) and a simulated installation (-e -m), over images
# that mkrom builds and over the broken seed images of the fuzz corpus.
# Every run must be free of memory errors, of leaks of any kind and of
# descriptors left open at exit, and end with the exit status expected of
# it. Without /dev/mtd devices (a build host) -e -m fails to open the
# partition, and that path has to be just as clean.
#
#   valgrind.sh BUILD_DIR
set -eu
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
burnkit="$build/cli/burnkit"
mkrom="$build/tools/mkrom/mkrom"
for tool in "$burnkit" "$mkrom"; do
  [ -x "$tool" ] || { echo "valgrind.sh: $tool is missing; build first" >&2; exit 2; }
done
command -v valgrind >/dev/null || { echo "valgrind.sh: valgrind is not installed" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"

printf 'kernel bytes for the memcheck run\n' > text
head -c 70000 /dev/urandom > random  # more than one 65536-byte chunk
"$mkrom" -o all.rom --flags crc \
  --block "file=text,type=nand-raw,id=0,name=plain" \
  --block "file=random,type=nand-oob,id=1,name=lzma,cypher=c1" \
  --block "file=text,type=nor-raw,id=2,name=c2,cypher=c2,check=checksum" \
  --block "file=random,type=nand-raw,id=3,name=c3,cypher=c3" \
  --block "file=text,type=nor-raw,id=0,name=c4,cypher=c4" \
  --block "file=text,type=bin,id=1,name=bin"
"$mkrom" -o open.blk -B --block "file=random,type=nor-raw,id=4,name=open,cypher=c1,open-size=yes"

failures=0
runs=0
# run EXPECTED_STATUS ARGS...: one burnkit run in a fresh directory.
run() {
  expected=$1
  shift
  runs=$((runs + 1))
  dir="$tmp/run$runs"
  mkdir "$dir"
  log="$dir.valgrind"
  set +e
  (cd "$dir" && valgrind -q --error-exitcode=99 --leak-check=full --show-leak-kinds=all \
    --errors-for-leak-kinds=all --track-fds=yes --log-file="$log" "$burnkit" "$@" >/dev/null 2>&1)
  status=$?
  set -e
  # Descriptors that burnkit opened itself and left open at exit; the
  # inherited ones (the standard three, valgrind's log) are marked so.
  open_fds=$(awk '/Open .*descriptor [0-9]+:/ { fd = $0; next }
                  fd != "" { if ($0 !~ /inherited from parent/) print fd; fd = "" }' "$log")
  if [ $status -eq 99 ] || [ -n "$open_fds" ] || [ $status -ne "$expected" ]; then
    failures=$((failures + 1))
    echo "valgrind: burnkit $* (in $dir): exit $status, expected $expected" >&2
    sed 's/^/  /' "$log" >&2
  fi
  rm -rf "$dir" "$log"
}

run 0 -i ../all.rom -f crc
run 0 -x ../all.rom -f crc
run 0 -x ../all.rom -g
run 0 -i ../open.blk
run 0 -x ../open.blk
# -e takes the image as its argument, so the other options come first.
run 1 -m -e ../all.rom
# -s goes on past every block that fails (here every one: there is no
# partition), and the run still ends with 1.
run 1 -V -m -s -f crc -e ../all.rom
run 1 -m -z -e ../open.blk
run 1 -i ../missing.rom

# The broken images: whatever their outcome, memcheck must stay silent.
for seed in "$here"/corpus/images/*; do
  mkdir "$tmp/plain"
  set +e
  (cd "$tmp/plain" && "$burnkit" -x "$seed" -f crc >/dev/null 2>&1)
  expected=$?
  set -e
  rm -rf "$tmp/plain"
  run "$expected" -x "$seed" -f crc
done

echo "valgrind: $runs runs, $failures with findings"
[ $failures -eq 0 ]
