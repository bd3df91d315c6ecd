// Little-endian fields, read from and written to byte buffers: the on-flash formats, and the
// register tables and UEFI variables the other tools read. The one reader of the host tools.
// The caller has checked that the field lies inside the buffer.
#pragma once

#include <cstddef>
#include <cstdint>

namespace flash {

// A field of 1 to 8 bytes.
inline uint64_t GetLe(const uint8_t *Field, size_t Bytes) {
  uint64_t Value = 0;
  for (size_t Index = Bytes; Index-- > 0;) {
    Value = Value << 8 | Field[Index];
  }
  return Value;
}
inline uint16_t Get16(const uint8_t *Field) {
  return static_cast<uint16_t>(GetLe(Field, 2));
}
inline uint32_t Get32(const uint8_t *Field) {
  return static_cast<uint32_t>(GetLe(Field, 4));
}
inline uint64_t Get64(const uint8_t *Field) {
  return GetLe(Field, 8);
}
inline void PutLe(uint8_t *Field, uint64_t Value, size_t Bytes) {
  for (size_t Index = 0; Index < Bytes; Index++) {
    Field[Index] = static_cast<uint8_t>(Value >> (8 * Index));
  }
}

}  // namespace flash
