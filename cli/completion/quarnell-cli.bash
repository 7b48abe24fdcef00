# bash completion for quarnell-cli

# A word as the shell will pass it: without its quotes and backslashes.
_quarnell_cli_dequote() {
  local w=$1
  case $w in
    \'*\') w=${w:1:${#w}-2} ;;
    \"*\") w=${w:1:${#w}-2}; w=${w//\\/} ;;
    *) w=${w//\\/} ;;
  esac
  # A leading ~/ is the home folder (the shell has not expanded it yet).
  [[ ${w:0:1} == "~" && ${w:1:1} == / ]] && w=$HOME/${w:2}
  printf '%s\n' "$w"
}

# The machine the command line names (--lab, --lab-file, --sysfs-root,
# --replay), as options for another run of the program on it. The lab state,
# journal, record and history stay out: a run for completion must neither
# wait for their locks nor write them.
_quarnell_cli_machine() {
  local i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case $w in
      --lab) printf '%s\n' "$w" ;;
      --lab-file|--sysfs-root|--replay)
        printf '%s\n' "$w"
        _quarnell_cli_dequote "${words[i+1]}"
        ((i++)) ;;
      --lab-file=*|--sysfs-root=*|--replay=*) _quarnell_cli_dequote "$w" ;;
    esac
  done
}

# Runs the program on that machine: list --json or devices --json, quietly,
# for at most a few seconds so that Tab never hangs.
_quarnell_cli_ask() {
  local program machine
  program=$(_quarnell_cli_dequote "${words[0]}")
  mapfile -t machine < <(_quarnell_cli_machine)
  if command -v timeout >/dev/null; then
    timeout 5 "$program" "${machine[@]}" -q "$@" --json 2>/dev/null
  else
    "$program" "${machine[@]}" -q "$@" --json 2>/dev/null
  fi
}

# The controllers' numbers as list --json gives them, one a line.
_quarnell_cli_controller_numbers() {
  _quarnell_cli_ask list | awk '/^    "number": [0-9]+/ { n = $2; sub(/,$/, "", n); print n }'
}

# The devices' addresses (PORT:PATH:TARGET:LUN) as devices --json gives
# them, one a line: each device's path, target and lun, under its adapter's
# port (which the adapter gives after its devices).
_quarnell_cli_device_addresses() {
  _quarnell_cli_ask devices | awk '
    function value(line) { sub(/^ *"[a-z_]+": */, "", line); sub(/,$/, "", line); return line }
    /^        "path_id":/ { path = value($0) }
    /^        "target_id":/ { target = value($0) }
    /^        "lun":/ { lun = value($0) }
    /^      }/ { found[n++] = path ":" target ":" lun }
    /^    "port":/ { port = value($0); for (i = 0; i < n; i++) print port ":" found[i]; n = 0 }'
}

_quarnell_cli_files() {  # $1: -f for files, -d for directories
  mapfile -t COMPREPLY < <(compgen "$1" -- "$cur")
  compopt -o filenames 2>/dev/null
}

_quarnell_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    # Addresses hold colons: they are no word breaks here.
    _init_completion -n : || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local verbs="devices list flash reset update history snapshot adapters diag"
  local global="--lab --lab-file --lab-state --journal --record --replay --history --sysfs-root --json --quiet --help --version"
  local diag_commands="sense inquiry vpd luns tur reserve release mode-sense clear-ua fc-probe fc-passthrough"

  # The verb is the first word that is neither an option nor an option's value.
  local verb="" i w
  for ((i = 1; i < cword; i++)); do
    w=${words[i]}
    case $w in
      --lab-file|--lab-state|--journal|--record|--replay|--history|--sysfs-root|--controller|--device|--count|--wait|--model) ((i++)) ;;
      -*) ;;
      *) verb=$w; break ;;
    esac
  done

  case $prev in
    --lab-file|--lab-state|--journal|--record|--replay|--history)
      _quarnell_cli_files -f; return ;;
    --sysfs-root)
      _quarnell_cli_files -d; return ;;
    --controller)
      # Numbers as list shows them; after a comma, the list goes on.
      [[ $verb == history ]] && return
      local head="" n
      [[ $cur == *,* ]] && head=${cur%,*},
      COMPREPLY=()
      while read -r n; do
        [[ ,$head == *,"$n",* ]] || COMPREPLY+=("$head$n")
      done < <(_quarnell_cli_controller_numbers)
      mapfile -t COMPREPLY < <(compgen -W "${COMPREPLY[*]}" -- "$cur")
      return ;;
    --device)
      mapfile -t COMPREPLY < <(compgen -W "all $(_quarnell_cli_device_addresses | tr '\n' ' ')" -- "$cur")
      declare -F __ltrim_colon_completions >/dev/null && __ltrim_colon_completions "$cur"
      return ;;
    --count|--wait|--model)
      return ;;
  esac

  if [[ -z $verb ]]; then
    if [[ $cur == -* ]]; then
      mapfile -t COMPREPLY < <(compgen -W "$global" -- "$cur")
    else
      mapfile -t COMPREPLY < <(compgen -W "$verbs" -- "$cur")
    fi
    return
  fi

  local options="$global"
  case $verb in
    flash) options+=" --controller --model" ;;
    update) options+=" --controller --model --wait --dry-run --yes --assume-yes" ;;
    history) options+=" --controller" ;;
    reset) options+=" --controller --yes --assume-yes" ;;
    diag) options+=" --device" ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi
  case $verb in
    flash|update)
      _quarnell_cli_files -f ;;
    diag)
      [[ $prev == diag ]] && mapfile -t COMPREPLY < <(compgen -W "$diag_commands" -- "$cur") ;;
  esac
}
complete -F _quarnell_cli quarnell-cli
