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
joined=$(session --passphrase-fd= --decipher | sed -n 's/^offered: //p')
check "--passphrase-fd= offers them too ($joined)" \
  "$([ "$(tr ' ' '\n' <<< "$joined" | sed 's/^--passphrase-fd=//' | sort -n | xargs)" = "$inherited" ] &&
    echo yes)"

options=$(session --passphrase-f --encipher | sed -n 's/^offered: //p')
check "--passphrase-f offers both sources ($options)" \
  "$([ "$options" = "--passphrase-fd --passphrase-file" ] && echo yes)"
exit $status
