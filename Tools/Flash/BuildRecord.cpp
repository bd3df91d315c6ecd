#include "Tools/Flash/BuildRecord.h"

#include <algorithm>

#include "Build/BuildRecord.h"

namespace flash {

std::vector<FoundBuildRecord> FindBuildRecords(std::span<const uint8_t> Bytes) {
  constexpr MCU_BUILD_RECORD kShape = McuBuildRecord(0);
  const std::span<const uint8_t> Signature(kShape.Signature);
  std::vector<FoundBuildRecord> Found;
  auto At = Bytes.begin();
  while ((At = std::search(At, Bytes.end(), Signature.begin(), Signature.end())) != Bytes.end()) {
    const size_t Offset = static_cast<size_t>(At - Bytes.begin());
    if (Bytes.size() - Offset >= sizeof(MCU_BUILD_RECORD)) {
      const uint8_t Value = Bytes[Offset + offsetof(MCU_BUILD_RECORD, ControlValue)];
      const uint8_t Check = Bytes[Offset + offsetof(MCU_BUILD_RECORD, ControlCheck)];
      if (Check == static_cast<uint8_t>(~Value)) {
        Found.push_back({Offset, Value});
      }
    }
    ++At;
  }
  return Found;
}

}  // namespace flash
