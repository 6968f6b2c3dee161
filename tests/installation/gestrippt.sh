#!/bin/sh
# Installs the build tree into a fresh prefix: every program and module laid down there is
# stripped (no symbol table).
set -eu
bau=$1
ziel=$(mktemp -d)
trap 'rm -rf "$ziel"' EXIT
cmake --install "$bau" --prefix "$ziel" >/dev/null
n=0
for datei in $(find "$ziel" -type f \( -perm -u+x -o -name '*.so' \)); do
  n=$((n + 1))
  if readelf -S "$datei" | grep -q '\.symtab'; then
    echo "not stripped: ${datei#"$ziel"/}"
    exit 1
  fi
done
[ "$n" -ge 2 ] || { echo "expected the program and the web-process module, found $n files"; exit 1; }
