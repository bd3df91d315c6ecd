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
# undispatched; 5: no chipset or no volume); 1 for anything else (QEMU could not run, ended
# without the stand-in's verdict, or the flash file changed).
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

# A comma in a -drive file name is written twice.
drive_file=${work//,/,,}/flash.bin
qemu-system-x86_64 -machine q35 -accel tcg -m 64 -display none -nodefaults -no-reboot \
  -rtc base=2026-01-01T12:00:00,clock=vm \
  -drive "if=pflash,format=raw,file=$drive_file" \
  -debugcon stdio -device isa-debug-exit,iobase=0xf4,iosize=0x04 \
  -device i2c-ddc,bus=i2c,address=0x5d -device i2c-ddc,bus=i2c,address=0x36 \
  -device i2c-ddc,bus=i2c,address=0x37 "$@" | tee "$work/console.log"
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
esac
echo "boot-flash: QEMU ended with status $status without the stand-in's verdict" >&2
exit 1
