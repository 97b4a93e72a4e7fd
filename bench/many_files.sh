#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Times many files under one passphrase in one call against the peers a user
# would compare it with, in pairs run alternately (A B A B ...), each run on a
# fresh copy of the inputs made untimed (and, on a disk, synced untimed before
# it), and prints each command's median time and the median of the pair-by-pair
# ratios:
#   - 2000 files of 4 KiB in /dev/shm: `kaltor --encipher --suffix=.kal`
#     against `ccrypt -e -f -K pw` (which enciphers the files in place) and
#     against a shell loop of one kaltor call per file;
#   - the same files in a folder on a disk, where kaltor's outputs are durable
#     when it ends: against `ccrypt -e -f -K pw` followed by `sync -f`;
#   - a tree of 10 folders of 1000 files of 100 B in /dev/shm, `--recursive`,
#     against `ccrypt -e -r -f -K pw`;
#   - 100 files of 10 MiB against one file of 1000 MiB, both with kaltor, in
#     /dev/shm and on the disk, and there against dd copying them eight at
#     once with direct writes (the device's pace for many files);
#   - the system calls per file over the 2000 small files (`strace -f -c`, when
#     strace is installed), and the peak resident memory of kaltor over them.
#
# Usage: bench/many_files.sh [-p PAIRS] [-l PAIRS] [-d DIR] [KALTOR]
#   KALTOR      the kaltor binary (default: build/tool/kaltor of this checkout)
#   -p PAIRS    pairs of runs per comparison (default 11)
#   -l PAIRS    pairs of runs against the shell loop (default 3)
#   -d DIR      folder on a disk for the disk figures (default /var/tmp; skipped
#               when it is tmpfs)
# Needs bash 5, ccrypt (a peer for the benchmark only), and GNU time.
set -euo pipefail

pairs=11
loopPairs=3
diskDir=/var/tmp
while getopts "p:l:d:h" opt; do
  case $opt in
    p) pairs=$OPTARG ;;
    l) loopPairs=$OPTARG ;;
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
  echo "many_files.sh: $*" >&2
  exit 1
}
[[ -x $kaltor ]] || die "no kaltor binary at $kaltor (build it, or give its path)"
command -v ccrypt >/dev/null || die "ccrypt is not installed (apt-get install ccrypt)"
[[ -x /usr/bin/time ]] || die "GNU time is not installed (apt-get install time)"

work=$(mktemp -d /dev/shm/kaltor-many.XXXXXX)
disk=""
cleanup() {
  rm -rf "$work"
  [[ -n $disk ]] && rm -rf "$disk"
  return 0
}
trap cleanup EXIT
echo pw >"$work/pw"

# Makes `count` files of `kib` KiB of random bytes in the folder $1.
makeFiles() {
  local dir=$1 count=$2 kib=$3
  mkdir -p "$dir"
  head -c $((count * kib * 1024)) /dev/urandom >"$dir/all"
  (cd "$dir" && split -a 4 -d -b $((kib * 1024)) all f && rm all)
}

