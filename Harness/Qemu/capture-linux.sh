#!/bin/bash
# Boots Debian's Linux kernel on QEMU's q35 machine, with the I2C devices of the flash boot
# (boot-flash.sh), prepares the chipset from a small initramfs as the flash boot's stand-in
# prepares it, runs `mcufw capture` there and writes the board file it prints on the serial
# console to OUTPUT (docs/capture.md).
#
#   capture-linux.sh CAPTURE_PROGRAM WORK_DIR OUTPUT [QEMU argument...]
#
# CAPTURE_PROGRAM is the static capture (build/bin/mcufw-capture-static). The kernel is the
# newest /boot/vmlinuz-* whose modules hold i2c-i801 (package linux-image-amd64), the shell
# Debian's static busybox (busybox-static), kexec from kexec-tools. Extra arguments go to QEMU as they are (trace
# options, for example). Exit status: 0 with the board file written; 4 when the kernel, its
# modules or the static busybox are not installed; 1 for anything else.
set -u
if [ $# -lt 3 ]; then
  echo "usage: $0 CAPTURE_PROGRAM WORK_DIR OUTPUT [QEMU argument...]" >&2
  exit 1
fi
capture=$1
work=$2
output=$3
shift 3

missing() {
  echo "capture-linux: $1 (make prereqs installs linux-image-amd64 and busybox-static)" >&2
  exit 4
}

kernel=
release=
for candidate in $(ls -v /boot/vmlinuz-* 2>/dev/null | sort -rV); do
  version=${candidate#/boot/vmlinuz-}
  if [ -r "$candidate" ] &&
     ls /lib/modules/"$version"/kernel/drivers/i2c/busses/i2c-i801.ko* >/dev/null 2>&1; then
    kernel=$candidate
    release=$version
    break
  fi
done
[ -n "$kernel" ] || missing "no readable /boot/vmlinuz-* with the i2c-i801 module"
busybox=/bin/busybox
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null | grep -q 'install ok installed' ||
  missing "busybox-static is not installed"
[ -x "$capture" ] || { echo "capture-linux: $capture is not a program" >&2; exit 1; }

command -v kexec >/dev/null || missing "kexec is not installed (package kexec-tools)"
kexec=$(command -v kexec)

rm -rf "$work"
# Two initramfs: the outer one prepares the chipset and starts the kernel again with kexec;
# the inner one, which the outer one holds, is the system that is captured.
inner=$work/inner
outer=$work/outer
for tree in "$inner" "$outer"; do
  mkdir -p "$tree"/bin "$tree"/proc "$tree"/sys "$tree"/dev "$tree"/tmp || exit 1
  cp "$busybox" "$tree"/bin/busybox || exit 1
done
mkdir -p "$inner"/modules "$outer"/sbin || exit 1
strip -o "$inner"/bin/mcufw "$capture" || exit 1

# A module file as the kernel ships it: plain, or compressed with xz or zstd.
add_module() {
  local base=/lib/modules/$release/kernel/$1 name
  name=$inner/modules/$(basename "$1").ko
  if [ -f "$base.ko" ]; then
    cp "$base.ko" "$name"
  elif [ -f "$base.ko.xz" ]; then
    xz -dc "$base.ko.xz" >"$name"
  elif [ -f "$base.ko.zst" ]; then
    zstd -qdc "$base.ko.zst" >"$name"
  else
    return 1
  fi
}
# In load order: i2c-i801 needs i2c-smbus. nvram is the standard CMOS bank's device.
for module in drivers/i2c/i2c-smbus drivers/i2c/busses/i2c-i801 drivers/i2c/i2c-dev \
              drivers/char/nvram; do
  add_module "$module" || missing "the kernel $release has no module $module"
done

# The outer system: kexec with the libraries it links, and the kernel.
cp "$kexec" "$outer"/sbin/kexec || exit 1
for library in $(ldd "$kexec" | grep -o '/[^ ]*'); do
  mkdir -p "$outer$(dirname "$library")" && cp -L "$library" "$outer$library" || exit 1
done
cp "$kernel" "$outer"/vmlinuz || exit 1

# The chipset is set up as the flash boot's stand-in does (Harness/Qemu/Ich9.cpp), through the
# kernel's PCI configuration files, since the machine's BIOS assigned other bases. The outer
# system moves the SMBus base: a running kernel keeps the base it found when it enumerated the
# bus (and gives the function a base of its own if it is found again), so the kernel is started
# again with kexec, which leaves the chipset as it is, and the inner kernel finds the
# controller where the stand-in puts it, as a kernel finds what firmware left. The inner system
# moves the ACPI block just before the capture, so that its kernel starts on the block the
# BIOS described. The capture itself writes nothing.
cat >"$work"/init <<'EOF'
#!/bin/busybox sh
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
lpc=/sys/bus/pci/devices/0000:00:1f.0/config
smbus=/sys/bus/pci/devices/0000:00:1f.3/config
byte() { hexdump -s "$2" -n 1 -e '1/1 "%u"' "$1"; }
# Bytes to a configuration file at an offset aligned to their count, as one write (one
# configuration cycle of that width): one printf, so that dd reads them in one piece.
write() {
  file=$1 offset=$2
  shift 2
  bytes=
  for value; do bytes="$bytes\\$(printf %03o "$value")"; done
  printf "$bytes" | dd of="$file" bs=$# seek=$((offset / $#)) count=1 conv=notrunc 2>/dev/null
}
# isa-debug-exit: QEMU ends with status (value << 1) | 1.
finish() {
  printf "\\$(printf %03o "$1")" | dd of=/dev/port bs=1 seek=244 count=1 2>/dev/null
  poweroff -f
}
if [ -f /vmlinuz ]; then
  # SMBus 00:1F.3: I/O decode off, base register := 0xEFA1, I/O decode on, HOSTC bit 0.
  command=$(byte $smbus 4)
  write $smbus 4 $(( command & 0xFE ))
  write $smbus 32 0xA1 0xEF 0x00 0x00
  write $smbus 4 $(( command | 0x01 ))
  write $smbus 64 $(( $(byte $smbus 64) | 0x01 ))
  kexec -l /vmlinuz --initrd=/inner.gz --command-line="$(cat /proc/cmdline)" && kexec -e
  echo "capture-linux: kexec failed"
  finish 2
fi
# LPC 00:1F.0: PMBASE := 0x1801, then ACPI_CNTL bit 7.
write $lpc 64 0x01 0x18 0x00 0x00
write $lpc 68 $(( $(byte $lpc 68) | 0x80 ))
for module in i2c-smbus i2c-i801 i2c-dev nvram; do
  insmod /modules/$module.ko || echo "capture-linux: insmod $module failed"
done
mcufw capture --output /tmp/board.json 2>/tmp/report.txt
status=$?
echo "=== capture report ==="
cat /tmp/report.txt
echo "=== board file, capture status $status ==="
cat /tmp/board.json
echo "=== end of board file ==="
finish 0
EOF
chmod +x "$work"/init && cp "$work"/init "$inner"/init && cp "$work"/init "$outer"/init || exit 1
pack() { (cd "$1" && find . | "$busybox" cpio -o -H newc 2>/dev/null) | gzip -1 >"$2"; }
pack "$inner" "$outer"/inner.gz && pack "$outer" "$work"/initramfs.gz || exit 1

# The flash boot's machine (q35-machine.args: the MCU stand-in at 0x5D and the SPD page selects
# at 0x36 and 0x37, q35's own SPD EEPROMs at 0x50..0x57, the same clock and watchdog), with the
# memory a Debian kernel needs (the later -m wins). The kernel's messages stay off the console
# (loglevel=1) so that the board file comes through as the capture printed it.
mapfile -t machine < <(grep -v '^#' "$(dirname "$0")/q35-machine.args")
timeout 120 qemu-system-x86_64 "${machine[@]}" -m 512 \
  -kernel "$kernel" -initrd "$work"/initramfs.gz -append "console=ttyS0 loglevel=1 panic=-1" \
  -serial "file:$work/console.log" "$@"
status=$?
tr -d '\r' <"$work"/console.log >"$work"/console.txt
sed -n '/^=== capture report ===$/,/^=== board file/p' "$work"/console.txt | sed '1d;$d'
if [ "$status" -ne 1 ] || ! grep -q '^=== board file, capture status 0 ===$' "$work"/console.txt; then
  echo "capture-linux: QEMU ended with status $status without a capture (console: $work/console.txt)" >&2
  exit 1
fi
mkdir -p "$(dirname "$output")" || exit 1
sed -n '/^=== board file, capture status 0 ===$/,/^=== end of board file ===$/p' \
  "$work"/console.txt | sed '1d;$d' >"$output" || exit 1
echo "capture-linux: board file $output"
