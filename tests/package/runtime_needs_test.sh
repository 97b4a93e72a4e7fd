#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The tool and the shared library need nothing but the C library (and the
# dynamic loader) at run time: no C++ runtime.
#   runtime_needs_test.sh READELF BINARY...
set -euo pipefail
readelf=$1
shift
status=0
for binary in "$@"; do
  needed=$("$readelf" -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
  if [ -z "$needed" ]; then
    echo "$binary: readelf -d shows nothing it needs, not even the C library"
    status=1
  fi
  for library in $needed; do
    case $library in
      libc.so.* | ld-linux*.so.* | ld64.so.* | ld.so.*) ;;
      *)
        echo "$binary needs $library"
        status=1
        ;;
    esac
  done
done
exit $status
