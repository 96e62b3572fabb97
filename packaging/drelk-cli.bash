# bash completion for drelk-cli.
# The subcommands, their options and the values an option or a positional takes are read from
# the program's own --help, so the completion always matches the drelk-cli that runs.

# The option and value lines of `drelk-cli [SUB] --help`, one "NAME TYPE" pair a line:
# "--mode TEXT:{plain,base64,rc4,des}", "--raw" (a flag), "OP TEXT:{…}" (a positional).
_drelk_cli_entries() {
  local line names type name
  while IFS= read -r line; do
    [[ $line =~ ^\ \ ([^ ]+)(\ ([A-Z]+(:\{[^}]*\})?))? ]] || continue
    names=${BASH_REMATCH[1]} type=${BASH_REMATCH[3]}
    [[ $names == [a-z]* && -z $type ]] && continue # a subcommand of the top-level help
    for name in ${names//,/ }; do
      printf '%s %s\n' "$name" "$type"
    done
  done
}

# The subcommands listed under "Subcommands:" of `drelk-cli [SUB]... --help`.
_drelk_cli_subcommands() {
  "$@" --help 2>/dev/null | awk '
    /^Subcommands:/ { listing = 1; next }
    listing && /^  [a-z]/ { print $1; next }
    listing && !/^ / { listing = 0 }'
}

# Completes files, or folders with -d.
_drelk_cli_paths() {
  if declare -F _filedir >/dev/null; then
    _filedir "$@"
  else
    local IFS=$'\n'
    if [[ $1 == -d ]]; then
      COMPREPLY=($(compgen -d -- "$cur"))
    else
      COMPREPLY=($(compgen -f -- "$cur"))
    fi
  fi
}

_drelk_cli() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion -n = || return
  else
    words=("${COMP_WORDS[@]}") cword=$COMP_CWORD
    cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    # bash splits "--mode=rc4" into "--mode", "=", "rc4".
    if [[ $cur == = ]]; then
      cur=
    elif [[ $prev == = && $cword -ge 2 ]]; then
      prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
  fi
  # The command path: the program and the subcommands given so far ("history list").
  local command=("${words[0]}") subs i last=0
  for ((i = 1; i < cword; i++)); do
    [[ ${words[i]} == -* ]] && continue
    subs=$(_drelk_cli_subcommands "${command[@]}")
    grep -qxF -- "${words[i]}" <<<"$subs" && command+=("${words[i]}") last=$i
  done

  subs=$(_drelk_cli_subcommands "${command[@]}")
  if [[ -n $subs && $cur != -* && $prev != -* ]]; then
    COMPREPLY=($(compgen -W "$subs" -- "$cur"))
    return
  fi

  local entries
  entries=$("${command[@]}" --help 2>/dev/null | _drelk_cli_entries)
  [[ -n $entries ]] || return

  # --option=value
  if [[ $cur == --*=* ]]; then
    prev=${cur%%=*}
    cur=${cur#*=}
  fi

  local name type takes=
  while read -r name type; do
    if [[ $name == "$prev" && -n $type ]]; then
      takes=$type
      break
    fi
  done <<<"$entries"

  if [[ -n $takes ]]; then
    if [[ $takes == *:\{*\} ]]; then
      local set=${takes#*:\{}
      set=${set%\}}
      COMPREPLY=($(compgen -W "${set//,/ }" -- "$cur"))
    elif [[ $prev == --settings ]]; then
      _drelk_cli_paths -d
    elif [[ $prev == *-file ]]; then
      _drelk_cli_paths
    fi
    return
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$(awk '$1 ~ /^-/ { print $1 }' <<<"$entries")" -- "$cur"))
    return
  fi
  # A positional with a fixed set of values (codec OP), while it is not given yet.
  local word skip=
  for ((i = last + 1; i < cword; i++)); do
    word=${words[i]}
    if [[ -n $skip ]]; then
      skip=
    elif [[ $word == -* ]]; then
      [[ $word != *=* ]] && grep -q "^$word [A-Z]" <<<"$entries" && skip=1
    else
      return
    fi
  done
  local values
  values=$(awk '$1 !~ /^-/ && $2 ~ /:\{/ { sub(/^[^{]*\{/, "", $2); sub(/\}$/, "", $2);
                                            gsub(/,/, " ", $2); print $2 }' <<<"$entries")
  [[ -n $values ]] && COMPREPLY=($(compgen -W "$values" -- "$cur"))
}

complete -F _drelk_cli drelk-cli
