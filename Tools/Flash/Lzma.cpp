#include "Tools/Flash/Lzma.h"

#include <fmt/format.h>

#include <lzma.h>
#include <algorithm>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"

namespace flash {

namespace {

constexpr size_t LZMA_HEADER_SIZE = 13;
constexpr size_t LZMA_SIZE_OFFSET = 5;
// Memory the decoder may take: its dictionary and state for any dictionary up to the largest
// decoded size.
constexpr uint64_t LZMA_MEMORY_LIMIT = LZMA_MAX_DECODED_BYTES + (uint64_t{16} << 20);

}  // namespace

std::vector<uint8_t> LzmaDecode(std::span<const uint8_t> Encoded, uint64_t Limit) {
  Limit = std::min(Limit, LZMA_MAX_DECODED_BYTES);
  if (Encoded.size() < LZMA_HEADER_SIZE) {
    throw FormatError(
        fmt::format("LZMA data of {} bytes is shorter than its 13-byte header", Encoded.size()));
  }
  const uint64_t Size = Get64(&Encoded[LZMA_SIZE_OFFSET]);
  if (Size > Limit) {
    throw FormatError(Size == UINT64_MAX
                          ? std::string("LZMA header gives no uncompressed size")
                          : fmt::format("LZMA header gives {} bytes uncompressed, more than the {} "
                                        "that may still be decoded",
                                        Size, Limit));
  }
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_alone_decoder(&Stream, LZMA_MEMORY_LIMIT) != LZMA_OK) {
    throw FormatError("LZMA decoder cannot start");
  }
  // One byte more than the header promises: a stream that would go on is caught.
  std::vector<uint8_t> Out(static_cast<size_t>(Size) + 1);
  Stream.next_in = Encoded.data();
  Stream.avail_in = Encoded.size();
  Stream.next_out = Out.data();
  Stream.avail_out = Out.size();
  const lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
  const size_t Written = Out.size() - Stream.avail_out;
  lzma_end(&Stream);
  if (Result != LZMA_STREAM_END && Result != LZMA_OK) {
    throw FormatError(fmt::format("LZMA stream does not decode ({})",
                                  Result == LZMA_MEMLIMIT_ERROR ? "dictionary too large"
                                  : Result == LZMA_DATA_ERROR   ? "corrupt data"
                                  : Result == LZMA_BUF_ERROR    ? "cut short"
                                  : Result == LZMA_FORMAT_ERROR ? "bad properties"
                                                                : "decoder error"));
  }
  if (Written != Size) {
    throw FormatError(fmt::format("LZMA stream decodes to {}{} bytes, its header says {}",
                                  Written > Size ? "more than " : "",
                                  std::min<uint64_t>(Written, Size), Size));
  }
  Out.resize(Written);
  return Out;
}

}  // namespace flash
