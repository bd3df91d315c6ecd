#!/usr/bin/env bash
# Usage: cmake/build-matrix.sh OUT_DIR JOBS [CMAKE_ARGUMENT...]
# Builds the host tree in every build type with both compilers, warnings as errors, one plain
# tree per configuration under OUT_DIR (no compiler cache, so every object is really compiled
# with that configuration's flags), each configured with the CMAKE_ARGUMENTs (the Makefile's
# build settings), without debug information (-g0, MCU_DEBUG_INFO): no warning depends on it,
# and in the Debug and RelWithDebInfo trees it is a large part of the compile time.
# Optimisation levels change which warnings a compiler can see (-Wrestrict,
# -Wmaybe-uninitialized, -Wstringop-overflow need the optimiser), so a tree that builds clean in
# one type can fail in another. Every configuration is built even when one fails; the summary
# names the ones that failed. While a configuration builds, its progress is printed every
# PROGRESS_SECONDS (default 20).
#
# HOST_TREE names the Makefile's host tree (make matrix sets it): when that tree is g++
# RelWithDebInfo, as the Makefile configures it, it is that configuration of the matrix, built
# in place (nothing to do after make test) rather than compiled a second time.
set -uo pipefail

out="$1"
jobs="$2"
shift 2
mkdir -p "$out"
compilers=(gcc:g++ clang:clang++)
types=(Debug Release RelWithDebInfo MinSizeRel)
total=$((${#compilers[@]} * ${#types[@]}))
every=${PROGRESS_SECONDS:-20}

# The last ninja status line of a log ("[120/415] Building CXX object ..."), cut to its count.
progress() {
  grep -o '^\[[0-9]*/[0-9]*\]' "$1" 2>/dev/null | tail -n 1
}

# is_gcc_relwithdebinfo DIR: DIR is a configured tree of g++ in RelWithDebInfo.
is_gcc_relwithdebinfo() {
  [ -n "$1" ] && [ -f "$1/CMakeCache.txt" ] &&
    grep -qx 'CMAKE_BUILD_TYPE:STRING=RelWithDebInfo' "$1/CMakeCache.txt" &&
    grep -qs 'set(CMAKE_CXX_COMPILER_ID "GNU")' "$1"/CMakeFiles/*/CMakeCXXCompiler.cmake
}

failed=()
number=0
for compiler in "${compilers[@]}"; do
  cc="${compiler%%:*}"
  cxx="${compiler##*:}"
  for type in "${types[@]}"; do
    number=$((number + 1))
    name="matrix $number of $total: $cc $type"
    dir="$out/$cc-$type"
    log="$out/$cc-$type.log"
    start=$(date +%s)
    if [ "$cc $type" = "gcc RelWithDebInfo" ] && is_gcc_relwithdebinfo "${HOST_TREE:-}"; then
      dir=$HOST_TREE
      echo "$name: the host tree $dir"
      cmake --build "$dir" -j "$jobs" -- -k 0 >"$log" 2>&1 &
    else
      echo "$name: building in $dir"
      (cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCMAKE_C_COMPILER="$cc" \
         -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_COMPILER_LAUNCHER= -DMCU_DEBUG_INFO=-g0 "$@" \
         >"$log" 2>&1 &&
         cmake --build "$dir" -j "$jobs" -- -k 0 >>"$log" 2>&1) &
    fi
    build=$!
    waited=0
    while kill -0 $build 2>/dev/null; do
      sleep 1
      waited=$((waited + 1))
      if [ $((waited % every)) -eq 0 ] && kill -0 $build 2>/dev/null; then
        echo "$name: $(progress "$log") after $waited s"
      fi
    done
    wait $build
    status=$?
    if [ $status -eq 0 ]; then
      echo "$name: ok ($(($(date +%s) - start)) s)"
    else
      echo "$name: FAILED ($(($(date +%s) - start)) s), log $log"
      grep -E -A8 '^FAILED:|error:' "$log" | head -40
      failed+=("$cc $type")
    fi
  done
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "matrix: failed: ${failed[*]}"
  exit 1
fi
echo "matrix: all $total configurations built"
