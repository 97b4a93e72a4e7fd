#!/usr/bin/env bash
# Times kaltor against `openssl enc` doing the same cipher work (AES-256 on every
# 16-byte block by itself, which is ECB without padding, under the key kaltor makes
# from the passphrase) and against `cat` copying the same file, all in /dev/shm so
# that no disk is timed. Runs alternate between the commands, so a change in the
# machine's load hits all of them alike; the medians, their ratios and the peak
# resident memory of each command are printed. Then a 1 KiB file: kaltor -e against
# openssl enc, where process start-up is most of the time.
#
# Usage: bench/compare.sh [-r RUNS] [-m MIB] [-s SMALL_RUNS] [KALTOR]
#   KALTOR      the kaltor binary (default: build/tool/kaltor of this checkout)
#   -r RUNS     timed runs of each command on the large file (default 5, at least 5)
#   -m MIB      size of the large file in MiB (default 1024)
#   -s RUNS     runs of each command on the 1 KiB file (default 300)
# Needs bash 5, openssl and GNU time (/usr/bin/time) for the memory figures;
# uses hyperfine for the 1 KiB case when it is installed.
set -euo pipefail

runs=5
mib=1024
smallRuns=300
while getopts "r:m:s:h" opt; do
  case $opt in
    r) runs=$OPTARG ;;
    m) mib=$OPTARG ;;
    s) smallRuns=$OPTARG ;;
    *)
      sed -n '/^# Usage/,/^# uses/p' "$0" | sed 's/^# \{0,1\}//'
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
[[ $runs -ge 5 ]] || die "at least 5 runs (-r)"
[[ -n ${EPOCHREALTIME:-} ]] || die "needs bash 5 (EPOCHREALTIME)"
gnuTime=/usr/bin/time
[[ -x $gnuTime ]] || gnuTime=

# The plaintext, kaltor's two outputs, openssl's and cat's: five files of the size
# (and a sixth while kaltor -e's output replaces the one kaltor -d reads).
needKib=$((6 * mib * 1024 + 1024))
freeKib=$(df --output=avail -k /dev/shm | tail -n 1)
((freeKib >= needKib)) || die "needs $((needKib / 1024)) MiB free in /dev/shm, has $((freeKib / 1024))"

work=$(mktemp -d /dev/shm/kaltor-compare.XXXXXX)
trap 'rm -rf "$work"' EXIT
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

plain=$work/plain
bytes=$((mib * 1024 * 1024))
echo "making $mib MiB of random data in $work"
openssl rand -out "$plain" "$bytes"
# kaltor fills its last block up with zeros; openssl enc -nopad takes whole
# blocks only. A whole number of MiB is whole blocks, so the zero-padded
# plaintext both encipher is the file itself.
padded=$plain

names=(kaltor-e kaltor-d openssl cat)

# Sets `cmd` (the command as an array), `out` (where its standard output goes)
# and `made` (the file it writes). kaltor -e writes enc.next, which then becomes
# enc, the file kaltor -d reads.
setCommand() {
  out=/dev/null
  case $1 in
    kaltor-e)
      made=$work/enc.next
      cmd=("$kaltor" -e "$passphrase" "$plain" "$made")
      ;;
    kaltor-d)
      made=$work/dec
      cmd=("$kaltor" -d "$passphrase" "$work/enc" "$made")
      ;;
    openssl)
      made=$work/ossl
      cmd=(openssl enc -aes-256-ecb -nopad -K "$key" -in "$padded" -out "$made")
      ;;
    cat)
      made=$work/cat
      out=$made
      cmd=(cat "$plain")
      ;;
  esac
}

