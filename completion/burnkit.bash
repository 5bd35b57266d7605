# SPDX-License-Identifier: Apache-2.0
# bash completion for burnkit: options, the words that -f and -a take, and
# image files after the options that read one. Self-contained (no
# bash-completion helpers needed), installed as
# share/bash-completion/completions/burnkit.

_burnkit() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  COMPREPLY=()
  # bash splits "--flags=crc" at the '=' (COMP_WORDBREAKS): take the option
  # from before it.
  if [ "$cur" = "=" ]; then
    cur=""
  elif [ "$prev" = "=" ] && [ "$COMP_CWORD" -ge 2 ]; then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  # A word of a comma-separated list completes after its last comma.
  local head="" tail=$cur
  case $cur in *,*) head=${cur%,*}, tail=${cur##*,} ;; esac

  case $prev in
    -e | --execute | -i | --all-info | -I | --info | -x | --extract | --check | --pubkey | --signature | --slots | --env-config | --cacert)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    -f | --flags)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -P "$head" -W "force tool crc checksum" -- "$tail"))
      return
      ;;
    -a | --align)
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -P "$head" -W "block-align page-align pad=0x" -- "$tail"))
      return
      ;;
    --slot)
      COMPREPLY=($(compgen -W "a b inactive" -- "$cur"))
      return
      ;;
    --booted-slot)
      COMPREPLY=($(compgen -W "a b" -- "$cur"))
      return
      ;;
    --directory)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -d -- "$cur"))
      return
      ;;
    --board-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --board)
      return
      ;;
    --geometry)
      # A description starts with its chip type (or mtdN=, then the type).
      compopt -o nospace 2>/dev/null
      COMPREPLY=($(compgen -W "nand: mlc-nand: nor: ram: mtd" -- "$cur"))
      return
      ;;
    -o | --option | -t | --type | -p | --cypher-type | -d | --data-type | -y | --retry | -v | --verify)
      return
      ;;
  esac

  case $cur in
    --*)
      COMPREPLY=($(compgen -W "--help --version --execute --all-info --info --extract --flags
        --type --cypher-type --data-type --option --align --retry --verify --verbose --skipbad
        --reboot --background --kill --bin --simulate --discard --standalone --header
        --readback --geometry --pubkey --signature --markbad --check --directory --changed-only --progress --json
        --board --board-file --any-board --slot --slots --env-config --booted-slot --slot-status --mark-good
        --rollback --allow-downgrade --allow-unsigned --cacert --max-download" -- "$cur"))
      ;;
    -*)
      COMPREPLY=($(compgen -W "-e -i -I -x -g -f -o -a -s -m -z -V -h -k -r -q -v -t -p -d -y -b" -- "$cur"))
      ;;
    *)
      # --check takes further images as plain words.
      local word
      for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
          --che | --chec | --check)
            compopt -o filenames 2>/dev/null
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        esac
      done
      ;;
  esac
}
complete -F _burnkit burnkit
