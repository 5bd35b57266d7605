#!/bin/sh
# Runs each libFuzzer target for a bounded time, then prints one summary
# line per target. Exits 1 when any target found something; its input is
# kept under BUILD_DIR/fuzz-artifacts/<target>/ (replay it with
# BUILD_DIR/tests/fuzz/fuzz_<target>_replay FILE, and once fixed keep it
# in tests/fuzz/regressions/<target>/).
#
#   run_fuzz.sh BUILD_DIR SECONDS TARGET...
set -u
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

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
  esac
}

status=0
summary=""
for target in "$@"; do
  binary="$build/tests/fuzz/fuzz_$target"
  if [ ! -x "$binary" ]; then
    echo "run_fuzz: $binary is missing (build the fuzz_targets target with BURNKIT_FUZZ=ON)" >&2
    exit 2
  fi
  corpus="$build/fuzz-corpus/$target"
  artifacts="$build/fuzz-artifacts/$target"
  log="$build/fuzz-logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  set -- $(limits_of "$target")
  max_len=$1
  timeout=$2
  regressions="$here/regressions/$target"
  [ -d "$regressions" ] || regressions=""
  echo "fuzz_$target: ${seconds}s"
  # The first directory collects what the run finds; seeds and regression
  # inputs are read only.
  "$binary" "$corpus" "$here/corpus/$(seeds_of "$target")" $regressions \
    -max_total_time="$seconds" -max_len="$max_len" -timeout="$timeout" \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" \
    >"$log" 2>&1
  rc=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -n 1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
  if [ $rc -ne 0 ]; then
    status=1
    echo "fuzz_$target: FAILED (exit $rc), log $log:" >&2
    grep -a -E 'ERROR|fuzz check failed|runtime error|SUMMARY|Test unit written' "$log" | head -n 20 >&2
  fi
  summary="$summary
fuzz_$target: ${runs:-?} runs in ${seconds}s (${speed:-?}/s), ${cov:-cov: ?}, exit $rc"
done
printf "%s\n" "$summary" | sed "/^$/d"
exit $status
