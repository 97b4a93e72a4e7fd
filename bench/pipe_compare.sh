#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times enciphering a stream, on random data in /dev/shm so that no disk is
# timed, against the same bytes through the same kind of pipes copied without
# a cipher:
#   - into a file: `cat f | kaltor -e pw /dev/stdin out` against
#     `cat f | cat > out`;
#   - into a pipe, through the spool (TMPDIR=/dev/shm):
#     `cat f | kaltor --encipher --passphrase-fd 3 /dev/stdin /dev/stdout 3<pw | cat > out`
#     against `cat f | cat | cat > out`.
# Each pair runs alternately (A B A B ...), each output removed before its run,
# untimed; prints each median and the median of the pair-by-pair ratios.
#
# Usage: bench/pipe_compare.sh [-p PAIRS] [-m MIB] [KALTOR]
#   KALTOR      the kaltor binary (default: build/tool/kaltor of this checkout)
#   -p PAIRS    pairs of runs (default 15, at least 5)
#   -m MIB      size of the data in MiB (default 1024)
# Needs bash 5 and openssl.
# shellcheck disable=SC2016 # the lines are expanded by bash -c, from its arguments
set -euo pipefail

pairs=15
mib=1024
while getopts "p:m:h" opt; do
  case $opt in
    p) pairs=$OPTARG ;;
    m) mib=$OPTARG ;;
    *)
      sed -n '/^# Usage/,/^# Needs/p' "$0" | sed 's/^# \{0,1\}//'
      exit 2
      ;;
  esac
done
shift $((OPTIND - 1))
kaltor=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/tool/kaltor"}

die() {
  echo "pipe_compare.sh: $*" >&2
  exit 1
}
[[ -x $kaltor ]] || die "no kaltor binary at $kaltor (build it, or give its path)"
command -v openssl >/dev/null || die "openssl is not installed"
[[ $pairs -ge 5 ]] || die "at least 5 pairs (-p)"
[[ -n ${EPOCHREALTIME:-} ]] || die "needs bash 5 (EPOCHREALTIME)"
unset KALTOR_THREADS KALTOR_CORE

# The data, one output at a time (kaltor's is 16 bytes longer) and the spool.
needKib=$((3 * mib * 1024 + 1024))
freeKib=$(df --output=avail -k /dev/shm | tail -n 1)
((freeKib >= needKib)) || die "needs $((needKib / 1024)) MiB free in /dev/shm, has $((freeKib / 1024))"

work=$(mktemp -d /dev/shm/kaltor-pipe.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM

plain=$work/plain
out=$work/out
bytes=$((mib * 1024 * 1024))
echo "making $mib MiB of random data in $work"
openssl rand -out "$plain" "$bytes"

# Every line through bash -c, so that each pays for the same shell and pipes:
# $1 the data, $2 kaltor, $3 the output, $4 the passphrase file.
pw=$work/pw
echo pw >"$pw"
export TMPDIR=$work
fileLine='cat "$1" | "$2" -e pw /dev/stdin "$3"'
catLine='cat "$1" | cat > "$3"'
spoolLine='cat "$1" | "$2" --encipher --passphrase-fd 3 /dev/stdin /dev/stdout 3<"$4" | cat > "$3"'
catsLine='cat "$1" | cat | cat > "$3"'

# Runs one line once after removing its output, untimed; sets `seconds`.
runOnce() {
  rm -f "$out"
  local start=$EPOCHREALTIME
  bash -c "$1" _ "$plain" "$kaltor" "$out" "$pw" || die "failed: $1"
  local end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
medianOf() { tr ' ' '\n' <<<"$1" | grep . | median; }

# An untimed first run checks that a kaltor line did its work, and that the
# spool is gone after it.
checkKaltor() {
  runOnce "$1"
  [[ $(stat -c %s "$out") -eq $((bytes + 16)) ]] || die "kaltor's file is not 16 + $bytes bytes"
  cmp -s <("$kaltor" -d pw "$out" /dev/stdout) "$plain" || die "kaltor's file does not decipher back"
  [[ -z $(find "$work" -mindepth 1 -not -name plain -not -name out -not -name pw) ]] ||
    die "something was left in $work"
}
checkCat() {
  runOnce "$1"
  cmp -s "$out" "$plain" || die "cat did not copy the data"
}

# comparePairs KALTOR-LABEL KALTOR-LINE CAT-LABEL CAT-LINE TITLE
comparePairs() {
  checkKaltor "$2"
  checkCat "$4"
  local kaltorTimes='' catTimes='' ratios='' pair k c
  for ((pair = 1; pair <= pairs; pair++)); do
    runOnce "$2"
    k=$seconds
    runOnce "$4"
    c=$seconds
    kaltorTimes+="$k "
    catTimes+="$c "
    ratios+="$(awk -v a="$k" -v b="$c" 'BEGIN { printf "%.4f", a / b }') "
  done
  echo
  echo "$5, $pairs alternating pairs"
  printf '%-78s %10s %10s\n' command "median s" "MB/s"
  local m
  m=$(medianOf "$kaltorTimes")
  printf '%-78s %10.3f %10.0f\n' "$1" "$m" "$(awk -v s="$m" -v b="$bytes" 'BEGIN { print b / s / 1e6 }')"
  m=$(medianOf "$catTimes")
  printf '%-78s %10.3f %10.0f\n' "$3" "$m" "$(awk -v s="$m" -v b="$bytes" 'BEGIN { print b / s / 1e6 }')"
  printf 'kaltor / cat, median of the pairs: %.3f\n' "$(medianOf "$ratios")"
}

comparePairs "cat f | kaltor -e pw /dev/stdin out" "$fileLine" "cat f | cat > out" "$catLine" \
  "$mib MiB through a pipe into a file in /dev/shm"
comparePairs \
  "cat f | kaltor --encipher --passphrase-fd 3 /dev/stdin /dev/stdout 3<pw | cat > out" \
  "$spoolLine" "cat f | cat | cat > out" "$catsLine" \
  "$mib MiB through a pipe into a pipe, spooled in /dev/shm"
