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

  # An option's value: after a space, or after '=', which bash makes a word of
  # its own (COMP_WORDBREAKS), so that `--suffix=.k` comes as --suffix, =, .k.
  # Where COMP_WORDBREAKS holds no '=', the option and its value are one word.
  local option= value=$cur prefix=
  if [ "$cur" = = ]; then
    option=$prev
    value=
  elif [ "$prev" = = ] && [ "$COMP_CWORD" -ge 2 ]; then
    option=${COMP_WORDS[COMP_CWORD - 2]}
  elif [[ $cur == --*=* ]]; then
    option=${cur%%=*}
    value=${cur#*=}
    prefix=$option=
  else
    case $prev in
      --suffix | --passphrase-fd | --passphrase-file) option=$prev ;;
    esac
  fi
  case $option in
    --suffix)
      # A suffix is the user's to choose: .kal is this tool's own.
      COMPREPLY=($(compgen -P "$prefix" -W .kal -- "$value"))
      return
      ;;
    --passphrase-fd)
      # The descriptors a command started from this shell inherits.
      _kaltor_descriptors
      COMPREPLY=($(compgen -P "$prefix" -W "${_kaltor_fds[*]}" -- "$value"))
      return
      ;;
    --passphrase-file)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -P "$prefix" -f -- "$value"))
      return
      ;;
  esac

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W '--encipher --decipher --encrypt --decrypt --passphrase-fd
      --passphrase-file --force --suffix= --recursive --rm --test --quiet --verbose --help \
      --version -- -' -- "$cur"))
    [[ ${COMPREPLY[0]} == --suffix= ]] && compopt -o nospace 2>/dev/null
    return
  fi
  compopt -o filenames 2>/dev/null
  # Deciphering or testing takes what ends in the suffix (the one given, else
  # .kal), with folders to go into and `-`.
  local decipher= suffix=.kal dash=-
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      --decipher | --decrypt | --test) decipher=yes ;;
      --suffix)
        dash=  # names no file to take a suffix from
        if [ "${COMP_WORDS[i + 1]}" = = ]; then
          suffix=${COMP_WORDS[i + 2]}
        else
          suffix=${COMP_WORDS[i + 1]}
        fi
        ;;
    esac
  done
  if [ -n "$decipher" ] && [ -n "$suffix" ]; then
    local name
    while IFS= read -r name; do
      [[ -d $name || $name == *"$suffix" ]] && COMPREPLY+=("$name")
    done < <(compgen -f -- "$cur")
    [[ -n $dash && - == "$cur"* ]] && COMPREPLY+=(-)
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _kaltor kaltor
