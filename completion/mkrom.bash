# SPDX-License-Identifier: Apache-2.0
# bash completion for mkrom: options, the keys of a block description and
# the words its keys take, the words of --flags, and files where one is
# named. Self-contained (no bash-completion helpers needed), installed as
# share/bash-completion/completions/mkrom.

_mkrom() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i=$COMP_CWORD
  COMPREPLY=()
  # bash splits "type=nand-raw" and "--output=x" at the '='
  # (COMP_WORDBREAKS); the word before the '=' says what is completed.
  if [ "$cur" = "=" ]; then
    cur=""
    i=$((i + 1))
  elif [ "$prev" = "=" ] && [ "$i" -ge 2 ]; then
    prev=${COMP_WORDS[i - 2]}
  else
    i=0
  fi
  local head="" tail=$cur
  case $cur in *,*) head=${cur%,*}, tail=${cur##*,} ;; esac

  # A value inside a block description: the key is the last one before
  # the '=' (after any comma), and the words before it lead back to the
  # --block that it belongs to.
  if [ "$i" -ge 3 ]; then
    local key=${prev##*,} j=$((i - 2)) in_block=0
    while [ "$j" -ge 1 ]; do
      case ${COMP_WORDS[j]} in
        -b | --block) in_block=1 && break ;;
        -*) break ;;
      esac
      j=$((j - 1))
    done
    if [ "$in_block" -eq 1 ] && [ "$prev" != "--block" ]; then
      local words=""
      case $key in
        file) compopt -o filenames 2>/dev/null
          COMPREPLY=($(compgen -f -- "$cur"))
          return ;;
        type) words="none bin tool file nand-raw nand-oob nor-raw nor script execute exe ubi ubi-volume" ;;
        cypher) words="none cypher1 cypher2 cypher3 cypher4 c1 c2 c3 c4 AES DES" ;;
        check) words="none crc checksum" ;;
        data) words="raw file" ;;
        open-size | end-mark) words="yes no" ;;
        flags) words="force tool" ;;
      esac
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -W "$words" -- "$cur"))
      return
    fi
  fi

  case $prev in
    -o | --output | -m | --manifest | --sign)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -b | --block)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -P "$head" -W "file= type= id= name= version= volume= cypher= check= data=
        flags= level= lc= lp= pb= dict= open-size= end-mark=" -- "$tail"))
      return
      ;;
    --flags)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -P "$head" -W "force tool crc checksum" -- "$tail"))
      return
      ;;
    --dev-id | --dev-name | --oem-name | --rom-version | --version-text | --level | --lc | --lp | --pb | --dict)
      return
      ;;
  esac

  case $cur in
    --*)
      COMPREPLY=($(compgen -W "--output --block-file --block --manifest --verbose --quiet --help --version
        --dev-id --dev-name --oem-name --rom-version --version-text --flags --level --lc --lp --pb
        --dict --open-size --end-mark --sign --align-chunks --no-align-chunks" -- "$cur"))
      ;;
    -*)
      COMPREPLY=($(compgen -W "-o -B -b -m -v -q -h" -- "$cur"))
      ;;
  esac
}
complete -F _mkrom mkrom
