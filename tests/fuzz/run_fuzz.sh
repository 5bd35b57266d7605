#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Runs each libFuzzer target for a bounded time, then prints one summary
# line per target. Exits 1 when any target found something; its input is
# kept under BUILD_DIR/fuzz-artifacts/<target>/ (replay it with
# BUILD_DIR/tests/fuzz/fuzz_<target>_replay FILE, and once fixed keep it
# in tests/fuzz/regressions/<target>/).
#
#   run_fuzz.sh BUILD_DIR SECONDS TARGET...
#
# FUZZ_JOBS=N (default 1) runs up to N fuzzing processes at once, all
# processes of a target on its one corpus directory, which libFuzzer
# re-reads every few seconds, so what one process finds the others build on.
# Without FUZZ_RUNS each target runs for SECONDS; the targets whose runs
# cost most get two processes each (workers_of).
# FUZZ_RUNS=N makes a campaign: every target is to make N executions, in
# pieces of about a million (one process each), which the N places take
# up in turn, slow targets first, so that the machine stays busy until the
# last piece; SECONDS then bounds the whole campaign, and pieces that find
# no time left are not started (the summary shows the runs made).
set -u
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
jobs=${FUZZ_JOBS:-1}
runs=${FUZZ_RUNS:-0}
piece_runs=${FUZZ_PIECE_RUNS:-1000000}

# Single allocations above 256 MiB fail as they would on a small device: a
# header that asks for a 4 GiB dictionary must then be refused with a line,
# and the run does not depend on how much memory the machine has.
export ASAN_OPTIONS="allocator_may_return_null=1:max_allocation_size_mb=256:detect_leaks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

seeds_of() {
  case $1 in
    info | extract) echo images ;;
    *) echo "$1" ;;
  esac
}

# Longest input and the time one input may take. Inputs stay small so the
# runs go deep rather than long; the slow ones are LZMA streams that expand
# a few KiB into megabytes, which the targets cap.
limits_of() {
  case $1 in
    info) echo "4096 10" ;;
    extract) echo "4096 20" ;;
    lzma) echo "4096 20" ;;
    scramble) echo "8192 10" ;;
    install) echo "4096 30" ;;
    geometry) echo "1024 10" ;;
    trust) echo "20000 10" ;;
    companion) echo "4096 10" ;;
    *) echo "4096 30" ;;
  esac
}

# Processes per target when several may run at once: the targets that
# decode LZMA streams or write files make two to four times fewer runs a
# second than show info and the scramblers (measured with FUZZ_JOBS=6 on
# a loaded machine: info 5800/s, scramble 8600/s, install 2700/s, extract
# 2000/s, lzma 1900/s per process).
slow_target() {
  case $1 in
    extract | lzma | install) return 0 ;;
  esac
  return 1
}

# A slow target's second process only takes a place that would otherwise
# stay idle: when the second processes would add a round of SECONDS to the
# run (on a small machine), each target runs once.
workers_of() {
  local n=1 with=0 t
  for t in "${targets[@]}"; do
    with=$((with + 1))
    slow_target "$t" && with=$((with + 1))
  done
  if slow_target "$1" && [ "$jobs" -ge 2 ] &&
    [ $(((with + jobs - 1) / jobs)) -eq $(((${#targets[@]} + jobs - 1) / jobs)) ]; then
    n=2
  fi
  echo "$n"
}

targets=("$@")
for target in "$@"; do
  binary="$build/tests/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "run_fuzz: $binary is missing (build the fuzz_targets target with BURNKIT_FUZZ=ON)" >&2
    exit 2
  fi
done

# One process of a target: piece number $2 of $3, for $4 seconds at most.
fuzz_one() {
  local target=$1 worker=$2 workers=$3 time=$4
  local binary="$build/tests/fuzz/fuzz_$target"
  local corpus="$build/fuzz-corpus/$target"
  local artifacts="$build/fuzz-artifacts/$target"
  local log="$build/fuzz-logs/$target.$worker.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  local max_len timeout
  read -r max_len timeout <<<"$(limits_of "$target")"
  local regressions="$here/regressions/$target"
  [ -d "$regressions" ] || regressions=""
  local grown="$here/grown/$target"
  [ -d "$grown" ] || grown=""
  local limit_runs=()
  [ "$runs" -gt 0 ] && limit_runs=(-runs=$(((runs + workers - 1) / workers)))
  # The first directory collects what the run finds; seeds and regression
  # inputs are read only.
  "$binary" "$corpus" "$here/corpus/$(seeds_of "$target")" $grown $regressions \
    -max_total_time="$time" "${limit_runs[@]}" -max_len="$max_len" -timeout="$timeout" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$log" 2>&1
  echo $? >"$log.rc"
}

# Cost of a target's runs, for the order of a campaign's pieces (slowest
# first): the measured runs a second, in thousands, inverted.
cost_of() {
  case $1 in
    lzma | extract) echo 3 ;;
    install) echo 2 ;;
    *) echo 1 ;;
  esac
}

units=()
if [ "$runs" -gt 0 ]; then
  pieces=$(((runs + piece_runs - 1) / piece_runs))
  for ((p = 1; p <= pieces; p++)); do
    for pass in 3 2 1; do
      for target in "$@"; do
        [ "$(cost_of "$target")" -eq "$pass" ] && units+=("$target $p $pieces")
      done
    done
  done
else
  # The processes, those of the targets with most workers first.
  for pass in 2 1; do
    for target in "$@"; do
      workers=$(workers_of "$target")
      [ "$workers" -eq "$pass" ] || continue
      for ((w = 1; w <= workers; w++)); do units+=("$target $w $workers"); done
    done
  done
fi

rm -f "$build"/fuzz-logs/*.log "$build"/fuzz-logs/*.log.rc 2>/dev/null
started=$(date +%s)
running=0
for unit in "${units[@]}"; do
  set -- $unit
  time=$seconds
  if [ "$runs" -gt 0 ]; then
    time=$((started + seconds - $(date +%s)))
    if [ "$time" -lt 30 ]; then
      echo "fuzz_$1: no time left for piece $2 of $3"
      continue
    fi
  fi
  echo "fuzz_$1 (process $2 of $3): up to ${time}s$([ "$runs" -gt 0 ] && echo ", $(((runs + $3 - 1) / $3)) runs")"
  if [ "$jobs" -le 1 ]; then
    fuzz_one "$@" "$time"
  else
    fuzz_one "$@" "$time" &
    running=$((running + 1))
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
  fi
done
wait

status=0
summary=""
for target in "${targets[@]}"; do
  total=0
  cov=""
  rc_all=0
  for log in "$build/fuzz-logs/$target".*.log; do
    [ -e "$log" ] || continue
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    total=$((total + ${done_runs:-0}))
    c=$(grep -a -o 'cov: [0-9]*' "$log" | tail -n 1)
    [ -n "$c" ] && { [ -z "$cov" ] || [ "${c#cov: }" -gt "${cov#cov: }" ]; } && cov=$c
    rc=$(cat "$log.rc" 2>/dev/null || echo 2)
    if [ "$rc" -ne 0 ]; then
      rc_all=$rc
      status=1
      echo "fuzz_$target: FAILED (exit $rc), log $log:" >&2
      grep -a -E 'ERROR|fuzz check failed|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 >&2
    fi
  done
  summary="$summary
fuzz_$target: $total runs, ${cov:-cov: ?}, exit $rc_all"
done
printf "%s\n" "$summary" | sed "/^$/d"
exit $status
