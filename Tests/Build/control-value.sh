#!/usr/bin/env bash
# Usage: Tests/Build/control-value.sh BUILD_DIR JOBS
# A control value other than the default, set the documented way (`make MCU_CONTROL_VALUE=...`),
# end to end in trees of its own under BUILD_DIR: the host report checks the MCU registers
# against it, `mcufw --version` names it, `mcufw image` shows it in every form of both images, the QEMU flash boot passes,
# and the QEMU flash boot test (QemuFlashBoot.*) of that tree sees the modules write it on
# QEMU's SMBus. Run by `make test-long`; it builds the tool, the images and the QEMU test
# (about five minutes of compiler time).
set -euo pipefail
dir="$1"
jobs="$2"
value=0x5A
cd "$(dirname "$0")/../.."
build() { make --no-print-directory BUILD="$dir" MCU_CONTROL_VALUE=$value JOBS="$jobs" "$@"; }
fail() { echo "control value $value: $*"; exit 1; }

echo "control value $value: make boot in $dir"
report=$(build boot 2>&1) || { echo "$report" | tail -30; fail "make boot failed"; }
grep -qF "written with $value (the build's MCU control value)" <<<"$report" ||
  { echo "$report" | tail -30; fail "the host report does not check against it"; }

"$dir/bin/mcufw" --version | grep -qF "MCU control value $value" ||
  fail "mcufw --version does not name it: $("$dir/bin/mcufw" --version)"

echo "control value $value: make images, mcufw image of every form"
build images >"$dir/images.log" 2>&1 || { tail -30 "$dir/images.log"; fail "make images failed"; }
for file in McuCmosGuardPei.efi McuCmosGuardPei.te McuCmosGuardPei.ffs McuSetupPei.efi \
            McuSetupPei.te McuSetupPei.ffs McuPei.fv; do
  shown=$("$dir/bin/mcufw" image "$dir/images/$file" | grep -c "control value $value (build record" || true)
  [ "$file" = McuPei.fv ] && want=2 || want=1
  [ "$shown" -eq "$want" ] || fail "mcufw image $file shows it $shown times, not $want"
done

echo "control value $value: make qemu, then the QEMU test of this tree"
build qemu >"$dir/qemu.log" 2>&1 || { tail -30 "$dir/qemu.log"; fail "make qemu failed"; }
cmake --build "$dir" --target QemuFlashBootTest -j "$jobs" >"$dir/qemu-test-build.log" 2>&1 ||
  { tail -30 "$dir/qemu-test-build.log"; fail "the QEMU test does not build"; }
"$dir/bin/QemuFlashBootTest" --gtest_filter='QemuFlashBoot.*' --gtest_brief=1 >"$dir/qemu-test.log" 2>&1 ||
  { tail -40 "$dir/qemu-test.log"; fail "the QEMU test fails"; }
echo "control value $value: host report, every image form and QEMU's bus agree"
