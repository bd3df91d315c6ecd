#!/usr/bin/env bash
# Usage: settings-reach-trees.sh SOURCE_DIR SCRATCH_DIR
# A build setting given to make reaches every tree, and an existing tree that holds another
# value is configured again, never reused: the host tree and the image tree are configured
# through the Makefile (BUILD=SCRATCH_DIR) with the default, then with MCU_CONTROL_VALUE=0x5A,
# then once more with 0x5A (nothing to do). The sanitizer tree, the matrix and the QEMU run
# are checked in make's dry run: each is handed the same settings.
set -euo pipefail
src="$1"
scratch="$2"
rm -rf "$scratch"
cd "$src"

expect() {  # expect TREE VALUE: the control value in the tree's cache and in all its build rules
  local cached rules
  cached=$(sed -n 's/^MCU_CONTROL_VALUE:STRING=//p' "$1/CMakeCache.txt")
  rules=$(grep -o -- '-DMCU_CONTROL_VALUE=[0-9A-Fa-fx]*' "$1/build.ninja" | sort -u | tr '\n' ' ')
  if [ "$cached" != "$2" ] || [ "$rules" != "-DMCU_CONTROL_VALUE=$2 " ]; then
    echo "$1: expected MCU_CONTROL_VALUE $2; the cache holds '$cached', the build rules: $rules"
    exit 1
  fi
}

make -s BUILD="$scratch" configure configure-target >"$scratch.log" 2>&1 ||
  { tail -20 "$scratch.log"; exit 1; }
expect "$scratch" 0xA5
expect "$scratch/target" 0xA5

out=$(make -s BUILD="$scratch" MCU_CONTROL_VALUE=0x5A configure configure-target 2>&1)
echo "$out"
for tree in "$scratch" "$scratch/target"; do
  grep -q "^configuring $tree again:" <<<"$out" || { echo "$tree was not configured again"; exit 1; }
  expect "$tree" 0x5A
done

out=$(make -s BUILD="$scratch" MCU_CONTROL_VALUE=0x5A configure configure-target 2>&1)
if grep -q "again" <<<"$out"; then
  echo "a tree that holds the value was configured again: $out"
  exit 1
fi

dry=$(make -n BUILD="$scratch" MCU_CONTROL_VALUE=0x5A configure-asan matrix qemu)
for step in "configure-tree.sh '$scratch'/asan" "build-matrix.sh '$scratch'/matrix"; do
  line=$(grep -F -- "$step" <<<"$dry" || true)
  if ! grep -q -- "-DMCU_CONTROL_VALUE=0x5A" <<<"$line"; then
    echo "make does not hand the setting to: $step"
    echo "$dry"
    exit 1
  fi
done
rm -rf "$scratch" "$scratch.log"
echo "every tree is configured with the requested MCU_CONTROL_VALUE"
