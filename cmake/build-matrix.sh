#!/usr/bin/env bash
# Usage: cmake/build-matrix.sh OUT_DIR JOBS
# Builds the host tree in every build type with both compilers, warnings as errors, one plain
# tree per configuration under OUT_DIR (no compiler cache, so every object is really compiled
# with that configuration's flags). Optimisation levels change which warnings a compiler can
# see (-Wrestrict, -Wmaybe-uninitialized, -Wstringop-overflow need the optimiser), so a tree
# that builds clean in one type can fail in another. Every configuration is built even when
# one fails; the summary names the ones that failed.
set -uo pipefail

out="$1"
jobs="$2"
mkdir -p "$out"
failed=()
for compiler in gcc:g++ clang:clang++; do
  cc="${compiler%%:*}"
  cxx="${compiler##*:}"
  for type in Debug Release RelWithDebInfo MinSizeRel; do
    dir="$out/$cc-$type"
    start=$(date +%s)
    if cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
         -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_COMPILER_LAUNCHER= >"$dir.log" 2>&1 &&
       cmake --build "$dir" -j "$jobs" -- -k 0 >>"$dir.log" 2>&1; then
      echo "matrix: $cc $type: ok ($(($(date +%s) - start)) s)"
    else
      echo "matrix: $cc $type: FAILED ($(($(date +%s) - start)) s), log $dir.log"
      grep -E -A8 '^FAILED:|error:' "$dir.log" | head -40
      failed+=("$cc $type")
    fi
  done
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "matrix: failed: ${failed[*]}"
  exit 1
fi
