#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs make targets one after the other and says at the end how long each
# took, so that a slow group shows where the time of `make check` goes.
# Stops at the first group that fails, as make itself would; the table is
# printed either way.
#
#   scripts/timed-groups.sh MAKE TARGET...
set -u
make=$1
shift
report=""
status=0
all_start=$(date +%s)
for group; do
  if [ $status -ne 0 ]; then
    report="$report$(printf '%-16s %8s  %s' "$group" "-" "not run")
"
    continue
  fi
  start=$(date +%s)
  if $make "$group"; then result=passed; else result=FAILED; status=1; fi
  took=$(($(date +%s) - start))
  report="$report$(printf '%-16s %5d:%02d  %s' "$group" $((took / 60)) $((took % 60)) "$result")
"
done
took=$(($(date +%s) - all_start))
echo
echo "make check, by group (minutes:seconds):"
printf '%s' "$report"
printf '%-16s %5d:%02d  %s\n' "all" $((took / 60)) $((took % 60)) "$([ $status -eq 0 ] && echo passed || echo FAILED)"
exit $status
