#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Runs a kaltor binary over the format test kit and fails when any case fails.
#
#   run_kit.sh KALTOR KIT_DIR
#
# Each case is deciphered twice, in the kit's folder with the input named
# files/NAME.enc: into a new output file (its directory must hold only that file
# afterwards, or nothing when the run fails) and to standard output (data first,
# then any message). Cases that name a plaintext are also enciphered
# by the tool: the data blocks must equal the kit's and the header block must
# decipher to the header text of the right size.
set -uo pipefail

if [ $# -ne 2 ]; then
  echo "usage: run_kit.sh KALTOR KIT_DIR" >&2
  exit 2
fi
kaltor=$1
kit=$2
manifest=$kit/manifest.txt

if [ ! -d "$kit" ] || [ ! -s "$manifest" ]; then
  echo "FAIL: no kit at '$kit' (missing folder or empty manifest)"
  exit 1
fi
# A message names the input as it was given: the deciphering runs are made in
# the kit's folder with the name files/NAME.enc, as the manifest expects.
kit=$(cd "$kit" && pwd)
case $kaltor in /*) ;; */*) kaltor=$PWD/$kaltor ;; esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failures=0
cases=0
fail() {
  echo "FAIL $name: $*"
  failures=$((failures + 1))
}

# Writes the bytes of a hex string ("-" for none) to standard output.
unhex() {
  [ "$1" = "-" ] && return 0
  # shellcheck disable=SC2059 # the format is nothing but \xHH escapes
  printf "$(printf '%s' "$1" | sed 's/../\\x&/g')"
}

sha_of() { sha256sum "$1" | cut -d' ' -f1; }
size_of() { stat -c %s "$1"; }

# Key text for a passphrase given in hex: digit i is the low four bits of byte
# i mod L, which is the second hex digit of that byte.
key_hex() {
  local hex=${1^^} len=$((${#1} / 2)) key="" i
  for ((i = 0; i < 64; i++)); do
    key+=${hex:2*(i % len)+1:1}
  done
  printf '%s' "$key"
}

# Checks that a header block deciphers to "%d %d %d %d" text of `size` cut to 16
# bytes, zero bytes after a terminator inside them.
check_header() {
  local file=$1 key=$2 size=$3 hex text zeros
  hex=$(head -c 16 "$file" | openssl enc -d -aes-256-ecb -nopad -K "$key" | od -An -v -tx1 |
    tr -d ' \n')
  text=$hex
  zeros=""
  while [ ${#text} -ge 2 ] && [ "${text: -2}" = "00" ]; do
    text=${text:0:${#text}-2}
    zeros+="00"
  done
  text=$(unhex "${text:--}")
  if [ -z "$zeros" ]; then
    [[ ${#text} -eq 16 && $text =~ ^$size( -?[0-9]*){0,3}$ ]]
  else
    [[ ${#text} -lt 16 && $text =~ ^$size( -?[0-9]+){3}$ ]]
  fi
}

while read -r name option pass_hex file status stdout_hex length sha plain extra; do
  case $name in '' | '#'*) continue ;; esac
  if [ -z "$plain" ] || [ -n "$extra" ]; then
    fail "manifest line has the wrong number of fields"
    continue
  fi
  cases=$((cases + 1))
  failures_before=$failures
  pass=$(unhex "$pass_hex")
  input=$kit/files/$file
  dir=$work/$name
  mkdir -p "$dir/file" "$dir/stdout" "$dir/roundtrip"
  unhex "$stdout_hex" >"$dir/expected_stdout"

  # Into a new output file.
  (cd "$kit" && exec "$kaltor" "$option" "$pass" "files/$file" "$dir/file/out") \
    >"$dir/file_stdout" </dev/null
  got=$?
  [ "$got" -eq "$status" ] || fail "to a file: exit status $got, expected $status"
  cmp -s "$dir/file_stdout" "$dir/expected_stdout" ||
    fail "to a file: standard output differs: $(od -An -c "$dir/file_stdout" | head -c 300)"
  if [ "$status" -eq 0 ]; then
    if [ ! -f "$dir/file/out" ]; then
      fail "to a file: no output file"
    elif [ "$(size_of "$dir/file/out")" -ne "$length" ] || [ "$(sha_of "$dir/file/out")" != "$sha" ]
    then
      fail "to a file: output of $(size_of "$dir/file/out") bytes differs from the expected $length"
    fi
    leftover=$(find "$dir/file" -mindepth 1 ! -name out -printf '%f ')
  else
    leftover=$(find "$dir/file" -mindepth 1 -printf '%f ')
  fi
  [ -z "$leftover" ] || fail "to a file: files left in the output folder: $leftover"

  # To standard output: the data, then any message.
  (cd "$kit" && exec "$kaltor" "$option" "$pass" "files/$file") >"$dir/stdout/all" </dev/null
  got=$?
  [ "$got" -eq "$status" ] || fail "to stdout: exit status $got, expected $status"
  head -c "$length" "$dir/stdout/all" >"$dir/stdout/data"
  tail -c +"$((length + 1))" "$dir/stdout/all" >"$dir/stdout/message"
  if [ "$(size_of "$dir/stdout/data")" -ne "$length" ] || [ "$(sha_of "$dir/stdout/data")" != "$sha" ]
  then
    fail "to stdout: data differs from the expected $length bytes"
  fi
  cmp -s "$dir/stdout/message" "$dir/expected_stdout" ||
    fail "to stdout: bytes after the data differ: $(od -An -c "$dir/stdout/message" | head -c 300)"

  # Enciphering the plaintext gives the kit's data blocks and a well-formed header.
  if [ "$plain" != "-" ]; then
    source=$kit/plain/$plain
    made=$dir/roundtrip/enc
    "$kaltor" -e "$pass" "$source" "$made" >"$dir/roundtrip/stdout" </dev/null
    got=$?
    n=$(size_of "$source")
    if [ "$got" -ne 0 ] || [ -s "$dir/roundtrip/stdout" ] || [ ! -f "$made" ]; then
      fail "enciphering: exit status $got, output: $(head -c 200 "$dir/roundtrip/stdout")"
    elif [ "$(size_of "$made")" -ne $((16 + (n + 15) / 16 * 16)) ]; then
      fail "enciphering: $(size_of "$made") bytes for a plaintext of $n"
    elif ! cmp -s <(tail -c +17 "$made") <(tail -c +17 "$input"); then
      fail "enciphering: data blocks differ from the kit's"
    elif ! check_header "$made" "$(key_hex "$pass_hex")" "$n"; then
      fail "enciphering: header block is not the header text of size $n"
    fi
  fi

  [ "$failures" -eq "$failures_before" ] && echo "ok $name"
done <"$manifest"

if [ "$cases" -eq 0 ]; then
  echo "FAIL: the manifest holds no cases"
  exit 1
fi
echo "$cases cases, $failures failures"
[ "$failures" -eq 0 ]
