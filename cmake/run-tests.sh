#!/usr/bin/env bash
# Usage: cmake/run-tests.sh DIR JOBS TREE...
# One CTest run over the tests of every TREE (make test: the host tree and the sanitizer tree),
# from DIR, which holds the run's CTestTestfile.cmake and CTest's record of how long each test
# took. One run keeps JOBS tests going until the last test of either tree ends, where a run
# per tree waits for the slowest test of the first before the second starts; the costs CTest
# records let the next run start the long tests first.
set -euo pipefail
dir=$1 jobs=$2
shift 2
mkdir -p "$dir"
for tree in "$@"; do
  [ -f "$tree/CTestTestfile.cmake" ] || { echo "$0: $tree is no configured tree with tests" >&2; exit 2; }
  printf 'subdirs([==[%s]==])\n' "$(cd "$tree" && pwd)"
done >"$dir/CTestTestfile.cmake"
cd "$dir"
exec ctest --output-on-failure -j "$jobs"
