#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times kaltor against the commands a user would compare it with, in pairs run
# alternately (A B A B ...), each command writing to a name removed before each
# of its runs, untimed, so that neither reuses the other's freed pages. Prints
# each command's median time, the median of the pair-by-pair ratios, and peak
# resident memory where asked for:
#   - 1 GiB in /dev/shm: kaltor -e and -d against `cat f > out` and against
#     `openssl enc -aes-256-ecb -nopad` doing the same cipher work (AES-256 on
#     every 16-byte block by itself, under the key kaltor makes);
#   - the same file in a folder on a disk: kaltor -e and -d against
#     `cat f > out && sync out` (kaltor syncs its output before it ends) and
#     against `dd bs=4M oflag=direct conv=fsync` (the device's pace), and the
#     share of each output left in the page cache after the run (fincore);
#   - a 1 KiB file: kaltor -e against cat, where process start-up is the time;
#   - each software AES implementation (KALTOR_CORE=table, ct64, ...) with the
#     default worker count against the default run;
#   - the speed-up over one worker for 2, 4, 8 and all workers, per
#     implementation, and the peak memory with 1, 4 and all workers.
#   - a stream: the same size through a pipe into kaltor -e against into cat,
#     and into a pipe through the spool against through two cats
#     (bench/pipe_compare.sh).
#
# Usage: bench/compare.sh [-p PAIRS] [-m MIB] [-w MIB] [-s PAIRS] [-d DIR] [KALTOR]
#   KALTOR      the kaltor binary (default: build/tool/kaltor of this checkout)
#   -p PAIRS    pairs of runs per comparison (default 15, at least 15)
#   -m MIB      size of the large file in MiB (default 1024)
#   -w MIB      size of the file for the worker counts in MiB (default 256)
#   -s PAIRS    pairs of runs on the 1 KiB file (default 300)
#   -d DIR      folder on a disk for the disk figures (default /var/tmp; skipped
#               when it is tmpfs)
# Needs bash 5, openssl, and GNU time (/usr/bin/time) for the memory figures.
set -euo pipefail

pairs=15
mib=1024
workerMib=256
smallPairs=300
diskDir=/var/tmp
while getopts "p:m:w:s:d:h" opt; do
  case $opt in
    p) pairs=$OPTARG ;;
    m) mib=$OPTARG ;;
    w) workerMib=$OPTARG ;;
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
  echo "compare.sh: $*" >&2
  exit 1
}
[[ -x $kaltor ]] || die "no kaltor binary at $kaltor (build it, or give its path)"
command -v openssl >/dev/null || die "openssl is not installed"
[[ $pairs -ge 15 ]] || die "at least 15 pairs (-p)"
[[ -n ${EPOCHREALTIME:-} ]] || die "needs bash 5 (EPOCHREALTIME)"
gnuTime=/usr/bin/time
[[ -x $gnuTime ]] || gnuTime=
unset KALTOR_THREADS KALTOR_CORE

# The plaintext, its enciphered form, and two outputs at a time.
needKib=$((4 * mib * 1024 + 2 * workerMib * 1024 + 1024))
freeKib=$(df --output=avail -k /dev/shm | tail -n 1)
((freeKib >= needKib)) || die "needs $((needKib / 1024)) MiB free in /dev/shm, has $((freeKib / 1024))"

work=$(mktemp -d /dev/shm/kaltor-compare.XXXXXX)
disk=
cleanUp() {
  rm -rf "$work"
  if [[ -n $disk ]]; then rm -rf "$disk"; fi
}
trap cleanUp EXIT
trap 'exit 130' INT TERM

