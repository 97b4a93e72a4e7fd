#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# What the progress line costs where standard error is no terminal: two kaltor
# binaries (A and B, say a build before the line had its clock and one after)
# over the same small files, in pairs run alternately (A B A B ...), each on a
# fresh copy made untimed, standard error a file. Prints each binary's median
# time and the median of the pair-by-pair ratios B/A, then the system calls of
# one run of each, counted by strace, per file:
#   - `--encipher --suffix=.kal` over FILES files of 4 KiB in /dev/shm;
#   - `--test` over their outputs.
#
# Usage: bench/progress_cost.sh [-p PAIRS] [-n FILES] A B
# Needs bash 5 (EPOCHREALTIME) and strace.
set -euo pipefail

pairs=11
files=2000
while getopts "p:n:h" opt; do
  case $opt in
    p) pairs=$OPTARG ;;
    n) files=$OPTARG ;;
    *)
      sed -n '/^# Usage/,/^# Needs/p' "$0" | sed 's/^# \{0,1\}//'
      exit 2
      ;;
  esac
done
shift $((OPTIND - 1))
[[ $# -eq 2 ]] || { echo "progress_cost.sh: give the two binaries" >&2; exit 2; }
a=$(realpath "$1")
b=$(realpath "$2")
command -v strace >/dev/null || { echo "progress_cost.sh: strace is not installed" >&2; exit 1; }

work=$(mktemp -d /dev/shm/kaltor-progress.XXXXXX)
trap 'rm -rf "$work"' EXIT
echo pw >"$work/pw"
mkdir "$work/master"
head -c 4096 /dev/urandom >"$work/one"
for ((i = 0; i < files; i++)); do cp "$work/one" "$work/master/f$i"; done

# Seconds of one run of `$1` with the arguments after it, in a fresh copy.
timed() {
  local bin=$1
  shift
  rm -rf "$work/run"
  cp -r "$work/master" "$work/run"
  if [[ $1 == test ]]; then
    (cd "$work/run" && "$bin" --encipher --suffix=.kal --rm --passphrase-file ../pw -- f* 2>/dev/null) \
      >/dev/null
    local start=$EPOCHREALTIME
    (cd "$work/run" && "$bin" --test --passphrase-file ../pw -- f*.kal 2>"$work/err")
    awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
    return
  fi
  local start=$EPOCHREALTIME
  (cd "$work/run" && "$bin" --encipher --suffix=.kal --passphrase-file ../pw -- f* 2>"$work/err")
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { print b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# System calls of one run, per file.
calls() {
  local bin=$1 what=$2
  rm -rf "$work/run"
  cp -r "$work/master" "$work/run"
  if [[ $what == test ]]; then
    (cd "$work/run" && "$bin" --encipher --suffix=.kal --rm --passphrase-file ../pw -- f* 2>/dev/null)
    (cd "$work/run" && strace -f -c -o "$work/trace" "$bin" --test --passphrase-file ../pw -- f*.kal \
      2>"$work/err")
  else
    (cd "$work/run" && strace -f -c -o "$work/trace" "$bin" --encipher --suffix=.kal \
      --passphrase-file ../pw -- f* 2>"$work/err")
  fi
  awk -v n="$files" '/^100.00/ { printf "%.2f", $4 / n }' "$work/trace"
}

for what in suffix test; do
  ta=()
  tb=()
  ratios=()
  for ((p = 0; p < pairs; p++)); do
    x=$(timed "$a" "$what")
    y=$(timed "$b" "$what")
    ta+=("$x")
    tb+=("$y")
    ratios+=("$(awk -v x="$x" -v y="$y" 'BEGIN { print y / x }')")
  done
  printf '%s over %d files: A %.4f s, B %.4f s (medians of %d), B/A %.3f; calls per file: A %s, B %s\n' \
    "$what" "$files" "$(printf '%s\n' "${ta[@]}" | median)" "$(printf '%s\n' "${tb[@]}" | median)" \
    "$pairs" "$(printf '%s\n' "${ratios[@]}" | median)" "$(calls "$a" "$what")" "$(calls "$b" "$what")"
done
