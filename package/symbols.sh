#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Writes the symbols file of libkaltor-cipher1, which the package build checks
# the library's exported names against, afresh from a built library: every name
# it exports, each as first there in VERSION. Run it when the SONAME's number
# changes (then every name is new); an added name is added to the file by hand
# with the version that first has it.
#
#   package/symbols.sh build/cipher/libkaltor-cipher.so.1 2.0 > debian/libkaltor-cipher1.symbols
set -euo pipefail
[ $# -eq 2 ] || { sed -n '/^#   /s/^#   //p' "$0" >&2; exit 2; }
library=$1
version=$2
empty=$(mktemp -d)
trap 'rm -rf "$empty"' EXIT
dpkg-gensymbols -q -v"$version" -plibkaltor-cipher1 -P"$empty" -e"$library" -O"$empty/symbols"
# Which package's headers and links a build against the library needs.
sed '1a * Build-Depends-Package: kaltor-dev' "$empty/symbols"
