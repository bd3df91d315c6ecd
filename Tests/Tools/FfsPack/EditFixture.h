// What the edit tests share: the fixture's TE image, FFS files as the inputs of an edit, and the
// volume header's checksum set again after a test changes a field.
#pragma once

#include <fmt/format.h>

#include <initializer_list>
#include <vector>

#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tools/FfsPack/VolumeEdit.h"
#include "Tools/Flash/Te.h"

namespace flash::fixture {

inline std::vector<uint8_t> Te() {
  return ConvertToTe(RelocatedPeim());
}

inline std::vector<ffspack::InputFile> Inputs(std::initializer_list<std::vector<uint8_t>> Files) {
  std::vector<ffspack::InputFile> Out;
  for (const auto &File : Files) {
    Out.push_back({fmt::format("file{}.ffs", Out.size() + 1), File});
  }
  return Out;
}

// Sets the checksum of the volume header at At again after a field was changed.
inline void Resum(std::vector<uint8_t> &Bytes, size_t At) {
  PutLe(&Bytes[At + offsetof(FV_HEADER, Checksum)], 0, 2);
  uint16_t Sum = 0;
  for (size_t Word = 0; Word < Get16(&Bytes[At + offsetof(FV_HEADER, HeaderLength)]); Word += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&Bytes[At + Word]));
  }
  PutLe(&Bytes[At + offsetof(FV_HEADER, Checksum)], static_cast<uint16_t>(0x10000 - Sum), 2);
}

}  // namespace flash::fixture
