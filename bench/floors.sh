#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The run against the floors it should reach, every figure beside its peer
# from the same run, in pairs run alternately (A B A B ...), each output
# removed, untimed, before each run:
#   - a large file in /dev/shm (tmpfs): kaltor -e and -d against `cat f > out`
#     (the target: at most 0.8 of cat's time, and 2.5 of its CPU time);
#   - the same file in a folder on a disk: kaltor -e and -d against the
#     device's write floor, `dd if=/dev/zero bs=4M oflag=direct conv=fsync`,
#     which has no input to read (at most 1.05), and the share of kaltor's
#     output left in the page cache (fincore; at most 1%);
#   - a pipe into a pipe, `cat f | kaltor --encipher - - | cat > out`, against
#     `cat f | cat | cat > out`, with TMPDIR (the spool) on tmpfs and on the
#     disk (at most 1.3);
#   - a 1 KiB file: kaltor -e against cp, where process start-up is the time
#     (at most 1.1).
# Prints each command's median time and the median of the pairs' ratios A/B.
#
# Usage: bench/floors.sh [-p PAIRS] [-m MIB] [-s PAIRS] [-d DIR] [KALTOR]
#   KALTOR      the kaltor binary (default: build/tool/kaltor of this checkout)
#   -p PAIRS    pairs per comparison of the large file (default 11)
#   -m MIB      size of the large file in MiB (default 1024)
#   -s PAIRS    pairs on the 1 KiB file (default 300)
#   -d DIR      folder on a disk (default /var/tmp; skipped when it is tmpfs)
# Needs bash 5, and fincore (util-linux) for the page cache figure.
set -euo pipefail

pairs=11
mib=1024
smallPairs=300
diskDir=/var/tmp
while getopts "p:m:s:d:h" opt; do
  case $opt in
    p) pairs=$OPTARG ;;
    m) mib=$OPTARG ;;
    s) smallPairs=$OPTARG ;;
    d) diskDir=$OPTARG ;;
    *)
      sed -n '/^# Usage/,/^# Needs/p' "$0" | sed 's/^# \{0,1\}//'
      exit 2
      ;;
  esac
done
shift $((OPTIND - 1))
kaltor=${1:-"$(cd "$(dirname "$0")/.." && pwd)/build/tool/kaltor"}

die() {
  echo "floors.sh: $*" >&2
  exit 1
}
[[ -x $kaltor ]] || die "no kaltor binary at $kaltor (build it, or give its path)"
[[ -n ${EPOCHREALTIME:-} ]] || die "needs bash 5 (EPOCHREALTIME)"
unset KALTOR_THREADS KALTOR_CORE

work=$(mktemp -d /dev/shm/kaltor-floors.XXXXXX)
disk=
cleanUp() {
  rm -rf "$work"
  if [[ -n $disk ]]; then rm -rf "$disk"; fi
}
trap cleanUp EXIT
trap 'exit 130' INT TERM

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
medianOf() { tr ' ' '\n' <<<"$1" | grep . | median; }

# Sets `childSeconds` to the CPU time (user and system) of this shell's
# children that have ended: the second line of `times`, which a subshell
# would not see.
childCpu() {
  times >"$work/times"
  local line user system
  line=$(tail -n 1 "$work/times")
  read -r user system <<<"$line"
  childSeconds=$(awk -v u="$user" -v s="$system" 'BEGIN {
    split(u, a, /[ms]/); split(s, b, /[ms]/); printf "%.3f", a[1] * 60 + a[2] + b[1] * 60 + b[2] }')
}

# Runs the shell text `line` once in this shell (no shell started for it),
# with `made` removed first, untimed; sets `seconds`, and `cpu` to the CPU
# time its programs took.
runOnce() {
  local line=$1 made=$2
  rm -f "$made"
  childCpu
  local before=$childSeconds
  local start=$EPOCHREALTIME
  eval "$line" || die "failed: $line"
  local end=$EPOCHREALTIME
  childCpu
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  cpu=$(awk -v a="$before" -v b="$childSeconds" 'BEGIN { printf "%.3f", b - a }')
}

