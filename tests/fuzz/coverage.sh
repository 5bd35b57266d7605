#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Source-based coverage (clang) of what the fuzz corpora reach: replays every
# input of a target's corpora through its plain replay program, built with
# -fprofile-instr-generate -fcoverage-mapping, and prints per target the
# line and branch coverage of format/ with rom/, codec/ and flash/ (the code the targets
# are there for; the LZMA SDK and the harness itself are left out).
#
#   coverage.sh BUILD_DIR CORPUS_DIR TARGET...
#
# CORPUS_DIR holds one directory per target, as make fuzz leaves them in
# its build directory (fuzz-corpus/); the committed seeds, grown inputs and
# regression inputs are replayed too.
set -eu
build=$(cd "$1" && pwd)
corpora=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
profdata=${LLVM_PROFDATA:-llvm-profdata-14}
cov=${LLVM_COV:-llvm-cov-14}
out="$build/fuzz-coverage"
mkdir -p "$out"

seeds_of() {
  case $1 in
    info | extract) echo images ;;
    *) echo "$1" ;;
  esac
}

printf "%-10s %8s %-26s %-26s %-26s\n" target inputs "format/+rom/ lines (br.)" "codec/ lines (branches)" "flash/ lines (branches)"
for target in "$@"; do
  replay="$build/tests/fuzz/fuzz_${target}_replay"
  rm -f "$out/$target".*.profraw
  inputs=0
  for dir in "$corpora/$target" "$here/corpus/$(seeds_of "$target")" "$here/grown/$target" "$here/regressions/$target"; do
    [ -d "$dir" ] || continue
    inputs=$((inputs + $(find "$dir" -maxdepth 1 -type f | wc -l)))
    LLVM_PROFILE_FILE="$out/$target.%p.profraw" BURNKIT_FUZZ_STDOUT=0 \
      "$replay" "$dir" >/dev/null 2>"$out/$target.replay.log"
  done
  "$profdata" merge -sparse "$out/$target".*.profraw -o "$out/$target.profdata"
  "$cov" export -summary-only -instr-profile="$out/$target.profdata" "$replay" >"$out/$target.json"
  python3 - "$out/$target.json" "$root" "$target" "$inputs" <<'PY'
import json, os, sys
data, root, target, inputs = json.load(open(sys.argv[1])), os.path.realpath(sys.argv[2]), sys.argv[3], sys.argv[4]
cells = []
for areas in (("format/", "rom/"), ("codec/",), ("flash/",)):
    lines = [0, 0]
    branches = [0, 0]
    for f in data["data"][0]["files"]:
        # Headers are compiled through the include roots of the build tree,
        # which link to the sources.
        name = os.path.realpath(f["filename"])
        if not any(name.startswith(root + "/" + area) for area in areas):
            continue
        s = f["summary"]
        lines[0] += s["lines"]["covered"]; lines[1] += s["lines"]["count"]
        branches[0] += s["branches"]["covered"]; branches[1] += s["branches"]["count"]
    pct = lambda c: 100.0 * c[0] / c[1] if c[1] else 0.0
    cells.append("%5.1f%% %4d/%-4d (%5.1f%%)" % (pct(lines), lines[0], lines[1], pct(branches)))
print("%-10s %8s %s" % (target, inputs, " ".join("%-26s" % c for c in cells)))
PY
done
