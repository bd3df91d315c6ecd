#!/usr/bin/env bash
# Usage: replay-first.sh RUN_FUZZERS SCRATCH_DIR
# run-fuzzers.sh replays every known finding before it fuzzes: a seed of the repository that
# still fails, or a finding an earlier run left in the work directory, fails the run every
# time, and no fuzzer starts. A stand-in for libFuzzer plays the fuzzer: it fails on an input
# holding FAULT, as libFuzzer does on a crash, and notes when it is asked to fuzz.
set -euo pipefail
run_fuzzers="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/seeds"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cat >"$scratch/fake-fuzzer" <<'FUZZER'
#!/usr/bin/env bash
for argument in "$@"; do
  case $argument in
    -max_total_time=*) echo fuzzing >>"$(dirname "$0")/fuzzed"
                       echo "#2 DONE cov: 1 ft: 1 corp: 1"; echo "stat::number_of_executed_units: 2" ;;
    -*) ;;
    *) if [ -f "$argument" ]; then
         echo "Running: $argument"
         if grep -q FAULT "$argument"; then echo "==1==ERROR: deadly signal"; exit 1; fi
       fi ;;
  esac
done
FUZZER
chmod +x "$scratch/fake-fuzzer"
printf 'fake_fuzz\t%s\t%s\t\n' "$scratch/fake-fuzzer" "$scratch/seeds" >"$scratch/fuzzers.txt"
echo seed >"$scratch/seeds/a"
work="$scratch/work"

run() {  # run EXPECTED_STATUS WHAT: one run of 1 s, its output in $out
  local status=0
  rm -f "$scratch/fuzzed"
  out=$("$run_fuzzers" "$scratch/fuzzers.txt" 1 "$work" 2>&1) || status=$?
  [ "$status" -eq "$1" ] || fail "$2: exit status $status, not $1: $out"
}

run 0 "nothing known fails"
grep -q "^replay fake_fuzz: 1 known inputs, no finding" <<<"$out" || fail "no replay line: $out"
[ -f "$scratch/fuzzed" ] || fail "the fuzzer did not fuzz after a clean replay"

# A finding an earlier run kept in WORKDIR/artifacts.
mkdir -p "$work/artifacts"
echo FAULT >"$work/artifacts/fake_fuzz-crash-1234"
for attempt in 1 2; do
  run 1 "an earlier finding, run $attempt"
  grep -q "^replay fake_fuzz: FINDING" <<<"$out" || fail "run $attempt names no finding: $out"
  [ ! -f "$scratch/fuzzed" ] || fail "run $attempt fuzzed although a known finding fails"
done
rm "$work/artifacts/fake_fuzz-crash-1234"

# A regression seed whose fault came back.
echo FAULT >"$scratch/seeds/regression-back"
run 1 "a failing regression seed"
[ ! -f "$scratch/fuzzed" ] || fail "fuzzed although a regression seed fails"

[ $failures -eq 0 ] || exit 1
rm -rf "$scratch"
echo "known findings replay before any fuzzing and fail every run until fixed"
