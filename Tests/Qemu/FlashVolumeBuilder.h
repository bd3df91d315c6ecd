// Builds small firmware volumes, FFS files, sections and TE images in memory for the tests of
// the stand-in's walker, dependency expressions and TE check: the layouts of the firmware
// volume and FFS2 formats, written byte by byte so that each test can break one field.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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
  const uint32_t Size = static_cast<uint32_t>(Body.size() + 4);
  Bytes Out(Size);
  Out[0] = static_cast<uint8_t>(Size);
  Out[1] = static_cast<uint8_t>(Size >> 8);
  Out[2] = static_cast<uint8_t>(Size >> 16);
  Out[3] = Type;
  std::copy(Body.begin(), Body.end(), Out.begin() + 4);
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

struct FileSpec {
  EFI_GUID Name{};
  uint8_t Type = 0x06;  // PEIM
  uint8_t Attributes = 0x40;
  uint8_t State = 0x07;  // positive form; stored inverted with erase polarity 1
  std::vector<Bytes> Sections;
};

// The FFS file: header with both checksums, sections 4-byte aligned from the file's start.
inline Bytes FfsFile(const FileSpec &Spec, bool ErasePolarity = true) {
  Bytes Out(24, 0);
  std::memcpy(Out.data(), &Spec.Name, 16);
  for (const Bytes &Part : Spec.Sections) {
    while (Out.size() % 4 != 0) {
      Out.push_back(0);
    }
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  const uint32_t Size = static_cast<uint32_t>(Out.size());
  Out[18] = Spec.Type;
  Out[19] = Spec.Attributes;
  Out[20] = static_cast<uint8_t>(Size);
  Out[21] = static_cast<uint8_t>(Size >> 8);
  Out[22] = static_cast<uint8_t>(Size >> 16);
  uint8_t Data = 0;
  for (size_t At = 24; At < Out.size(); At++) {
    Data = static_cast<uint8_t>(Data + Out[At]);
  }
  Out[17] = (Spec.Attributes & 0x40) ? static_cast<uint8_t>(-Data) : 0xAA;
  uint8_t Header = 0;
  for (size_t At = 0; At < 24; At++) {
    Header = static_cast<uint8_t>(Header + (At == 17 || At == 23 ? 0 : Out[At]));
  }
  Out[16] = static_cast<uint8_t>(-Header);
  Out[23] = ErasePolarity ? static_cast<uint8_t>(~Spec.State) : Spec.State;
  return Out;
}

constexpr uint32_t kHeaderLength = 72;  // fixed part, one block-map entry, terminator

// A volume of BlockCount blocks of BlockSize bytes holding Files (8-byte aligned, the gaps
// and the free space erased).
inline Bytes VolumeOf(const std::vector<Bytes> &Files, uint32_t BlockCount = 4,
                      uint32_t BlockSize = 0x400, bool ErasePolarity = true) {
  const uint8_t Erased = ErasePolarity ? 0xFF : 0x00;
  const uint32_t Size = BlockCount * BlockSize;
  Bytes Out(Size, Erased);
  Bytes Header(16, 0);
  AppendGuid(Header,
             {0x8C8CE578, 0x8A3D, 0x4F1C, {0x99, 0x35, 0x89, 0x61, 0x85, 0xC3, 0x2D, 0xD3}});
  Header.resize(kHeaderLength, 0);
  Put32(Header, 32, Size);
  Put32(Header, 40, 0x4856465F);
  Put32(Header, 44, ErasePolarity ? 0x0004FEFF : 0x0004F6FF);
  Put16(Header, 48, kHeaderLength);
  Header[55] = 2;
  Put32(Header, 56, BlockCount);
  Put32(Header, 60, BlockSize);
  std::copy(Header.begin(), Header.end(), Out.begin());
  size_t At = kHeaderLength;
  for (const Bytes &File : Files) {
    At = (At + 7) & ~size_t{7};
    std::copy(File.begin(), File.end(), Out.begin() + static_cast<std::ptrdiff_t>(At));
    At += File.size();
  }
  return Out;
}

// Sets the header checksum of a volume after a test changed its header.
inline void FixVolumeChecksum(Bytes &Volume) {
  const uint32_t Length = Volume[48] | Volume[49] << 8;
  Put16(Volume, 50, 0);
  uint16_t Sum = 0;
  for (uint32_t At = 0; At + 1 < Length; At += 2) {
    Sum = static_cast<uint16_t>(Sum + (Volume[At] | Volume[At + 1] << 8));
  }
  Put16(Volume, 50, static_cast<uint16_t>(-Sum));
}

}  // namespace flashtest