# compare LABEL-A LINE-A MADE-A LABEL-B LINE-B MADE-B PAIRS [cpu]: one untimed
# round, then the pairs, A first; with "cpu", the CPU times beside them too.
compare() {
  local la=$1 a=$2 ma=$3 lb=$4 b=$5 mb=$6 n=$7 withCpu=${8:-}
  local ta= tb= rs= ca= cb= cr= p sa cpuA
  runOnce "$a" "$ma"
  runOnce "$b" "$mb"
  for ((p = 0; p < n; p++)); do
    runOnce "$a" "$ma"
    sa=$seconds
    cpuA=$cpu
    runOnce "$b" "$mb"
    ta+="$sa "
    tb+="$seconds "
    rs+="$(awk -v a="$sa" -v b="$seconds" 'BEGIN { printf "%.4f", a / b }') "
    ca+="$cpuA "
    cb+="$cpu "
    cr+="$(awk -v a="$cpuA" -v b="$cpu" 'BEGIN { printf "%.4f", (b > 0 ? a / b : 0) }') "
  done
  printf '  %-28s %9.4f s   %-30s %9.4f s   ratio %.2f\n' "$la" "$(medianOf "$ta")" "$lb" \
    "$(medianOf "$tb")" "$(medianOf "$rs")"
  if [[ $withCpu == cpu ]]; then
    printf '  %-28s %9.4f s   %-30s %9.4f s   ratio %.2f\n' "  CPU (user + system)" \
      "$(medianOf "$ca")" "" "$(medianOf "$cb")" "$(medianOf "$cr")"
  fi
}

cachedShare() {
  fincore --bytes --noheadings --output RES,SIZE "$1" |
    awk '{ printf "%.1f%% of %d bytes", ($2 ? 100 * $1 / $2 : 0), $2 }'
}

echo "kaltor: $kaltor"
echo "machine: $(nproc) CPUs usable, load $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'floors-bench\n' >"$work/pw"
plain=$work/plain
head -c $((mib * 1024 * 1024)) /dev/urandom >"$plain"
"$kaltor" -e floors-bench "$plain" "$work/enc"

echo
echo "$mib MiB in /dev/shm ($pairs pairs each)"
compare "kaltor -e" "\"\$kaltor\" -e floors-bench \"\$plain\" \"\$work/a\"" "$work/a" \
  "cat f > out" "cat \"\$plain\" > \"\$work/b\"" "$work/b" "$pairs" cpu
compare "kaltor -d" "\"\$kaltor\" -d floors-bench \"\$work/enc\" \"\$work/a\"" "$work/a" \
  "cat f > out" "cat \"\$plain\" > \"\$work/b\"" "$work/b" "$pairs" cpu

echo
if [[ ! -d $diskDir ]] || [[ $(stat -f -c %T "$diskDir") == tmpfs ]]; then
  echo "disk: $diskDir is not a folder on a disk; skipped (give one with -d)"
elif (($(df --output=avail -k "$diskDir" | tail -n 1) < 4 * mib * 1024)); then
  echo "disk: needs $((4 * mib)) MiB free in $diskDir; skipped"
else
  disk=$(mktemp -d "$diskDir/kaltor-floors.XXXXXX")
  cp "$plain" "$disk/plain"
  cp "$work/enc" "$disk/enc"
  echo "$mib MiB on $(stat -f -c %T "$disk") in $disk ($pairs pairs each)"
  floor="dd if=/dev/zero of=\"\$disk/b\" bs=4M count=$((mib / 4)) oflag=direct conv=fsync status=none"
  compare "kaltor -e" "\"\$kaltor\" -e floors-bench \"\$disk/plain\" \"\$disk/a\"" "$disk/a" \
    "dd (the write floor)" "$floor" "$disk/b" "$pairs"
  if command -v fincore >/dev/null; then echo "  kaltor -e output cached: $(cachedShare "$disk/a")"; fi
  compare "kaltor -d" "\"\$kaltor\" -d floors-bench \"\$disk/enc\" \"\$disk/a\"" "$disk/a" \
    "dd (the write floor)" "$floor" "$disk/b" "$pairs"
  if command -v fincore >/dev/null; then echo "  kaltor -d output cached: $(cachedShare "$disk/a")"; fi
fi

echo
echo "$mib MiB through a pipe into a pipe ($pairs pairs each)"
for spool in "$work" "$disk"; do
  [[ -n $spool ]] || continue
  compare "kaltor, TMPDIR on $(stat -f -c %T "$spool")" \
    "cat \"\$plain\" | TMPDIR=$spool \"\$kaltor\" --encipher --passphrase-fd 3 - - 3<\"\$work/pw\" | cat > \"\$work/a\"" \
    "$work/a" "cat f | cat | cat > out" "cat \"\$plain\" | cat | cat > \"\$work/b\"" "$work/b" "$pairs"
done

echo
head -c 1024 /dev/urandom >"$work/small"
echo "1 KiB in /dev/shm ($smallPairs pairs)"
compare "kaltor -e" "\"\$kaltor\" -e floors-bench \"\$work/small\" \"\$work/a\"" "$work/a" \
  "cp" "cp \"\$work/small\" \"\$work/b\"" "$work/b" "$smallPairs"
