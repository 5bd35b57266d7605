#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# make bench: the benchmarks in one go. BENCH_RESULTS=FILE also writes the
# Markdown table there; the plot goes next to it (or into the build tree).
set -eu
build=${1:-build}
results=${BENCH_RESULTS:-}
plot=${BENCH_PLOT:-$build/bench-scaling.png}
set -- "$build" --plot "$plot"
[ -n "$results" ] && set -- "$@" --results "$results"
[ -n "${BENCH_QUICK:-}" ] && set -- "$@" --quick
exec python3 "$(dirname "$0")/bench.py" "$@"
