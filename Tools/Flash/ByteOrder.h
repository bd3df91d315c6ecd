// Little-endian fields of the on-flash formats, read from and written to byte buffers. The
// caller has checked that the field lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flash {

inline uint16_t Get16(const uint8_t *Field) {
  return static_cast<uint16_t>(Field[0] | Field[1] << 8);
}
inline uint32_t Get32(const uint8_t *Field) {
  return Get16(Field) | static_cast<uint32_t>(Get16(Field + 2)) << 16;
}
inline uint64_t Get64(const uint8_t *Field) {
  return Get32(Field) | static_cast<uint64_t>(Get32(Field + 4)) << 32;
}
inline void PutLe(uint8_t *Field, uint64_t Value, size_t Bytes) {
  for (size_t Index = 0; Index < Bytes; Index++) {
    Field[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

}  // namespace flash
