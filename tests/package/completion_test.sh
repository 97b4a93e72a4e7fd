#!/bin/bash
# SPDX-License-Identifier: MIT
# The bash completion, sourced on its own in an interactive bash on a terminal,
# as a user's shell has it: after --passphrase-fd it offers exactly the
# descriptors a command started from that shell inherits, never bash's own
# (255, its terminal) nor one the completion opened on the way.
set -u
completion=$(realpath "$1")
status=0

# No terminal to be had (a chroot without /dev/pts) is a skip of the device
# class, logged as the GoogleTest ones are (tests/support/skips.h).
if ! script -qec true /dev/null < /dev/null > /dev/null 2>&1; then
  echo "skipped: no pseudo-terminals here (script(1) failed)"
  if [ -n "${KALTOR_TESTS_SKIP_LOG:-}" ]; then
    printf 'device\tCompletion.OffersOnlyTheDescriptorsACommandInherits\tno pseudo-terminals here (script(1) failed)\n' \
      >> "$KALTOR_TESTS_SKIP_LOG"
  fi
  exit 77
fi

# In an interactive bash on a new terminal (script(1)), with descriptor 3 open
# as a user's `exec 3< file` leaves it: what the completion offers after
# `kaltor <words> <cur>` (<cur> the word being completed), what a command
# started there inherits, and whether bash holds 255.
session() {
  local cur=$1
  shift
  SCRIPT_WORDS=$* SCRIPT_CUR=$cur SCRIPT_COMPLETION=$completion script -qec "bash --norc --noprofile -i -c '
    source \"\$SCRIPT_COMPLETION\"
    exec 3< /dev/null
    COMP_WORDS=(kaltor \$SCRIPT_WORDS \"\$SCRIPT_CUR\"); COMP_CWORD=\$((\${#COMP_WORDS[@]} - 1))
    _kaltor
    echo offered: \$(printf \"%s\n\" \"\${COMPREPLY[@]}\" | sort -n)
    echo inherited: \$(sh -c \"ls /proc/\\\$\\\$/fd; :\" | sort -n)
    [ -e /proc/\$\$/fd/255 ] && echo holds 255'" /dev/null < /dev/null | tr -d '\r'
}

check() {
  local what=$1 ok=$2
  if [ "$ok" = yes ]; then echo "ok: $what"; else echo "FAIL: $what"; status=1; fi
}

out=$(session "" --encipher --passphrase-fd)
echo "$out"
offered=$(sed -n 's/^offered: //p' <<< "$out")
inherited=$(sed -n 's/^inherited: //p' <<< "$out")
check "a session ran" "$([ -n "$inherited" ] && echo yes)"
check "bash holds 255 there" "$(grep -qx 'holds 255' <<< "$out" && echo yes)"
check "the offered descriptors are the inherited ones" "$([ "$offered" = "$inherited" ] && echo yes)"
check "3 is offered" "$(grep -qw 3 <<< "$offered" && echo yes)"
check "255 is not offered" "$(grep -qw 255 <<< "$offered" || echo yes)"
# bash makes a word of '=' (COMP_WORDBREAKS): `--passphrase-fd=` comes as
# --passphrase-fd and =, the value after it a word of its own.
for words in "--decipher --passphrase-fd =" "--decipher --passphrase-fd"; do
  joined=$(session "" $words | sed -n 's/^offered: //p')
  check "'$words' offers them too ($joined)" "$([ "$joined" = "$inherited" ] && echo yes)"
done
joined=$(session = --decipher --passphrase-fd | sed -n 's/^offered: //p')
check "'--passphrase-fd' and the cursor on '=' offers them ($joined)" \
  "$([ "$joined" = "$inherited" ] && echo yes)"
# A COMP_WORDBREAKS without '=' keeps the option and its value one word.
joined=$(session --passphrase-fd= --decipher | sed -n 's/^offered: //p')
check "one word --passphrase-fd= offers them with the option ($joined)" \
  "$([ "$(tr ' ' '\n' <<< "$joined" | sed 's/^--passphrase-fd=//' | sort -n | xargs)" = "$inherited" ] &&
    echo yes)"

# In a folder of names: the values of --suffix and --passphrase-file, and the
# names --decipher and --test take (those ending in the suffix, folders, `-`).
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cd "$folder" || exit 1
touch a.kal b.txt c.x pw.txt
mkdir sub
expect() {
  local want=$1 cur=$2
  shift 2
  local got
  got=$(session "$cur" "$@" | sed -n 's/^offered: //p')
  check "'$* $cur' offers '$want' (got '$got')" "$([ "$got" = "$want" ] && echo yes)"
}
expect .kal "" --encipher --suffix =
expect .kal .k --encipher --suffix = 
expect .kal = --encipher --suffix
expect .kal .k --encipher --suffix
expect pw.txt p --encipher --passphrase-file =
expect pw.txt p --encipher --passphrase-file
expect "- a.kal sub" "" --decipher
expect "- a.kal sub" "" --test --passphrase-file = pw.txt
expect "c.x sub" "" --decipher --suffix = .x
expect "c.x sub" "" --decrypt --suffix .x
expect "a.kal b.txt c.x pw.txt sub" "" --encipher

# And as bash itself splits a line typed at its prompt: each completed with
# TAB, then echoed (^A goes back to the line's start).
typed=$(
  (sleep 0.5; printf 'source %s\n' "$completion"
   for line in 'kaltor --suffix=' 'kaltor --encipher --passphrase-file=pw' 'kaltor --decipher a'; do
     sleep 0.3; printf '%s\t' "$line"; sleep 0.5; printf '\001echo X \n'
   done
   sleep 0.3; printf 'exit\n') |
    script -qec "bash --norc --noprofile -i" /dev/null 2>&1 | tr -d '\r' |
    sed 's/\x1b\[?2004[hl]//g'
)
for want in 'kaltor --suffix=.kal' 'kaltor --encipher --passphrase-file=pw.txt' 'kaltor --decipher a.kal'; do
  check "typed, the line becomes '$want'" "$(grep -aq "^X $want" <<< "$typed" && echo yes)"
done
cd / || exit 1

options=$(session --passphrase-f --encipher | sed -n 's/^offered: //p')
check "--passphrase-f offers both sources ($options)" \
  "$([ "$options" = "--passphrase-fd --passphrase-file" ] && echo yes)"
exit $status
