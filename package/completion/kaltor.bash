# SPDX-License-Identifier: MIT
# bash completion for kaltor. Needs nothing from the bash-completion package,
# so that it also works when sourced on its own.

_kaltor() {
  local cur=${COMP_WORDS[COMP_CWORD]}
  local prev=${COMP_WORDS[COMP_CWORD - 1]}
  local i
  COMPREPLY=()

  # The legacy forms: -e or -d, the passphrase itself, then file names.
  case ${COMP_WORDS[1]} in
    -e | -d)
      [ "$COMP_CWORD" -eq 2 ] && return
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
  esac

  # After --, every word is a file name.
  for ((i = 1; i < COMP_CWORD; i++)); do
    if [ "${COMP_WORDS[i]}" = -- ]; then
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return
    fi
  done

  # The descriptors this shell has open are the ones a child inherits.
  # A suffix is the user's to choose: .kal is this tool's own.
  if [ "$prev" = --suffix ]; then
    COMPREPLY=($(compgen -W .kal -- "$cur"))
    return
  fi
  if [ "$prev" = --passphrase-fd ]; then
    COMPREPLY=($(compgen -W "$(command ls /proc/$$/fd 2>/dev/null)" -- "$cur"))
    return
  fi
  if [[ $cur == --passphrase-fd=* ]]; then
    COMPREPLY=($(compgen -P --passphrase-fd= \
      -W "$(command ls /proc/$$/fd 2>/dev/null)" -- "${cur#--passphrase-fd=}"))
    return
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--encipher --decipher --encrypt --decrypt --passphrase-fd
      --force --suffix= --recursive --rm --test --quiet --verbose --help --version -- -' \
      -- "$cur"))
    [[ ${COMPREPLY[0]} == --suffix= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _kaltor kaltor
