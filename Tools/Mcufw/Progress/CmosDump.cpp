#include "Tools/Mcufw/Progress/CmosDump.h"

#include <algorithm>
#include <optional>
#include <sstream>
#include <stdexcept>

#include <fmt/format.h>

#include "Tools/Cli/FileArguments.h"

namespace mcufw {
namespace {

constexpr size_t kCmosBytes = 256;

bool LooksLikeText(const std::vector<uint8_t> &Bytes) {
  return std::all_of(Bytes.begin(), Bytes.end(), [](uint8_t B) {
    return (B >= 0x20 && B < 0x7F) || B == '\n' || B == '\r' || B == '\t';
  });
}

std::optional<uint64_t> HexNumber(std::string_view Text) {
  if (Text.empty() || Text.size() > 8) {
    return std::nullopt;
  }
  uint64_t Value = 0;
  for (char C : Text) {
    const int Digit = C >= '0' && C <= '9'   ? C - '0'
                      : C >= 'a' && C <= 'f' ? C - 'a' + 10
                      : C >= 'A' && C <= 'F' ? C - 'A' + 10
                                             : -1;
    if (Digit < 0) {
      return std::nullopt;
    }
    Value = Value << 4 | static_cast<uint64_t>(Digit);
  }
  return Value;
}

std::vector<uint8_t> ParseHexDump(const std::string &File, const std::vector<uint8_t> &Raw) {
  std::istringstream In(std::string(Raw.begin(), Raw.end()));
  std::vector<uint8_t> Bytes;
  std::optional<uint64_t> FirstAddress;
  std::vector<uint8_t> LastLine;  // the bytes of the line before, for hexdump's "*"
  bool Repeat = false;
  size_t LineNumber = 0;
  for (std::string Line; std::getline(In, Line);) {
    LineNumber++;
    Line = Line.substr(0, std::min(Line.find('#'), Line.find('|')));
    std::istringstream Words(Line);
    std::string Word;
    bool First = true;
    const size_t LineStart = Bytes.size();
    while (Words >> Word) {
      auto Fail = [&](const std::string &Why) {
        return std::runtime_error(
            fmt::format("{}: line {}: '{}': {}", File, LineNumber, Word, Why));
      };
      const bool Labelled = Word.back() == ':';
      if (First && Word == "*") {
        // hexdump: the line before repeats up to the address of the next line.
        if (LastLine.empty() || !FirstAddress) {
          throw Fail("a repeat needs an addressed line before it");
        }
        Repeat = true;
        First = false;
        continue;
      }
      if (First && (Labelled || Word.size() > 2)) {
        // The line's address: it must continue the dump, so that no line is lost unnoticed.
        const auto Address = HexNumber(Labelled ? std::string_view(Word).substr(0, Word.size() - 1)
                                                : std::string_view(Word));
        if (!Address) {
          throw Fail("not an address");
        }
        if (!FirstAddress) {
          FirstAddress = *Address - Bytes.size();
        }
        while (Repeat && Bytes.size() + LastLine.size() <= *Address - *FirstAddress &&
               Bytes.size() + LastLine.size() <= kCmosBytes) {
          Bytes.insert(Bytes.end(), LastLine.begin(), LastLine.end());
        }
        Repeat = false;
        if (*Address != *FirstAddress + Bytes.size()) {
          throw Fail(fmt::format("address does not follow the {} bytes before it", Bytes.size()));
        }
      } else {
        const auto Byte = HexNumber(Word);
        if (Word.size() != 2 || !Byte) {
          throw Fail("not a byte of two hexadecimal digits");
        }
        if (Bytes.size() == kCmosBytes) {
          throw Fail("more than 256 bytes");
        }
        Bytes.push_back(static_cast<uint8_t>(*Byte));
      }
      First = false;
    }
    if (Repeat && Word != "*") {
      throw std::runtime_error(fmt::format(
          "{}: line {}: a repeat (\"*\") must be followed by an address", File, LineNumber));
    }
    if (Bytes.size() > LineStart) {
      LastLine.assign(Bytes.begin() + static_cast<ptrdiff_t>(LineStart), Bytes.end());
    }
  }
  if (Repeat) {
    throw std::runtime_error(fmt::format("{}: the dump ends in a repeat (\"*\")", File));
  }
  return Bytes;
}

}  // namespace

// Linux leaves out the 14 clock and status registers: the rtc-cmos driver's nvmem file is the
// rest of both banks, /dev/nvram (the nvram driver) the rest of the standard bank alone.
const CmosDumpLayout kCmosDumpLayouts[4] = {
    {128, 0x80, "extended bank"},
    {256, 0x00, "whole CMOS"},
    {242, 0x0E, "Linux rtc-cmos nvmem, addresses 14..255"},
    {114, 0x0E, "Linux /dev/nvram, addresses 14..127"},
};

CmosDump ParseCmosDump(const std::string &File, const std::vector<uint8_t> &Raw,
                       CmosDumpFormat Format) {
  if (Raw.size() > kMaxCmosDumpFileBytes) {
    throw std::runtime_error(
        fmt::format("{}: larger than a CMOS dump ({} bytes at most)", File, kMaxCmosDumpFileBytes));
  }
  CmosDump Dump;
  Dump.Text =
      Format == CmosDumpFormat::Hex || (Format == CmosDumpFormat::Auto && LooksLikeText(Raw));
  const std::vector<uint8_t> Bytes = Dump.Text ? ParseHexDump(File, Raw) : Raw;
  const CmosDumpLayout *Layout = nullptr;
  for (const CmosDumpLayout &Each : kCmosDumpLayouts) {
    Layout = Each.Size == Bytes.size() ? &Each : Layout;
  }
  if (Layout == nullptr) {
    throw std::runtime_error(
        fmt::format("{}: {} bytes{}; a CMOS dump is the extended bank (128 bytes), the whole RAM "
                    "(256), Linux's rtc-cmos nvmem file (242) or /dev/nvram (114)",
                    File, Bytes.size(), Dump.Text ? " of hex text" : ""));
  }
  Dump.Size = Bytes.size();
  Dump.Layout = Layout->Name;
  Dump.ExtendedBank = Layout->FirstAddress + Layout->Size == kCmosBytes;
  std::copy(Bytes.begin(), Bytes.end(), Dump.Bytes.begin() + Layout->FirstAddress);
  return Dump;
}

CmosDump ReadCmosDump(const std::string &File, CmosDumpFormat Format) {
  return ParseCmosDump(File, cli::ReadInputFile(File, kMaxCmosDumpFileBytes, "CMOS dump"), Format);
}

}  // namespace mcufw
