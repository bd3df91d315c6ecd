// CMOS dumps as a bench or a field engineer brings them: the 128 bytes of the extended bank,
// the 256 bytes of the whole RAM (what `mcufw boot --cmos` saves), or either as a hex text dump.
#pragma once

#include <string>

#include "Tools/Mcufw/ProgressArea.h"

namespace mcufw {

struct CmosDump {
  CmosImage Bytes{};  // CMOS address order; a bank-only dump leaves the standard bank 0
  size_t Size = 0;    // 128 or 256 bytes in the file
  bool Text = false;
};

enum class CmosDumpFormat { Auto, Binary, Hex };

// Auto takes a file for hex text when every byte is printable ASCII or white space (a binary
// CMOS image practically always holds a zero byte), for binary otherwise. Hex text: per line, an
// optional address ("0080:" or hexdump -C's "00000080"), then bytes of two hex digits; from '#'
// and from '|' (hexdump -C's character column) to the end of the line is ignored. Throws
// std::runtime_error naming the file (and the line) for anything else, or for a size other
// than 128 and 256 bytes.
CmosDump ReadCmosDump(const std::string &File, CmosDumpFormat Format);

}  // namespace mcufw
