// CMOS dumps as a bench or a field engineer brings them: the 128 bytes of the extended bank,
// the 256 bytes of the whole RAM (what `mcufw boot --cmos` saves), what Linux gives of a running
// board (the rtc-cmos driver's nvmem file and /dev/nvram, both from address 14, past the clock
// registers), or any of them as a hex text dump.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Tools/Mcufw/Progress/ProgressArea.h"

namespace mcufw {

// The layouts a dump's size stands for: which CMOS address its first byte is, and whether the
// extended bank (0x80..0xFF, where the boot-progress area lies) is in it.
struct CmosDumpLayout {
  size_t Size;
  unsigned FirstAddress;
  const char *Name;
};
// The extended bank (128 bytes), the whole RAM (256), /sys/bus/nvmem/devices/cmos_nvram0/nvmem
// (242: addresses 14..255) and /dev/nvram (114: addresses 14..127, the standard bank only).
extern const CmosDumpLayout kCmosDumpLayouts[4];

struct CmosDump {
  CmosImage Bytes{};  // CMOS address order; what the dump does not hold is 0
  size_t Size = 0;    // bytes the dump holds
  bool Text = false;
  const char *Layout = "";   // kCmosDumpLayouts' name
  bool ExtendedBank = true;  // false: the boot-progress area is not in the dump
};

enum class CmosDumpFormat { Auto, Binary, Hex, Board };

// Auto takes a file for hex text when every byte is printable ASCII or white space (a binary
// CMOS image practically always holds a zero byte), for binary otherwise (Board is the command's
// to read: a board file's CMOS). Hex text: per line, an
// optional address ("0080:" or hexdump -C's "00000080"), then bytes of two hex digits; from '#'
// and from '|' (hexdump -C's character column) to the end of the line is ignored. Throws
// std::runtime_error naming the file (and the line) for anything else, or for a size that is
// none of kCmosDumpLayouts.
CmosDump ReadCmosDump(const std::string &File, CmosDumpFormat Format);
// The same for bytes read already (Raw, of at most kMaxCmosDumpFileBytes).
constexpr uint64_t kMaxCmosDumpFileBytes = 64u << 10;
CmosDump ParseCmosDump(const std::string &File, const std::vector<uint8_t> &Raw,
                       CmosDumpFormat Format);

}  // namespace mcufw
