#!/bin/bash
# Boots the flash image on QEMU's q35 machine as the QEMU test does, with the stand-in's
# console on standard output. QEMU's parallel flash is writable, so a copy is booted and then
# compared with the image.
#
#   boot-flash.sh FLASH_IMAGE WORK_DIR [QEMU argument...]
#
# The extra arguments go to QEMU as they are (trace options, for example). Exit status: 0 when
# the stand-in reports every PEIM dispatched with EFI_SUCCESS and the flash is unchanged; 3 or
# 5 when the stand-in ended QEMU with a failure (3: a file skipped, a PEIM failed or left
# undispatched, a required PEIM missing, free space not erased, an exception, a module stopped
# by the watchdog; 5: no chipset or no volume); 1 for anything else (QEMU could not run, ended
# without the stand-in's verdict, ran longer than QEMU_SECONDS, or the flash file changed).
set -u
if [ $# -lt 2 ]; then
  echo "usage: $0 FLASH_IMAGE WORK_DIR [QEMU argument...]" >&2
  exit 1
fi
image=$1
work=$2
shift 2
mkdir -p "$work" || exit 1
cp "$image" "$work/flash.bin" || exit 1
# The control value the modules in the image carry, beside the one build/bin/mcufw checks.
"$(dirname "$0")/control-value.sh" "$image" "$(dirname "$image")/../bin/mcufw"

# The machine is the QEMU test's (q35-machine.args: one argument per line, '#' comments).
mapfile -t machine < <(grep -v '^#' "$(dirname "$0")/q35-machine.args")
# A comma in a -drive file name is written twice.
drive_file=${work//,/,,}/flash.bin
# The stand-in ends every run itself: its watchdog stops a module that does not return, its
# interrupt table any exception. QEMU_SECONDS bounds QEMU as well, should the stand-in itself
# be what hangs, so that make qemu never waits for anything outside it.
timeout --kill-after=5 "${QEMU_SECONDS:-60}" qemu-system-x86_64 "${machine[@]}" \
  -drive "if=pflash,format=raw,file=$drive_file" -debugcon stdio "$@" | tee "$work/console.log"
status=${PIPESTATUS[0]}

if ! cmp -s "$image" "$work/flash.bin"; then
  echo "boot-flash: the flash file changed during the boot ($work/flash.bin)" >&2
  exit 1
fi
# isa-debug-exit gives (value << 1) | 1, so the stand-in's success is QEMU's status 1, which is
# also what QEMU returns on its own errors: the console's last line tells them apart.
if [ "$status" -eq 1 ] && tail -n 1 "$work/console.log" | grep -q 'every one returned EFI_SUCCESS'; then
  exit 0
fi
case $status in
  3 | 5) exit "$status" ;;
  124 | 137)
    echo "boot-flash: QEMU did not end within ${QEMU_SECONDS:-60} s and was stopped" >&2
    exit 1
    ;;
esac
echo "boot-flash: QEMU ended with status $status without the stand-in's verdict" >&2
exit 1
