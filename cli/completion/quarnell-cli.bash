# bash completion for quarnell-cli
_quarnell_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local verbs="devices list flash reset update history snapshot adapters diag"
  local global="--lab --lab-file --lab-state --journal --record --replay --history --sysfs-root --json --quiet --help --version"
  local diag_commands="sense inquiry vpd luns tur reserve release mode-sense clear-ua fc-probe fc-passthrough"

  case $prev in
    --lab-file|--lab-state|--journal|--record|--replay|--history)
      COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
    --sysfs-root)
      COMPREPLY=($(compgen -d -- "$cur")); compopt -o filenames 2>/dev/null; return ;;
    --controller|--device|--count|--wait)
      return ;;
  esac

  # The verb is the first word that is neither an option nor an option's value.
  local verb="" i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case $w in
      --lab-file|--lab-state|--journal|--record|--replay|--history|--sysfs-root|--controller|--device|--count|--wait) ((i++)) ;;
      -*) ;;
      *) verb=$w; break ;;
    esac
  done

  if [[ -z $verb ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W "$global" -- "$cur"))
    else
      COMPREPLY=($(compgen -W "$verbs" -- "$cur"))
    fi
    return
  fi

  local options="$global"
  case $verb in
    flash) options+=" --controller" ;;
    update) options+=" --controller --wait --dry-run --yes --assume-yes" ;;
    history) options+=" --controller" ;;
    reset) options+=" --controller --yes --assume-yes" ;;
    diag) options+=" --device" ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  case $verb in
    flash|update)
      COMPREPLY=($(compgen -f -- "$cur")); compopt -o filenames 2>/dev/null ;;
    diag)
      [[ $prev == diag ]] && COMPREPLY=($(compgen -W "$diag_commands" -- "$cur")) ;;
  esac
}
complete -F _quarnell_cli quarnell-cli
