#!/bin/bash
# Names the MCU control value the module images in a flash image carry (their build records,
# Include/Build/BuildRecord.h: "MCUB", the value, its complement) and warns when it is not the
# one MCUFW checks the clear-CMOS verdict against: images built with another MCU_CONTROL_VALUE
# than the tool would be booted and judged by two different values.
#
#   control-value.sh FLASH_IMAGE [MCUFW]
#
# Prints on standard error; exit status 0 whatever it finds (it informs, the boot decides).
set -u
image=$1
mcufw=${2:-}
values=()
while IFS=: read -r offset _; do
  read -r value check < <(od -An -tu1 -j $((offset + 4)) -N2 "$image")
  if [ -n "${check:-}" ] && [ $((value + check)) -eq 255 ]; then
    values+=("$(printf '0x%02X' "$value")")
  fi
done < <(LC_ALL=C grep -obUa MCUB "$image")
mapfile -t distinct < <(printf '%s\n' "${values[@]}" | sort -u | grep .)
if [ ${#distinct[@]} -eq 0 ]; then
  echo "control value: no build record in $image" >&2
  exit 0
fi
tool=""
if [ -n "$mcufw" ] && [ -x "$mcufw" ]; then
  tool=$("$mcufw" --version | sed -n 's/.*built with MCU control value \(0x[0-9A-F]*\).*/\1/p')
fi
echo "control value: the images in $image carry ${distinct[*]}${tool:+; $mcufw checks $tool}" >&2
if [ -n "$tool" ] && { [ ${#distinct[@]} -ne 1 ] || [ "${distinct[0]}" != "$tool" ]; }; then
  echo "control value: WARNING: the images and $mcufw differ; build both with one" \
       "MCU_CONTROL_VALUE (make MCU_CONTROL_VALUE=... boot images)" >&2
fi
exit 0
