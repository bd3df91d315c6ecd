// LZMA in the "alone" form that GUID-defined LZMA sections hold: five property bytes (lc, lp,
// pb in one byte, then the dictionary size), the uncompressed size as a u64, then the stream.
// Decoded with Debian's liblzma.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace flash {

// The most a section decodes to: no flash a tool reads is larger, so more is a damaged or
// hostile header, not data.
constexpr uint64_t LZMA_MAX_DECODED_BYTES = uint64_t{64} << 20;

// The decoded bytes. Throws FormatError (Ffs.h) for a header cut short, an uncompressed size
// that is unknown or beyond Limit (at most LZMA_MAX_DECODED_BYTES), a dictionary the decoder
// would need more memory for, or a stream that does not decode to exactly that size.
std::vector<uint8_t> LzmaDecode(std::span<const uint8_t> Encoded,
                                uint64_t Limit = LZMA_MAX_DECODED_BYTES);

}  // namespace flash
