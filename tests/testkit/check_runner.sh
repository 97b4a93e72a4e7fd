#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# shellcheck disable=SC2016 # the manifest edits below are awk code, expanded by awk
# Shows that the kit runner can fail: it must reject a missing kit, an empty
# manifest, a tool that does nothing and a case whose expectation is altered,
# while the same case unaltered passes.
#
#   check_runner.sh KALTOR RUNNER KIT_DIR
set -uo pipefail
kaltor=$1
runner=$2
kit=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

expect() {
  local want=$1 what=$2
  shift 2
  bash "$runner" "$@" >"$work/log" 2>&1
  local got=$?
  if { [ "$want" = pass ] && [ $got -ne 0 ]; } || { [ "$want" = fail ] && [ $got -eq 0 ]; }; then
    echo "FAIL: the runner should $want on $what; it said:"
    tail -n 5 "$work/log"
    failures=$((failures + 1))
  else
    echo "ok: the runner does $want on $what"
  fi
}

# A one-case kit whose manifest line goes through `edit` (an awk statement over
# the fields: 5 status, 6 stdout, 7 length, 8 digest).
small_kit() {
  local dir=$work/$1 edit=$2
  mkdir -p "$dir"
  ln -s "$kit/files" "$dir/files"
  ln -s "$kit/plain" "$dir/plain"
  grep '^size_17 ' "$kit/manifest.txt" | awk "{ $edit; print }" >"$dir/manifest.txt"
  printf '%s' "$dir"
}

expect fail "a missing kit folder" "$kaltor" "$work/nowhere"
mkdir -p "$work/empty"
: >"$work/empty/manifest.txt"
expect fail "an empty manifest" "$kaltor" "$work/empty"
printf '# comments only\n\n' >"$work/empty/manifest.txt"
expect fail "a manifest without cases" "$kaltor" "$work/empty"
expect fail "a tool that does nothing" true "$kit"
expect pass "one unaltered case" "$kaltor" "$(small_kit same '')"
expect fail "an altered exit status" "$kaltor" "$(small_kit status '$5 = 1')"
expect fail "an altered output length" "$kaltor" "$(small_kit length '$7 = $7 + 1')"
expect fail "an altered output digest" "$kaltor" "$(small_kit sha '$8 = substr($8, 2) "0"')"
expect fail "an expected message that is not printed" "$kaltor" "$(small_kit msg '$6 = "0a"')"

[ "$failures" -eq 0 ]
