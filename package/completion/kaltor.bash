# SPDX-License-Identifier: MIT
# bash completion for kaltor. Needs nothing from the bash-completion package,
# so that it also works when sourced on its own.

# Sets _kaltor_fds to the descriptors this shell ($$) has open without
# close-on-exec: those a command it starts inherits. Runs in the shell itself,
# not in a command substitution, whose pipe would be listed too; the folder
# the listing reads is closed again (its fdinfo gone) by the time each name
# is checked, and bash's own descriptors (255, the terminal it keeps) are
# close-on-exec.
_kaltor_descriptors() {
  local path fd key value flags
  _kaltor_fds=()
  for path in /proc/$$/fd/*; do
    fd=${path##*/}
    flags=
    while read -r key value; do
      if [ "$key" = flags: ]; then
        flags=$value
        break
      fi
    done 2>/dev/null < "/proc/$$/fdinfo/$fd"
    [ -n "$flags" ] || continue
    (( (8#$flags & 8#2000000) == 0 )) && _kaltor_fds+=("$fd")
  done
}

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

  # The descriptors a command started from this shell inherits.
  if [ "$prev" = --passphrase-fd ]; then
    _kaltor_descriptors
    COMPREPLY=($(compgen -W "${_kaltor_fds[*]}" -- "$cur"))
    return
  fi
  if [[ $cur == --passphrase-fd=* ]]; then
    _kaltor_descriptors
    COMPREPLY=($(compgen -P --passphrase-fd= -W "${_kaltor_fds[*]}" -- "${cur#--passphrase-fd=}"))
    return
  fi
  if [ "$prev" = --passphrase-file ]; then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  if [[ $cur == --passphrase-file=* ]]; then
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -P --passphrase-file= -f -- "${cur#--passphrase-file=}"))
    return
  fi

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--encipher --decipher --encrypt --decrypt --passphrase-fd
      --passphrase-file --force --help --version -- -' -- "$cur"))
    return
  fi
  compopt -o filenames 2>/dev/null
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _kaltor kaltor
