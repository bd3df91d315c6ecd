#!/bin/bash
# Boots our modules from a platform's own flash image on QEMU's q35 machine (make qemu
# IMAGE=FILE): the volumes of FILE that hold them placed byte for byte at their flash addresses,
# the stand-in in the top 64 KiB, the live "Setup" of FILE's variable store handed to the
# stand-in's variable PPI; then the verdict from QEMU's own records, beside a boot of the built
# flash image with the same "Setup" (docs/qemu-run.md).
#
#   boot-image.sh PROGRAM FILE WORK_DIR [--base ADDRESS]
#
# PROGRAM is the host tree's mcu-qemu-image. Exit status: 0 when every module of ours in FILE
# ran from FILE's bytes and did what the built images do; 3 when the boot ran and did not; 1
# when FILE cannot be booted here (the reason is printed) or QEMU could not run.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 PROGRAM FILE WORK_DIR [--base ADDRESS]" >&2
  exit 1
fi
program=$1
image=$2
work=$3
shift 3
if [ ! -f "$image" ]; then
  echo "boot-image: $image: no such file" >&2
  exit 1
fi
mkdir -p "$work" || exit 1
# The control value our modules in FILE carry, beside the one build/bin/mcufw checks.
"$(dirname "$0")/control-value.sh" "$image" "$(dirname "$program")/mcufw"
# The file name is one argument, after --: it is never read as an option or a shell word.
exec "$program" --work "$work" --timeout "${QEMU_SECONDS:-60}" "$@" -- "$image"
