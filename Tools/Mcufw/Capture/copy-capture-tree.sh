#!/bin/sh
# Copies the files `mcufw capture` reads from this running Linux system into DEST/sys and
# DEST/dev, so that `mcufw capture --root DEST` on another machine writes the board file this
# board gives (docs/capture.md, "On a real board"). POSIX sh and the tools of busybox, so that it
# runs on a bring-up image.
#
#   copy-capture-tree.sh [--from ROOT] [--smbus ADDR,...] DEST
#
# It only reads the board: files with cat, links with readlink, and the SMBus (when i2cget of
# i2c-tools is there) with the same reads the capture makes: a byte-data read of MCU registers
# 0x0F, 0x10 and 0x20 and of byte 0 of each SPD EEPROM, a receive byte at the page-select
# addresses, nothing at an address a kernel driver holds. An SMBus device becomes a 256-byte
# file of DEST/dev/i2c-N named by its address (0x5D), the form the capture replays; the
# registers not read hold 0xFF. --from reads a copied tree instead of /, as the capture's
# --root does (a copy of a copy gives the same tree). Run it as root for the whole
# configuration spaces and the SMBus. Exit status 0 with the tree written (what could not be
# read is listed on standard error), 1 when DEST exists and is not empty, 2 for a usage error.
set -u
from=""
smbus="0x5D,0x36,0x37,0x50,0x51,0x52,0x53,0x54,0x55,0x56,0x57"
while [ $# -gt 1 ]; do
  case $1 in
    --from) from=${2%/}; shift 2 ;;
    --smbus) smbus=$2; shift 2 ;;
    *) break ;;
  esac
done
if [ $# -ne 1 ] || [ -z "$1" ]; then
  echo "usage: $0 [--from ROOT] [--smbus ADDR,...] DEST" >&2
  exit 2
fi
dest=${1%/}
if [ -e "$dest" ] && [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
  echo "$0: $dest exists and is not empty: give a new directory" >&2
  exit 1
fi
mkdir -p "$dest" || exit 1

unread() { echo "not read: $1" >&2; }

# copy PATH: the file at ROOT/PATH to DEST/PATH, when it can be read.
copy() {
  [ -e "$from/$1" ] || return 0
  mkdir -p "$dest/$(dirname "$1")" || return 0
  cat "$from/$1" >"$dest/$1" 2>/dev/null || { rm -f "$dest/$1"; unread "$from/$1"; }
}

# link PATH: a symbolic link (a sysfs "driver" link) copied as the name it points at, which is
# all the capture reads of it.
link() {
  [ -L "$from/$1" ] || return 0
  mkdir -p "$dest/$(dirname "$1")" && ln -s "$(readlink "$from/$1")" "$dest/$1"
}

for function in "$from"/sys/bus/pci/devices/*; do
  [ -e "$function" ] || continue
  name=sys/bus/pci/devices/${function##*/}
  for file in config resource vendor device class; do
    copy "$name/$file"
  done
  link "$name/driver"
  for adapter in "$function"/i2c-*; do
    [ -d "$adapter" ] && mkdir -p "$dest/$name/${adapter##*/}"
  done
done
for client in "$from"/sys/bus/i2c/devices/*; do
  [ -e "$client" ] || continue
  name=sys/bus/i2c/devices/${client##*/}
  link "$name/driver"
  copy "$name/eeprom"
done
for file in sys/firmware/acpi/tables/FACP sys/bus/nvmem/devices/cmos_nvram0/nvmem dev/nvram \
  sys/class/rtc/rtc0/date sys/class/rtc/rtc0/time sys/class/dmi/id/product_name \
  sys/firmware/efi/efivars/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9; do
  copy "$file"
done

# The SMBus: every adapter a PCI function made, as the capture finds it.
for adapter in "$dest"/sys/bus/pci/devices/*/i2c-*; do
  [ -d "$adapter" ] || continue
  bus=${adapter##*/i2c-}
  out=$dest/dev/i2c-$bus
  if [ -d "$from/dev/i2c-$bus" ]; then
    # A copied tree: its register files as they are.
    mkdir -p "$out" && cp "$from/dev/i2c-$bus"/* "$out"/ 2>/dev/null
    continue
  fi
  if ! command -v i2cget >/dev/null 2>&1; then
    unread "$from/dev/i2c-$bus: no i2cget (i2c-tools) to read it with"
    continue
  fi
  mkdir -p "$out" || continue
  for address in $(echo "$smbus" | tr ',' ' '); do
    client=$(printf '%s/sys/bus/i2c/devices/%s-%04x' "$from" "$bus" "$((address))")
    [ -L "$client/driver" ] && continue
    case $((address)) in
      93) registers="15 16 32" ;;         # the MCU, 0x5D: 0x0F, 0x10, 0x20
      54 | 55) registers="receive" ;;     # the EE1004 page selects: a receive byte
      *) registers="0" ;;
    esac
    bytes=""
    answered=no
    for register in $registers; do
      if [ "$register" = receive ]; then
        value=$(i2cget -y "$bus" "$address" 2>/dev/null) && register=0
      else
        value=$(i2cget -y "$bus" "$address" "$register" b 2>/dev/null)
      fi
      [ -n "${value:-}" ] || continue
      answered=yes
      bytes="$bytes $register=$((value))"
    done
    [ $answered = yes ] || continue
    # 256 bytes, 0xFF where nothing was read, the bytes read at their registers.
    file=$out/$(printf '0x%02X' "$((address))")
    index=0
    while [ $index -lt 256 ]; do
      byte=255
      for pair in $bytes; do
        [ "${pair%=*}" -eq $index ] && byte=${pair#*=}
      done
      printf "\\$(printf '%03o' "$byte")"
      index=$((index + 1))
    done >"$file"
  done
done
echo "copied into $dest: run mcufw capture --root $dest there" >&2
exit 0
