#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times a 1 KiB run, where process start-up is the time, of two kaltor binaries
# (the packaged one and a release build) against `cp f out`: the three run in
# turn (A B C A B C ...), each writing to a name removed before each of its
# runs, untimed. Prints each one's median time and the medians of the
# round-by-round ratios.
#
# Usage: bench/start_compare.sh [-r ROUNDS] PACKAGED RELEASE
#   PACKAGED    kaltor from the package (/usr/bin/kaltor, or unpacked from the .deb)
#   RELEASE     kaltor of a release build (e.g. build-release/tool/kaltor)
#   -r ROUNDS   rounds of the three runs (default 500, at least 50)
# Needs bash 5.
set -euo pipefail

rounds=500
while getopts "r:h" opt; do
  case $opt in
    r) rounds=$OPTARG ;;
    *)
      sed -n '/^# Usage/,/^# Needs/p' "$0" | sed 's/^# \{0,1\}//'
      exit 2
      ;;
  esac
done
shift $((OPTIND - 1))
die() {
  echo "start_compare.sh: $*" >&2
  exit 1
}
[[ $# -eq 2 ]] || die "give the two binaries (-h for the usage)"
packaged=$1
release=$2
[[ -x $packaged && -x $release ]] || die "no kaltor binary at $packaged or $release"
[[ $rounds -ge 50 ]] || die "at least 50 rounds (-r)"
[[ -n ${EPOCHREALTIME:-} ]] || die "needs bash 5 (EPOCHREALTIME)"
cp=$(command -v cp)
unset KALTOR_THREADS KALTOR_CORE

work=$(mktemp -d /dev/shm/kaltor-start.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
head -c 1024 /dev/urandom > "$work/f"

# Sets `seconds` to the wall time of one run of command number $1.
runOnce() {
  rm -f "$work/out"
  local start=$EPOCHREALTIME
  case $1 in
    0) "$packaged" -e pw "$work/f" "$work/out" ;;
    1) "$release" -e pw "$work/f" "$work/out" ;;
    2) "$cp" "$work/f" "$work/out" ;;
  esac
  local end=$EPOCHREALTIME
  seconds=$((${end/./} - ${start/./}))  # microseconds
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

for c in 0 1 2; do runOnce $c; done  # untimed: the page cache and the loader's
: > "$work/times"
for ((r = 0; r < rounds; r++)); do
  line=
  for c in 0 1 2; do
    runOnce $c
    line+="$seconds "
  done
  echo "$line" >> "$work/times"
done

column() { awk -v c="$1" '{ print $c }' "$work/times" | median; }
ratio() { awk -v a="$1" -v b="$2" '{ print $a / $b }' "$work/times" | median; }
ms() { awk -v us="$1" 'BEGIN { printf "%.3f ms", us / 1000 }'; }
echo "1 KiB run, $rounds rounds of three"
printf '  %-30s %s\n' "kaltor -e, packaged" "$(ms "$(column 1)")" \
  "kaltor -e, release build" "$(ms "$(column 2)")" \
  "cp f out" "$(ms "$(column 3)")"
printf '  %-30s %.3f\n' "packaged / cp" "$(ratio 1 3)" "release build / cp" "$(ratio 2 3)" \
  "packaged / release build" "$(ratio 1 2)"
