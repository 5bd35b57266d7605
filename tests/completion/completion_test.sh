#!/bin/bash
# The bash completions of burnkit and mkrom: what a TAB offers for a table
# of command lines, and that every long option of either program's option
# table is offered at all (a new option must not be forgotten here).
#
#   completion_test.sh SOURCE_DIR
set -u
top=${1:?usage: completion_test.sh SOURCE_DIR}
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
touch fw.rom fw2.rom kernel.bin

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
burnkit|-m --geometry n|nand: nor:
burnkit|--sk|--skipbad
burnkit|--s|--signature --simulate --skipbad --standalone
burnkit|-i fw.rom -V --ver|--verbose --verify --version
mkrom|-o fw|fw.rom fw2.rom
mkrom|--block ty|type=
mkrom|--block file=kernel.bin,ty|file=kernel.bin,type=
mkrom|--block type =|bin exe execute file nand-oob nand-raw none nor nor-raw script tool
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

# Every long option in the programs' option tables is offered.
for pair in "burnkit cli" "mkrom tools/mkrom"; do
  set -- $pair
  names=$(cat "$top/$2"/*.cpp | sed -n 's/^ *{"\([a-z][a-z0-9-]*\)", *\(no\|required\|optional\)_argument.*/\1/p')
  if [ -z "$names" ]; then
    echo "FAIL: no option table found under $2/"
    status=1
  fi
  offered=" $(complete_line "$1" --) "
  for name in $names; do
    case $offered in
      *" --$name "*) ;;
      *)
        echo "FAIL: $1 --$name is not offered by completion/$1.bash"
        status=1
        ;;
    esac
  done
done
exit $status
