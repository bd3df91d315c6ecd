// Builds small firmware volumes, FFS files, sections and TE images in memory for the tests of
// the stand-in's walker, dependency expressions and TE check: the firmware volume and FFS2
// layouts written byte by byte, so that each test can break one field.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "Pi/FirmwareVolume.h"
#include "Pi/Types.h"

namespace flashtest {

using Bytes = std::vector<uint8_t>;

inline void Put16(Bytes &Out, size_t At, uint32_t Value) {
  Out[At] = static_cast<uint8_t>(Value);
  Out[At + 1] = static_cast<uint8_t>(Value >> 8);
}
inline void Put32(Bytes &Out, size_t At, uint32_t Value) {
  Put16(Out, At, Value);
  Put16(Out, At + 2, Value >> 16);
}
inline void Append(Bytes &Out, const void *Data, size_t Size) {
  const auto *Begin = static_cast<const uint8_t *>(Data);
  Out.insert(Out.end(), Begin, Begin + Size);
}
inline void AppendGuid(Bytes &Out, const EFI_GUID &Guid) {
  Append(Out, &Guid, sizeof(Guid));  // the host is little-endian, as the format
}

// A section: 24-bit size (header included), type, body.
inline Bytes Section(uint8_t Type, const Bytes &Body) {
  constexpr size_t kHeader = sizeof(COMMON_SECTION_HEADER);
  const uint32_t Size = static_cast<uint32_t>(Body.size() + kHeader);
  Bytes Out(Size);
  Out[offsetof(COMMON_SECTION_HEADER, Size)] = static_cast<uint8_t>(Size);
  Out[offsetof(COMMON_SECTION_HEADER, Size) + 1] = static_cast<uint8_t>(Size >> 8);
  Out[offsetof(COMMON_SECTION_HEADER, Size) + 2] = static_cast<uint8_t>(Size >> 16);
  Out[offsetof(COMMON_SECTION_HEADER, Type)] = Type;
  std::copy(Body.begin(), Body.end(), Out.begin() + kHeader);
  return Out;
}

inline Bytes UiName(const char16_t *Name) {
  Bytes Out;
  for (; *Name != 0; Name++) {
    Out.push_back(static_cast<uint8_t>(*Name));
    Out.push_back(static_cast<uint8_t>(*Name >> 8));
  }
  Out.push_back(0);
  Out.push_back(0);
  return Out;
}

struct FileShape {
  EFI_GUID Name{};
  uint8_t Type = FV_FILETYPE_PEIM;
  uint8_t Attributes = FFS_ATTRIB_CHECKSUM;
  // Positive form; stored inverted with erase polarity 1.
  uint8_t State = FFS_STATE_HEADER_CONSTRUCTION | FFS_STATE_HEADER_VALID | FFS_STATE_DATA_VALID;
  std::vector<Bytes> Sections;
};

// The FFS file: header with both checksums, sections 4-byte aligned from the file's start.
inline Bytes FfsFile(const FileShape &Shape, bool ErasePolarity = true) {
  constexpr size_t kHeader = sizeof(FFS_FILE_HEADER);
  Bytes Out(kHeader, 0);
  std::memcpy(Out.data() + offsetof(FFS_FILE_HEADER, Name), &Shape.Name, sizeof(EFI_GUID));
  for (const Bytes &Part : Shape.Sections) {
    while (Out.size() % FFS_SECTION_ALIGNMENT != 0) {
      Out.push_back(0);
    }
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  const uint32_t Size = static_cast<uint32_t>(Out.size());
  constexpr size_t kFileChecksum = offsetof(FFS_FILE_HEADER, FileChecksum);
  constexpr size_t kState = offsetof(FFS_FILE_HEADER, State);
  constexpr size_t kSize = offsetof(FFS_FILE_HEADER, Size);
  Out[offsetof(FFS_FILE_HEADER, Type)] = Shape.Type;
  Out[offsetof(FFS_FILE_HEADER, Attributes)] = Shape.Attributes;
  Out[kSize] = static_cast<uint8_t>(Size);
  Out[kSize + 1] = static_cast<uint8_t>(Size >> 8);
  Out[kSize + 2] = static_cast<uint8_t>(Size >> 16);
  uint8_t Data = 0;
  for (size_t At = kHeader; At < Out.size(); At++) {
    Data = static_cast<uint8_t>(Data + Out[At]);
  }
  Out[kFileChecksum] =
      (Shape.Attributes & FFS_ATTRIB_CHECKSUM) ? static_cast<uint8_t>(-Data) : FFS_FIXED_CHECKSUM;
  uint8_t Header = 0;
  for (size_t At = 0; At < kHeader; At++) {
    Header = static_cast<uint8_t>(Header + (At == kFileChecksum || At == kState ? 0 : Out[At]));
  }
  Out[offsetof(FFS_FILE_HEADER, HeaderChecksum)] = static_cast<uint8_t>(-Header);
  Out[kState] = ErasePolarity ? static_cast<uint8_t>(~Shape.State) : Shape.State;
  return Out;
}

// Fixed part, one block-map entry, terminator.
constexpr uint32_t kHeaderLength = sizeof(FV_HEADER) + 2 * sizeof(FV_BLOCK_MAP_ENTRY);
static_assert(kHeaderLength == 72);

// A volume of BlockCount blocks of BlockSize bytes holding Files (8-byte aligned, the gaps
// and the free space erased).
inline Bytes VolumeOf(const std::vector<Bytes> &Files, uint32_t BlockCount = 4,
                      uint32_t BlockSize = 0x400, bool ErasePolarity = true) {
  const uint8_t Erased = ErasePolarity ? 0xFF : 0x00;
  const uint32_t Size = BlockCount * BlockSize;
  Bytes Out(Size, Erased);
  Bytes Header(offsetof(FV_HEADER, FileSystemGuid), 0);
  AppendGuid(Header, FFS2_FILE_SYSTEM_GUID);
  Header.resize(kHeaderLength, 0);
  Put32(Header, offsetof(FV_HEADER, FvLength), Size);
  Put32(Header, offsetof(FV_HEADER, Signature), FV_SIGNATURE);
  Put32(Header, offsetof(FV_HEADER, Attributes), ErasePolarity ? 0x0004FEFF : 0x0004F6FF);
  Put16(Header, offsetof(FV_HEADER, HeaderLength), kHeaderLength);
  Header[offsetof(FV_HEADER, Revision)] = FV_REVISION;
  Put32(Header, sizeof(FV_HEADER) + offsetof(FV_BLOCK_MAP_ENTRY, NumBlocks), BlockCount);
  Put32(Header, sizeof(FV_HEADER) + offsetof(FV_BLOCK_MAP_ENTRY, Length), BlockSize);
  std::copy(Header.begin(), Header.end(), Out.begin());
  size_t At = kHeaderLength;
  for (const Bytes &File : Files) {
    At = (At + FFS_FILE_ALIGNMENT - 1) & ~size_t{FFS_FILE_ALIGNMENT - 1};
    std::copy(File.begin(), File.end(), Out.begin() + static_cast<std::ptrdiff_t>(At));
    At += File.size();
  }
  return Out;
}

// Sets the header checksum of a volume after a test changed its header.
inline void FixVolumeChecksum(Bytes &Volume) {
  constexpr size_t kLength = offsetof(FV_HEADER, HeaderLength);
  constexpr size_t kChecksum = offsetof(FV_HEADER, Checksum);
  const uint32_t Length = Volume[kLength] | Volume[kLength + 1] << 8;
  Put16(Volume, kChecksum, 0);
  uint16_t Sum = 0;
  for (uint32_t At = 0; At + 1 < Length; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Volume[At] | Volume[At + 1] << 8));
  }
  Put16(Volume, kChecksum, static_cast<uint16_t>(-Sum));
}

}  // namespace flashtest