# Seconds the command "$@" takes, to the microsecond.
timed() {
  local start=$EPOCHREALTIME
  "$@" >/dev/null
  local end=$EPOCHREALTIME
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { printf "%.4f", v[int((NR + 1) / 2)] }'; }

# The folder $1 afresh as a copy of $2; on a disk, synced so that the copy's
# write-back is not the next run's.
fresh() {
  rm -rf "$1"
  cp -r "$2" "$1"
  [[ $3 == disk ]] && sync -f "$1"
  return 0
}

kaltorSuffix() { (cd "$1" && "$kaltor" --encipher --suffix=.kal --passphrase-fd 3 f* 3<"$work/pw"); }
ccryptFiles() { (cd "$1" && ccrypt -e -f -K pw f*); }
ccryptSync() { (cd "$1" && ccrypt -e -f -K pw f* && sync -f .); }
shellLoop() {
  (cd "$1" && for f in f*; do "$kaltor" --encipher --passphrase-fd 3 "$f" "$f.kal" 3<"$work/pw"; done)
}
kaltorTree() { (cd "$1" && "$kaltor" --encipher --suffix=.kal --recursive --passphrase-fd 3 t 3<"$work/pw"); }
ccryptTree() { (cd "$1" && ccrypt -e -r -f -K pw t); }
kaltorOne() { "$kaltor" --encipher --passphrase-fd 3 "$1/big" "$1/big.kal" 3<"$work/pw"; }
# The device's own pace for many files: dd copies them eight at once with
# direct writes of 4 MiB, then one sync, as the call's outputs are durable.
ddMany() {
  (cd "$1" && printf '%s\n' f* | xargs -P 8 -I '{}' \
    dd if='{}' of='{}.kal' bs=4M oflag=direct status=none && sync -f .)
}

# Runs `n` alternating pairs of the functions $2 and $3 over fresh copies of
# the folder $4 (kind $5: shm or disk), and prints their medians and the
# median ratio, labelled $1.
pairsOf() {
  local label=$1 a=$2 b=$3 src=$4 kind=$5 n=$6
  local ta=() tb=() ratios=()
  local run="$src.run"
  for ((i = 0; i < n; i++)); do
    fresh "$run" "$src" "$kind"
    local x
    x=$(timed "$a" "$run")
    fresh "$run" "$src" "$kind"
    local y
    y=$(timed "$b" "$run")
    ta+=("$x")
    tb+=("$y")
    ratios+=("$(echo "$x / $y" | bc -l)")
  done
  rm -rf "$run"
  printf '%-44s %8s s  %-22s %8s s  ratio %s\n' "$label: $a" \
    "$(printf '%s\n' "${ta[@]}" | median)" "$b" "$(printf '%s\n' "${tb[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"
}

# 100 files of 10 MiB (in $1/many) against one of 1000 MiB (in $1/one).
largePairs() {
  local base=$1 kind=$2 n=$3
  local ta=() tb=() ratios=()
  for ((i = 0; i < n; i++)); do
    rm -f "$base"/many/*.kal "$base"/one/*.kal
    [[ $kind == disk ]] && sync -f "$base"
    local x y
    x=$(timed kaltorSuffix "$base/many")
    rm -f "$base"/many/*.kal
    [[ $kind == disk ]] && sync -f "$base"
    y=$(timed kaltorOne "$base/one")
    rm -f "$base"/one/*.kal
    ta+=("$x")
    tb+=("$y")
    ratios+=("$(echo "$x / $y" | bc -l)")
  done
  printf '%-44s %8s s  %-22s %8s s  ratio %s\n' "$kind: 100 x 10 MiB, one call" \
    "$(printf '%s\n' "${ta[@]}" | median)" "one file of 1000 MiB" \
    "$(printf '%s\n' "${tb[@]}" | median)" "$(printf '%s\n' "${ratios[@]}" | median)"
}

makeFiles "$work/small" 2000 4
echo "2000 files of 4 KiB, $pairs pairs (the shell loop $loopPairs)"
pairsOf "tmpfs" kaltorSuffix ccryptFiles "$work/small" shm "$pairs"
pairsOf "tmpfs" kaltorSuffix shellLoop "$work/small" shm "$loopPairs"

fresh "$work/mem" "$work/small" shm
if command -v strace >/dev/null; then
  # The total line: % time, seconds, usecs/call, calls, [errors,] "total".
  calls=$(cd "$work/mem" && strace -f -c -o "$work/calls" "$kaltor" --encipher --suffix=.kal \
    --passphrase-fd 3 f* 3<"$work/pw" && awk '/total/ { print $4 }' "$work/calls")
  echo "system calls over the 2000 files: $calls ($(echo "scale=2; $calls / 2000" | bc) per file)"
  rm -f "$work/mem"/*.kal
fi
peak=$(cd "$work/mem" && /usr/bin/time -f %M "$kaltor" --encipher --suffix=.kal --passphrase-fd 3 \
  f* 3<"$work/pw" 2>&1 >/dev/null)
echo "peak resident memory over the 2000 files: $peak KiB"
rm -rf "$work/mem"

diskKind=$(stat -f -c %T "$diskDir" 2>/dev/null || echo missing)
if [[ $diskKind == tmpfs || $diskKind == missing ]]; then
  echo "disk figures skipped: $diskDir is $diskKind"
else
  disk=$(mktemp -d "$diskDir/kaltor-many.XXXXXX")
  cp -r "$work/small" "$disk/small"
  pairsOf "$diskKind" kaltorSuffix ccryptSync "$disk/small" disk "$pairs"
  pairsOf "$diskKind" kaltorSuffix shellLoop "$disk/small" disk "$loopPairs"
fi

mkdir -p "$work/tree/t"
for ((d = 0; d < 10; d++)); do makeFiles "$work/tree/t/d$d" 1000 1; done
for f in "$work"/tree/t/d*/f*; do truncate -s 100 "$f"; done
echo "a tree of 10 folders of 1000 files of 100 B, $pairs pairs"
pairsOf "tmpfs" kaltorTree ccryptTree "$work/tree" shm "$pairs"
rm -rf "$work/tree"

makeFiles "$work/large/many" 100 10240
mkdir -p "$work/large/one"
cat "$work"/large/many/f* >"$work/large/one/big"
echo "100 files of 10 MiB against one of 1000 MiB, $pairs pairs"
largePairs "$work/large" shm "$pairs"
if [[ -n $disk ]]; then
  cp -r "$work/large" "$disk/large"
  rm -rf "$work/large"
  largePairs "$disk/large" disk "$pairs"
  echo "the same 100 files on the disk against the device's pace for them, $pairs pairs"
  pairsOf "$diskKind" kaltorSuffix ddMany "$disk/large/many" disk "$pairs"
fi