# Runs one command once; sets `seconds` (wall time) and `peakKib` (resident
# memory, "n/a" without GNU time). Its output file is removed first, untimed.
runOnce() {
  local name=$1
  setCommand "$name"
  rm -f "$made"
  local start=$EPOCHREALTIME
  if [[ -n $gnuTime ]]; then
    "$gnuTime" -f %M -o "$work/rss" "${cmd[@]}" >"$out" || die "$name failed: ${cmd[*]}"
  else
    "${cmd[@]}" >"$out" || die "$name failed: ${cmd[*]}"
  fi
  local end=$EPOCHREALTIME
  seconds=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
  peakKib=n/a
  if [[ -n $gnuTime ]]; then peakKib=$(tail -n 1 "$work/rss"); fi
  if [[ $name == kaltor-e ]]; then mv "$work/enc.next" "$work/enc"; fi
  return 0
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
maximum() { sort -g | tail -n 1; }

# A first round, untimed, makes the file kaltor -d reads and checks that every
# command did the work it is compared for.
for name in "${names[@]}"; do runOnce "$name"; done
cmp -s "$plain" "$work/dec" || die "kaltor -d did not give back the plaintext"
cmp -s <(tail -c +17 "$work/enc") "$work/ossl" ||
  die "kaltor's data blocks differ from openssl's AES-256-ECB output: not the same work"
cmp -s "$plain" "$work/cat" || die "cat did not copy the file"

declare -A times memory
for ((round = 1; round <= runs; round++)); do
  for name in "${names[@]}"; do
    runOnce "$name"
    times[$name]+="$seconds "
    memory[$name]+="$peakKib "
  done
  echo "round $round/$runs done"
done

declare -A med
echo
echo "$mib MiB file, $runs alternating runs each, in /dev/shm"
printf '%-10s %12s %12s %14s\n' command "median s" "MB/s" "peak RSS KiB"
for name in "${names[@]}"; do
  med[$name]=$(tr ' ' '\n' <<<"${times[$name]}" | grep . | median)
  peak=n/a
  [[ -n $gnuTime ]] && peak=$(tr ' ' '\n' <<<"${memory[$name]}" | grep . | maximum)
  printf '%-10s %12.3f %12.0f %14s\n' "$name" "${med[$name]}" \
    "$(awk -v s="${med[$name]}" -v b="$bytes" 'BEGIN { print b / s / 1e6 }')" "$peak"
done
echo
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
for name in kaltor-e kaltor-d; do
  echo "$name / openssl: $(ratio "${med[$name]}" "${med[openssl]}")" \
    "   $name / cat: $(ratio "${med[$name]}" "${med[cat]}")"
done
echo
echo "commands:"
for name in "${names[@]}"; do
  setCommand "$name"
  redirect=
  [[ $out != /dev/null ]] && redirect=" > $out"
  echo "  $name: ${cmd[*]}$redirect"
done

# The 1 KiB file.
small=$work/small
openssl rand -out "$small" 1024
smallKaltor=("$kaltor" -e "$passphrase" "$small" "$work/small.enc")
smallOpenssl=(openssl enc -aes-256-ecb -nopad -K "$key" -in "$small" -out "$work/small.ossl")
echo
echo "1 KiB file, kaltor -e against openssl enc, $smallRuns runs each"
if command -v hyperfine >/dev/null; then
  hyperfine -N --warmup 20 --runs "$smallRuns" --style none --export-csv "$work/small.csv" \
    "${smallKaltor[*]}" "${smallOpenssl[*]}" >/dev/null
  # Columns: command,mean,stddev,median,user,system,min,max (seconds).
  smallK=$(awk -F, 'NR == 2 { print $4 }' "$work/small.csv")
  smallO=$(awk -F, 'NR == 3 { print $4 }' "$work/small.csv")
  timer="hyperfine, no shell"
else
  kt=
  ot=
  for ((i = 0; i < smallRuns; i++)); do
    start=$EPOCHREALTIME
    "${smallKaltor[@]}"
    mid=$EPOCHREALTIME
    "${smallOpenssl[@]}"
    end=$EPOCHREALTIME
    kt+="$(awk -v a="$start" -v b="$mid" 'BEGIN { print b - a }') "
    ot+="$(awk -v a="$mid" -v b="$end" 'BEGIN { print b - a }') "
  done
  smallK=$(tr ' ' '\n' <<<"$kt" | grep . | median)
  smallO=$(tr ' ' '\n' <<<"$ot" | grep . | median)
  timer="bash, alternating"
fi
printf '%-10s %12s\n' command "median ms"
printf '%-10s %12.3f\n' kaltor-e "$(awk -v s="$smallK" 'BEGIN { print s * 1000 }')"
printf '%-10s %12.3f\n' openssl "$(awk -v s="$smallO" 'BEGIN { print s * 1000 }')"
echo "kaltor-e / openssl: $(ratio "$smallK" "$smallO")   ($timer)"

# A stream: the same size through a pipe into kaltor -e, against into cat.
echo
bash "$(dirname "$0")/pipe_compare.sh" -m "$mib" "$kaltor"
