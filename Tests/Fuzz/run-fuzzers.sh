#!/usr/bin/env bash
# Runs fuzzers of the list that the sanitizer tree writes (build/asan/fuzz/fuzzers.txt: name,
# binary, seed directory, libFuzzer options, tab-separated), each for SECONDS, and fails when
# any of them reports a finding (crash, sanitizer report, timeout, leak, out of memory).
#
#   run-fuzzers.sh LIST SECONDS WORKDIR [NAME...]
#
# Every fuzzer of the list in its order, or the NAMEs in the order given.
# First every selected fuzzer replays its known findings: the seeds of the repository (the
# regression-* inputs of fixed findings among them) and every finding an earlier run left in
# WORKDIR/artifacts. A finding that is not fixed fails the run there, every time, before any
# fuzzing, whatever the fuzzing would find or miss this time. Then each fuzzes for SECONDS.
# New inputs go to WORKDIR/corpus/NAME (the seeds in the repository are only read), findings
# to WORKDIR/artifacts, each fuzzer's output to WORKDIR/NAME.log. Environment:
#   FUZZ_JOBS   fuzzers run at once (default 1)
#   FUZZ_FRESH  1: start from an empty work corpus (CTest does)
#   FUZZ_ARGS   more libFuzzer options for every fuzzer (e.g. -runs=10000000)
#   FUZZ_NICE   niceness of the fuzzer processes (default 0)
set -euo pipefail

if [ $# -lt 3 ]; then
  echo "usage: $0 LIST SECONDS WORKDIR [NAME...]" >&2
  exit 2
fi
list=$1 seconds=$2 work=$3
shift 3
[ -f "$list" ] || { echo "$0: no fuzzer list $list (configure the sanitizer tree with clang)" >&2; exit 2; }
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "$0: SECONDS must be a whole number: $seconds" >&2; exit 2; }
jobs=${FUZZ_JOBS:-1}
mkdir -p "$work/artifacts"

# One fuzzer; its exit status is libFuzzer's (0: nothing found).
run_one() {
  local name=$1 binary=$2 seeds=$3 options=$4
  local corpus="$work/corpus/$name"
  [ "${FUZZ_FRESH:-0}" = 1 ] && rm -rf "$corpus"
  mkdir -p "$corpus"
  # shellcheck disable=SC2086 # the option lists are words
  nice -n "${FUZZ_NICE:-0}" "$binary" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$work/artifacts/$name-" $options ${FUZZ_ARGS:-} "$corpus" "$seeds" \
    >"$work/$name.log" 2>&1
}

# One summary line from a fuzzer's log: executions, coverage, features, corpus.
summary() {
  local name=$1 status=$2 log="$work/$1.log"
  local runs cov ft corp
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  ft=$(grep -o 'ft: [0-9]*' "$log" | tail -n1 | cut -d' ' -f2)
  corp=$(find "$work/corpus/$name" -type f | wc -l)
  printf '%-22s %-8s runs %-10s cov %-6s ft %-7s corpus %s\n' "$name" "$status" "${runs:-?}" \
    "${cov:-?}" "${ft:-?}" "$corp"
}

# The list, by name; the fuzzers run in list order, or in the order NAMEs are given.
declare -A binaries seed_dirs option_lists
order=()
while IFS=$'\t' read -r name binary seeds options; do
  [ -n "$name" ] || continue
  binaries[$name]=$binary seed_dirs[$name]=$seeds option_lists[$name]=$options
  order+=("$name")
done <"$list"
[ $# -eq 0 ] || order=("$@")

# Replays every input given once, each on its own (libFuzzer runs the files named as
# arguments and stops at the first that fails); the status is libFuzzer's.
replay() {
  local name=$1 binary=$2 seeds=$3 options=$4 inputs=()
  mapfile -t inputs < <(find "$seeds" -maxdepth 1 -type f | sort
                        find "$work/artifacts" -maxdepth 1 -type f -name "$name-*" | sort)
  [ ${#inputs[@]} -gt 0 ] || return 0
  # shellcheck disable=SC2086 # the option lists are words
  "$binary" -timeout=10 $options "${inputs[@]}" >"$work/$name.replay.log" 2>&1
}

for name in "${order[@]}"; do
  [ -n "${binaries[$name]:-}" ] || { echo "$0: no fuzzer $name in $list" >&2; exit 2; }
done
replay_failed=0
for name in "${order[@]}"; do
  if replay "$name" "${binaries[$name]}" "${seed_dirs[$name]}" "${option_lists[$name]}"; then
    echo "replay $name: $(grep -c '^Running: ' "$work/$name.replay.log" || true) known inputs, no finding"
  else
    echo "replay $name: FINDING, a known input fails (log $work/$name.replay.log)"
    tail -n 40 "$work/$name.replay.log" >&2
    replay_failed=1
  fi
done
[ $replay_failed -eq 0 ] || exit 1

names=() pids=()
number=0
for name in "${order[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 1; done
  number=$((number + 1))
  echo "fuzz $number of ${#order[@]}: $name for $seconds s"
  run_one "$name" "${binaries[$name]}" "${seed_dirs[$name]}" "${option_lists[$name]}" &
  names+=("$name") pids+=($!)
done
[ ${#names[@]} -gt 0 ] || { echo "$0: no fuzzer selected" >&2; exit 2; }

failed=0
for i in "${!names[@]}"; do
  if wait "${pids[$i]}"; then
    summary "${names[$i]}" ok
  else
    summary "${names[$i]}" FINDING
    failed=1
    tail -n 40 "$work/${names[$i]}.log" >&2
  fi
done
exit $failed
