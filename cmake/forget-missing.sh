#!/usr/bin/env bash
# Usage: cmake/forget-missing.sh BUILD_DIR
# Configures BUILD_DIR again without every cache entry that an earlier configure recorded as
# not found (VAR-NOTFOUND), so that a program or library installed since that configure is
# found now instead of staying missing for the life of the tree. CMake's own CMAKE_* probes
# are left alone: they name tools of other platforms (CMAKE_DLLTOOL) that are never installed
# here.
set -euo pipefail

cache="$1/CMakeCache.txt"
[ -f "$cache" ] || exit 0
mapfile -t missing < <(grep -E '^[A-Za-z_0-9]+:[A-Z]+=.*-NOTFOUND$' "$cache" | grep -v '^CMAKE_' |
                       cut -d: -f1)
[ ${#missing[@]} -eq 0 ] && exit 0

echo "configuring $1 again; the last configure did not find: ${missing[*]}"
forget=()
for name in "${missing[@]}"; do
  forget+=(-U "$name")
done
cmake "${forget[@]}" -S . -B "$1" >/dev/null
