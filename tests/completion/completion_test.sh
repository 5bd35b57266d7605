#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# The bash completions of burnkit and mkrom: what a TAB offers for a table
# of command lines, and that every option of either program's option table
# is offered at all (a new option must not be forgotten here). burnkit's
# options are read from its --help, which prints every row of its table.
#
#   completion_test.sh SOURCE_DIR BURNKIT
set -u
top=${1:?usage: completion_test.sh SOURCE_DIR BURNKIT}
burnkit=${2:?usage: completion_test.sh SOURCE_DIR BURNKIT}
status=0

# complete PROGRAM WORD... : the words of COMPREPLY, one line, sorted; the
# last WORD is the one under the cursor, split at '=' as bash does.
complete_line() {
  local program=$1
  shift
  COMP_WORDS=("$program" "$@")
  COMP_CWORD=$(($# ))
  COMPREPLY=()
  "_$program"
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//'
}

# shellcheck source=/dev/null
. "$top/completion/burnkit.bash"
# shellcheck source=/dev/null
. "$top/completion/mkrom.bash"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
touch fw.rom fw2.rom kernel.bin slots.conf
mkdir out

# program | words (the last under the cursor) | expected offer
while IFS='|' read -r program words expected; do
  [ -z "$program" ] && continue
  # shellcheck disable=SC2086
  got=$(complete_line $program $words)
  words=${words% }
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $program $words<TAB> offers '$got', expected '$expected'"
    status=1
  fi
done <<'CASES'
burnkit|-f c|checksum crc
burnkit|-f crc,f|crc,force
burnkit|--flags = to|tool
burnkit|-a p|pad=0x page-align
burnkit|-a block-align,pa|block-align,pad=0x block-align,page-align
burnkit|-e fw|fw.rom fw2.rom
burnkit|--info = fw2|fw2.rom
burnkit|-e fw.rom --pubkey = ker|kernel.bin
burnkit|-o 3|
burnkit|--check fw2|fw2.rom
burnkit|--check fw.rom fw2.rom ker|kernel.bin
burnkit|-i fw.rom ker|
burnkit|-x fw.rom --directory o|out
burnkit|-m --geometry n|nand: nor:
burnkit|-e fw.rom --slot =|a b inactive
burnkit|--booted-slot = b|b
burnkit|--slots sl|slots.conf
burnkit|--sk|--skipbad
burnkit|--s|--signature --simulate --skipbad --slot --slot-status --slots --standalone
burnkit|-i fw.rom -V --ver|--verbose --verify --version
mkrom|-o fw|fw.rom fw2.rom
mkrom|--block ty|type=
mkrom|--block file=kernel.bin,ty|file=kernel.bin,type=
mkrom|--block type =|bin exe execute file nand-oob nand-raw none nor nor-raw script tool ubi ubi-volume
mkrom|--block file = kernel.bin,type = nand-r|nand-raw
mkrom|-b file = ker|kernel.bin
mkrom|--block type = nor,cypher = c|c1 c2 c3 c4 cypher1 cypher2 cypher3 cypher4
mkrom|--block type = nor,check =|checksum crc none
mkrom|--output = fw2|fw2.rom
mkrom|--sign ker|kernel.bin
mkrom|--flags crc+|
mkrom|--flags force,t|force,tool
mkrom|--dev|--dev-id --dev-name
mkrom|-o x.rom --block-file --bl|--block --block-file
CASES

# Every option of burnkit's table, short and long, is offered.
help=$("$burnkit" --help)
long_names=$(printf '%s\n' "$help" | sed -n 's/^\(-[a-zA-Z]\)\{0,1\} *--\([a-z][a-z0-9-]*\).*/\2/p')
short_names=$(printf '%s\n' "$help" | sed -n 's/^-\([a-zA-Z]\) .*/\1/p')
if [ "$(printf '%s\n' "$long_names" | wc -l)" -lt 30 ]; then
  echo "FAIL: burnkit --help lists too few options to be the whole table: $long_names"
  status=1
fi
offered=" $(complete_line burnkit --) "
for name in $long_names; do
  case $offered in
    *" --$name "*) ;;
    *) echo "FAIL: burnkit --$name is not offered by completion/burnkit.bash"; status=1 ;;
  esac
done
offered=" $(complete_line burnkit -) "
for name in $short_names; do
  case $offered in
    *" -$name "*) ;;
    *) echo "FAIL: burnkit -$name is not offered by completion/burnkit.bash"; status=1 ;;
  esac
done

# Every long option in mkrom's option table is offered.
names=$(cat "$top/tools/mkrom"/*.cpp | sed -n 's/^ *{"\([a-z][a-z0-9-]*\)", *\(no\|required\|optional\)_argument.*/\1/p')
if [ -z "$names" ]; then
  echo "FAIL: no option table found under tools/mkrom/"
  status=1
fi
offered=" $(complete_line mkrom --) "
for name in $names; do
  case $offered in
    *" --$name "*) ;;
    *) echo "FAIL: mkrom --$name is not offered by completion/mkrom.bash"; status=1 ;;
  esac
done
exit $status
