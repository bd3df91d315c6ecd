// Repairs that let a mutated FFS file or firmware volume past its integrity checks (size
// fields and checksums), so that a fuzzer reaches what lies behind them. Each fuzzer that
// takes such a file lets its first input byte choose the repairs; with none chosen the checks
// themselves are fuzzed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Volume.h"

namespace fuzzrepair {

// Repairs of an FFS file, as bits of the choice byte.
constexpr uint8_t kFileSize = 0x01;  // the 24-bit size field := the bytes given
constexpr uint8_t kFileHeaderChecksum = 0x02;
constexpr uint8_t kFileDataChecksum = 0x04;  // when the attributes ask for a computed one
// Repairs of a firmware volume.
constexpr uint8_t kVolumeLength = 0x08;  // FvLength and a one-entry block map := the bytes given
constexpr uint8_t kVolumeHeaderChecksum = 0x10;
constexpr uint8_t kVolumeFiles = 0x20;  // each file's checksums, walking the files as the reader

inline uint8_t Sum8(std::span<const uint8_t> Bytes) {
  uint8_t Total = 0;
  for (const uint8_t Byte : Bytes) {
    Total = static_cast<uint8_t>(Total + Byte);
  }
  return Total;
}

inline void Put(std::span<uint8_t> Bytes, size_t At, uint64_t Value, unsigned Count) {
  for (unsigned Byte = 0; Byte < Count; Byte++) {
    Bytes[At + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
}

// The file's checksums (and size field) over File, which is the whole file.
inline void RepairFile(std::span<uint8_t> File, uint8_t Which) {
  using namespace flash;
  if (File.size() < FILE_HEADER_SIZE) {
    return;
  }
  if ((Which & kFileSize) && File.size() <= FILE_MAX_SIZE) {
    Put(File, FILE_SIZE_OFFSET, File.size(), 3);
  }
  if (Which & kFileHeaderChecksum) {
    // The header sums to 0 with the data checksum and the state taken as 0.
    File[FILE_HEADER_CHECKSUM_OFFSET] = 0;
    File[FILE_HEADER_CHECKSUM_OFFSET] =
        static_cast<uint8_t>(File[FILE_DATA_CHECKSUM_OFFSET] + File[FILE_STATE_OFFSET] -
                             Sum8(File.first(FILE_HEADER_SIZE)));
  }
  if ((Which & kFileDataChecksum) && (File[FILE_ATTRIBUTES_OFFSET] & FFS_ATTRIB_CHECKSUM)) {
    File[FILE_DATA_CHECKSUM_OFFSET] = static_cast<uint8_t>(-Sum8(File.subspan(FILE_HEADER_SIZE)));
  }
}

inline void RepairVolume(std::span<uint8_t> Volume, uint8_t Which) {
  using namespace flash;
  constexpr size_t kLength = 32, kHeaderLength = 48, kChecksum = 50;
  if (Volume.size() < FV_HEADER_FIXED_SIZE + 8) {
    return;
  }
  const size_t HeaderLength = Volume[kHeaderLength] | Volume[kHeaderLength + 1] << 8;
  if (Which & kVolumeLength) {
    Put(Volume, kLength, Volume.size(), 8);
    Put(Volume, FV_HEADER_FIXED_SIZE, 1, 4);
    Put(Volume, FV_HEADER_FIXED_SIZE + 4, Volume.size(), 4);
  }
  if ((Which & kVolumeFiles) && HeaderLength <= Volume.size()) {
    for (size_t Offset = (HeaderLength + 7) & ~size_t{7};
         Offset + FILE_HEADER_SIZE <= Volume.size();) {
      const uint32_t Size = Volume[Offset + FILE_SIZE_OFFSET] |
                            Volume[Offset + FILE_SIZE_OFFSET + 1] << 8 |
                            Volume[Offset + FILE_SIZE_OFFSET + 2] << 16;
      if (Size < FILE_HEADER_SIZE || Size > Volume.size() - Offset) {
        break;
      }
      RepairFile(Volume.subspan(Offset, Size), kFileHeaderChecksum | kFileDataChecksum);
      Offset = (Offset + Size + 7) & ~size_t{7};
    }
  }
  if ((Which & kVolumeHeaderChecksum) && HeaderLength % 2 == 0 &&
      HeaderLength >= FV_HEADER_FIXED_SIZE && HeaderLength <= Volume.size()) {
    // The header's 16-bit words sum to 0.
    Put(Volume, kChecksum, 0, 2);
    uint16_t Sum = 0;
    for (size_t At = 0; At < HeaderLength; At += 2) {
      Sum = static_cast<uint16_t>(Sum + (Volume[At] | Volume[At + 1] << 8));
    }
    Put(Volume, kChecksum, static_cast<uint16_t>(-Sum), 2);
  }
}

}  // namespace fuzzrepair
