#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# burnkit's manual page against its option table: every option that
# --help lists (the table, row by row) has its paragraph, and every option
# that heads a paragraph is one that burnkit takes.
#
#   manual_test.sh MANUAL BURNKIT
set -u
manual=${1:?usage: manual_test.sh MANUAL BURNKIT}
burnkit=${2:?usage: manual_test.sh MANUAL BURNKIT}
status=0

help=$("$burnkit" --help)
long_names=$(printf '%s\n' "$help" | sed -n 's/^\(-[a-zA-Z]\)\{0,1\} *--\([a-z][a-z0-9-]*\).*/\2/p' | sort -u)
short_names=$(printf '%s\n' "$help" | sed -n 's/^-\([a-zA-Z]\) .*/\1/p' | sort -u)
if [ "$(printf '%s\n' "$long_names" | wc -l)" -lt 30 ]; then
  echo "FAIL: burnkit --help lists too few options to be the whole table"
  exit 1
fi

# The heads of the paragraphs: the line after each .TP or .TQ, with the
# roff escapes of the dashes taken out.
heads=$(awk 'tp { print; tp = 0 } /^\.T[PQ]/ { tp = 1 }' "$manual" | sed 's/\\-/-/g; s/\\f[BIRP]//g')

for name in $long_names; do
  if ! printf '%s\n' "$heads" | grep -q -- "--$name\b"; then
    echo "FAIL: --$name has no paragraph of its own in $(basename "$manual")"
    status=1
  fi
done
for name in $short_names; do
  if ! printf '%s\n' "$heads" | grep -q -- "\(^\|[ \"]\)-$name\b"; then
    echo "FAIL: -$name has no paragraph of its own in $(basename "$manual")"
    status=1
  fi
done
for word in $(printf '%s\n' "$heads" | grep -o -- '--[a-z][a-z0-9-]*' | sort -u); do
  if ! printf '%s\n' "$long_names" | grep -qx -- "${word#--}"; then
    echo "FAIL: $(basename "$manual") has a paragraph for $word, which burnkit does not take"
    status=1
  fi
done
exit $status
