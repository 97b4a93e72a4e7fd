#!/usr/bin/env bash
# Times enciphering a stream: `cat f | kaltor -e pw /dev/stdin out` against
# `cat f | cat > out`, the same bytes through the same kind of pipe copied
# without a cipher, on random data in /dev/shm so that no disk is timed. The
# two run alternately (A B A B ...), each output removed before its run,
# untimed; prints each median and the median of the pair-by-pair ratios.
#
# Usage: bench/pipe_compare.sh [-p PAIRS] [-m MIB] [KALTOR]
#   KALTOR      the kaltor binary (default: build/tool/kaltor of this checkout)
#   -p PAIRS    pairs of runs (default 15, at least 5)
#   -m MIB      size of the data in MiB (default 1024)
# Needs bash 5 and openssl.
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

# The data and one output at a time (kaltor's is 16 bytes longer).
needKib=$((2 * mib * 1024 + 1024))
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

# Both through bash -c, so that both pay for the same shell and pipe.
kaltorLine='cat "$1" | "$2" -e pw /dev/stdin "$3"'
catLine='cat "$1" | cat > "$3"'

# Runs one line once after removing its output, untimed; sets `seconds`.
runOnce() {
  rm -f "$out"
  local start=$EPOCHREALTIME
  bash -c "$1" _ "$plain" "$kaltor" "$out" || die "failed: $1"
  local end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
medianOf() { tr ' ' '\n' <<<"$1" | grep . | median; }

# An untimed first pair checks that each line did its work.
runOnce "$kaltorLine"
[[ $(stat -c %s "$out") -eq $((bytes + 16)) ]] || die "kaltor's file is not 16 + $bytes bytes"
cmp -s <("$kaltor" -d pw "$out" /dev/stdout) "$plain" || die "kaltor's file does not decipher back"
runOnce "$catLine"
cmp -s "$out" "$plain" || die "cat did not copy the data"

kaltorTimes=
catTimes=
ratios=
for ((pair = 1; pair <= pairs; pair++)); do
  runOnce "$kaltorLine"
  k=$seconds
  runOnce "$catLine"
  c=$seconds
  kaltorTimes+="$k "
  catTimes+="$c "
  ratios+="$(awk -v a="$k" -v b="$c" 'BEGIN { printf "%.4f", a / b }') "
done

echo
echo "$mib MiB through a pipe in /dev/shm, $pairs alternating pairs"
printf '%-44s %10s %10s\n' command "median s" "MB/s"
for name in kaltor cat; do
  if [[ $name == kaltor ]]; then
    times=$kaltorTimes shown="cat f | kaltor -e pw /dev/stdin out"
  else
    times=$catTimes shown="cat f | cat > out"
  fi
  m=$(medianOf "$times")
  printf '%-44s %10.3f %10.0f\n' "$shown" "$m" "$(awk -v s="$m" -v b="$bytes" 'BEGIN { print b / s / 1e6 }')"
done
printf 'kaltor / cat, median of the pairs: %.3f\n' "$(medianOf "$ratios")"