# The key kaltor makes: the low four bits of passphrase character i mod L give
# hexadecimal digit i of the 64-digit key.
passphrase="Compare-Me-With-OpenSSL"
key=
for ((i = 0; i < 64; i++)); do
  c=${passphrase:i%${#passphrase}:1}
  printf -v v '%d' "'$c"
  printf -v d '%X' $((v & 15))
  key+=$d
done

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
maximum() { sort -g | tail -n 1; }
medianOf() { tr ' ' '\n' <<<"$1" | grep . | median; }

# Runs one command line once: words run without a shell, with "> FILE" for its
# standard output and "&& sync FILE" to sync FILE after it; `made` is the file
# it writes, removed first, untimed. Sets `seconds` (wall time) and `peakKib`
# (with measureMemory=1 and GNU time, else n/a).
measureMemory=0
runOnce() {
  local line=$1 made=$2
  local -a words
  read -r -a words <<<"$line"
  local out=/dev/null syncFile=
  local -a cmd=()
  local i
  for ((i = 0; i < ${#words[@]}; i++)); do
    case ${words[i]} in
      '>') out=${words[i + 1]} && i=$((i + 1)) ;;
      '&&') syncFile=${words[i + 2]} && i=$((i + 2)) ;;
      *) cmd+=("${words[i]}") ;;
    esac
  done
  rm -f "$made"
  local start=$EPOCHREALTIME
  if ((measureMemory)) && [[ -n $gnuTime ]]; then
    "$gnuTime" -f %M -o "$work/rss" "${cmd[@]}" >"$out" || die "failed: $line"
  else
    "${cmd[@]}" >"$out" || die "failed: $line"
  fi
  if [[ -n $syncFile ]]; then sync "$syncFile"; fi
  local end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  peakKib=n/a
  if ((measureMemory)) && [[ -n $gnuTime ]]; then peakKib=$(tail -n 1 "$work/rss"); fi
  return 0
}

# compare LABEL-A LINE-A MADE-A LABEL-B LINE-B MADE-B [PAIRS]: one untimed
# round, then the pairs, A first; prints both medians and the median of the
# pairs' ratios A/B, and sets `lastRatio`, `medA` and `medB`.
compare() {
  local la=$1 a=$2 ma=$3 lb=$4 b=$5 mb=$6 n=${7:-$pairs}
  local ta= tb= rs= p sa
  runOnce "$a" "$ma"
  runOnce "$b" "$mb"
  for ((p = 0; p < n; p++)); do
    runOnce "$a" "$ma"
    sa=$seconds
    runOnce "$b" "$mb"
    ta+="$sa "
    tb+="$seconds "
    rs+="$(ratio "$sa" "$seconds") "
  done
  rm -f "$ma" "$mb"
  medA=$(medianOf "$ta")
  medB=$(medianOf "$tb")
  lastRatio=$(medianOf "$rs")
  printf '  %-34s %9.4f s   %-26s %9.4f s   ratio %.2f\n' "$la" "$medA" "$lb" "$medB" "$lastRatio"
}

plain=$work/plain
bytes=$((mib * 1024 * 1024))
echo "kaltor: $kaltor"
echo "machine: $(nproc) CPUs usable, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "making $mib MiB of random data in $work"
openssl rand -out "$plain" "$bytes"
enc=$work/enc
"$kaltor" -e "$passphrase" "$plain" "$enc"
"$kaltor" -d "$passphrase" "$enc" "$work/check"
cmp -s "$plain" "$work/check" || die "kaltor -d did not give back the plaintext"
# A whole number of MiB is whole blocks: openssl enc -nopad does the same work.
openssl enc -aes-256-ecb -nopad -K "$key" -in "$plain" -out "$work/check"
cmp -s <(tail -c +17 "$enc") "$work/check" ||
  die "kaltor's data blocks differ from openssl's AES-256-ECB output: not the same work"
rm -f "$work/check"

ke="$kaltor -e $passphrase $plain $work/a"
kd="$kaltor -d $passphrase $enc $work/a"
catLine="cat $plain > $work/b"
opensslLine="openssl enc -aes-256-ecb -nopad -K $key -in $plain -out $work/b"

echo
echo "$mib MiB in /dev/shm, default settings ($pairs pairs each, A then B)"
compare "kaltor -e" "$ke" "$work/a" "cat f > out" "$catLine" "$work/b"
compare "kaltor -d" "$kd" "$work/a" "cat f > out" "$catLine" "$work/b"
compare "kaltor -e" "$ke" "$work/a" "openssl enc" "$opensslLine" "$work/b"
compare "kaltor -d" "$kd" "$work/a" "openssl enc" "$opensslLine" "$work/b"

echo
if [[ ! -d $diskDir ]] || [[ $(stat -f -c %T "$diskDir") == tmpfs ]]; then
  echo "disk: $diskDir is not a folder on a disk; skipped (give one with -d)"
else
  diskFree=$(df --output=avail -k "$diskDir" | tail -n 1)
  if ((diskFree < 4 * mib * 1024)); then
    echo "disk: needs $((4 * mib)) MiB free in $diskDir; skipped"
  else
    disk=$(mktemp -d "$diskDir/kaltor-compare.XXXXXX")
    echo "$mib MiB on $(stat -f -c %T "$disk") in $disk ($pairs pairs each)"
    cp "$plain" "$disk/plain"
    cp "$enc" "$disk/enc"
    compare "kaltor -e" "$kaltor -e $passphrase $disk/plain $disk/a" "$disk/a" \
      "cat f > out && sync out" "cat $disk/plain > $disk/b && sync $disk/b" "$disk/b"
    compare "kaltor -d" "$kaltor -d $passphrase $disk/enc $disk/a" "$disk/a" \
      "cat f > out && sync out" "cat $disk/plain > $disk/b && sync $disk/b" "$disk/b"
    ddLine="dd if=$disk/plain of=$disk/b bs=4M oflag=direct conv=fsync status=none"
    compare "kaltor -e" "$kaltor -e $passphrase $disk/plain $disk/a" "$disk/a" \
      "dd bs=4M oflag=direct conv=fsync" "$ddLine" "$disk/b"
    compare "kaltor -d" "$kaltor -d $passphrase $disk/enc $disk/a" "$disk/a" \
      "dd bs=4M oflag=direct conv=fsync" "$ddLine" "$disk/b"
    if command -v fincore >/dev/null; then
      # The share of a file's bytes in the page cache, in percent.
      cachedShare() {
        fincore --bytes --noheadings --output RES,SIZE "$1" |
          awk '{ printf "%.2f%% (%d of %d bytes)", $2 ? 100 * $1 / $2 : 0, $1, $2 }'
      }
      echo "  left in the page cache after the run (fincore):"
      runOnce "$kaltor -e $passphrase $disk/plain $disk/a" "$disk/a"
      printf '  %-34s %s\n' "kaltor -e" "$(cachedShare "$disk/a")"
      runOnce "$kaltor -d $passphrase $disk/enc $disk/a" "$disk/a"
      printf '  %-34s %s\n' "kaltor -d" "$(cachedShare "$disk/a")"
      runOnce "cat $disk/plain > $disk/a && sync $disk/a" "$disk/a"
      printf '  %-34s %s\n' "cat f > out && sync out" "$(cachedShare "$disk/a")"
      rm -f "$disk/a"
    else
      echo "  (no fincore: the page cache figures are left out)"
    fi
    rm -rf "$disk"
    disk=
  fi
fi

echo
small=$work/small
openssl rand -out "$small" 1024
echo "1 KiB file ($smallPairs pairs)"
compare "kaltor -e" "$kaltor -e $passphrase $small $work/a" "$work/a" \
  "cat f > out" "cat $small > $work/b" "$work/b" "$smallPairs"

# The implementations this binary can run: the AES-instruction one the default
# takes, and the software ones.
defaultCore=
software=()
for core in vaes aesni armv8; do
  if KALTOR_CORE=$core "$kaltor" -e "$passphrase" "$small" "$work/a" >/dev/null 2>&1; then
    defaultCore=$core
    break
  fi
done
for core in table ct64 ct128 ct256; do
  if KALTOR_CORE=$core "$kaltor" -e "$passphrase" "$small" "$work/a" >/dev/null 2>&1; then
    software+=("$core")
  fi
done
rm -f "$work/a"

echo
echo "software implementations against the default (${defaultCore:-none}), default workers, $mib MiB in /dev/shm"
for core in "${software[@]}"; do
  compare "KALTOR_CORE=$core kaltor -e" "env KALTOR_CORE=$core $ke" "$work/a" \
    "kaltor -e" "$kaltor -e $passphrase $plain $work/b" "$work/b"
done

# The worker counts, on a smaller file so that one software worker stays quick.
wplain=$work/wplain
head -c $((workerMib * 1024 * 1024)) "$plain" >"$wplain"
all=$(nproc)
counts=(2 4 8)
((all > 8)) && counts+=("$all")
echo
echo "speed-up over one worker, kaltor -e of $workerMib MiB in /dev/shm ($pairs pairs each; all = $all)"
for core in $defaultCore "${software[@]}"; do
  one="env KALTOR_CORE=$core KALTOR_THREADS=1 $kaltor -e $passphrase $wplain $work/b"
  for n in "${counts[@]}"; do
    compare "$core, $n workers" \
      "env KALTOR_CORE=$core KALTOR_THREADS=$n $kaltor -e $passphrase $wplain $work/a" "$work/a" \
      "$core, 1 worker" "$one" "$work/b"
    echo "    speed-up $(awk -v r="$lastRatio" 'BEGIN { printf "%.2f", 1 / r }')x"
  done
done

if [[ -n $gnuTime ]]; then
  echo
  echo "peak resident memory, kaltor -e of $mib MiB in /dev/shm (largest of 5 runs)"
  measureMemory=1
  for core in $defaultCore "${software[@]}"; do
    for n in 1 4 "$all"; do
      peaks=
      for ((r = 0; r < 5; r++)); do
        runOnce "env KALTOR_CORE=$core KALTOR_THREADS=$n $ke" "$work/a"
        peaks+="$peakKib "
      done
      printf '  %-8s %4d workers %8d KiB\n' "$core" "$n" "$(tr ' ' '\n' <<<"$peaks" | grep . | maximum)"
    done
  done
  runOnce "$catLine" "$work/b"
  printf '  %-21s %8d KiB\n' cat "$peakKib"
  measureMemory=0
  rm -f "$work/a" "$work/b"
fi

# A stream: the same size through a pipe into a file and into a pipe.
echo
bash "$(dirname "$0")/pipe_compare.sh" -p "$pairs" -m "$mib" "$kaltor"
