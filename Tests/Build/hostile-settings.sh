#!/usr/bin/env bash
# Usage: hostile-settings.sh SOURCE_DIR SCRATCH_DIR
# Make variables are data. A value that is not what its variable holds stops make as it reads
# the Makefile, with the reason, before any recipe: nothing runs, no tree is configured, and a
# value that tries to run a command (`;`, a backtick, `$(shell)`) runs nothing. A number
# reaches the trees in one spelling (decimal 010 is ten, 0x0A). A configure CMake refuses
# leaves no value in the cache for the next configure to take as done.
set -euo pipefail
src="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/canary"
cd "$src"
canary="$scratch/canary"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# ASSIGNMENT|WHAT THE REFUSAL SAYS
refused=(
  "MCU_CONTROL_VALUE=0x5A;touch $canary/semicolon;#|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=0x5A\`touch $canary/backtick\`|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=\$(shell touch $canary/make-shell)|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=1 2|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=0x100|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=256|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=-1|MCU_CONTROL_VALUE must be one byte"
  "MCU_CONTROL_VALUE=0x|MCU_CONTROL_VALUE must be one byte"
  "MCU_FV_BASE=0xFFFC0000;#|MCU_FV_BASE must be a multiple of 4 KiB"
  "MCU_FV_BASE=0xFFFC0800|MCU_FV_BASE must be a multiple of 4 KiB"
  "MCU_FV_BASE=0x100000000|MCU_FV_BASE must be a multiple of 4 KiB"
  "MCU_FV_SIZE=0|MCU_FV_SIZE must be a multiple of 4 KiB"
  "MCU_FLASH_SIZE=4097|MCU_FLASH_SIZE must be a multiple of 4 KiB"
  "MCU_FV_NAME_GUID=F592998E-6C1C-4227-B91E-1C4D93ADA26|MCU_FV_NAME_GUID must be a GUID"
  "MCU_FV_NAME_GUID=F592998E-6C1C-4227-B91E-1C4D93ADA261;touch $canary/guid|MCU_FV_NAME_GUID must be a GUID"
  "BUILD=$scratch/a b|BUILD must be one word"
  "BUILD=.|BUILD must be one word"
  "BUILD=/|BUILD must be one word"
  "JOBS=4;touch $canary/jobs|JOBS must be a whole number"
  "JOBS=0|JOBS must be a whole number"
  "FUZZ_SECONDS=0|FUZZ_SECONDS must be a whole number"
  "CMAKE_ARGS=-DMCU_CONTROL_VALUE=0x100|CMAKE_ARGS sets MCU_CONTROL_VALUE"
)
for case in "${refused[@]}"; do
  assignment=${case%%|*}
  reason=${case#*|}
  status=0
  out=$(make BUILD="$scratch/tree" "$assignment" configure 2>&1) || status=$?
  [ $status -ne 0 ] || fail "make '$assignment' configure succeeded"
  grep -qF -- "$reason" <<<"$out" || fail "make '$assignment': no '$reason' in: $out"
  # The same value from the environment.
  name=${assignment%%=*}
  if env BUILD="$scratch/tree" "$assignment" make configure >/dev/null 2>&1; then
    fail "$name from the environment was taken: '$assignment'"
  fi
done
[ -z "$(ls -A "$canary")" ] || fail "a value ran a command: $(ls "$canary")"
[ ! -e "$scratch/tree" ] || fail "a refused value configured a tree"

# Words handed on: quoted, so a command in them is an argument, not a command.
dry=$(make -n BUILD="$scratch/tree" "QEMU_ARGS=-d in_asm;touch $canary/qemu 'x'" qemu)
grep -qF -- "'-d' 'in_asm;touch' '$canary/qemu' ''\\''x'\\'''" <<<"$dry" ||
  fail "QEMU_ARGS are not handed on quoted word by word: $(grep boot-flash <<<"$dry")"

# One spelling: ASSIGNMENT|THE ARGUMENT EVERY TREE GETS
spelled=(
  "MCU_CONTROL_VALUE=010|-DMCU_CONTROL_VALUE=0x0A"
  "MCU_CONTROL_VALUE=90|-DMCU_CONTROL_VALUE=0x5A"
  "MCU_CONTROL_VALUE=0x5a|-DMCU_CONTROL_VALUE=0x5A"
  "MCU_CONTROL_VALUE=0|-DMCU_CONTROL_VALUE=0x00"
  "MCU_FV_BASE=4294705152|-DMCU_FV_BASE=0xFFFC0000"
  "MCU_FV_SIZE=065536|-DMCU_FV_SIZE=0x10000"
  "MCU_FV_NAME_GUID=f592998e-6c1c-4227-b91e-1c4d93ada261|-DMCU_FV_NAME_GUID=F592998E-6C1C-4227-B91E-1C4D93ADA261"
)
for case in "${spelled[@]}"; do
  assignment=${case%%|*}
  argument=${case#*|}
  dry=$(make -n BUILD="$scratch/tree" "$assignment" configure configure-asan configure-target matrix)
  count=$(grep -cF -- "'$argument'" <<<"$dry" || true)
  [ "$count" -eq 4 ] || fail "make '$assignment' hands '$argument' to $count of the 4 trees"
done

# A configure CMake refuses (0x100 given to CMake directly: make refuses it) fails every time
# and leaves the cache as it was, the first time none at all.
tree="$scratch/direct"
for attempt in 1 2; do
  if cmake/configure-tree.sh "$tree" -G Ninja -DMCU_CONTROL_VALUE=0x100 >"$scratch/direct.log" 2>&1; then
    fail "configure $attempt with 0x100 succeeded"
  fi
  [ ! -e "$tree/CMakeCache.txt" ] || fail "configure $attempt with 0x100 left a cache"
done
# Decimal 010 given to CMake by hand: the cache keeps what was written, every compile rule
# gets 0x0A.
cmake/configure-tree.sh "$tree" -G Ninja -DMCU_CONTROL_VALUE=010 >"$scratch/direct.log" 2>&1 ||
  { tail -20 "$scratch/direct.log"; fail "configure with 010 failed"; }
rules=$(grep -o -- '-DMCU_CONTROL_VALUE=[0-9A-Fa-fx]*' "$tree/build.ninja" | sort -u | tr '\n' ' ')
[ "$rules" = "-DMCU_CONTROL_VALUE=0x0A " ] || fail "010 reaches the compilers as: $rules"
for attempt in 1 2; do
  if cmake/configure-tree.sh "$tree" -G Ninja -DMCU_CONTROL_VALUE=0x100 >"$scratch/direct.log" 2>&1; then
    fail "configure $attempt of an existing tree with 0x100 succeeded"
  fi
  held=$(sed -n 's/^MCU_CONTROL_VALUE:STRING=//p' "$tree/CMakeCache.txt")
  [ "$held" = 010 ] || fail "configure $attempt with 0x100 left '$held' in the cache"
done

[ $failures -eq 0 ] || exit 1
rm -rf "$scratch"
echo "every hostile setting is refused before a recipe runs; numbers reach the trees as hex"
