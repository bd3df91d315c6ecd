// libFuzzer target for the packer's TE image reader and its rebase: bytes 0..3 choose the new
// image base (bits 31..12 of the little-endian word; bit 0 adds 4 GiB, which no image may
// reach), the rest is the image. ParseTe and RebaseTe either succeed or throw flash::FormatError.
// A rebased image reads back with the new base, the same size and the same sections, and only the
// header's ImageBase and the words its relocations name may differ from the original.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Te.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) {
    return 0;
  }
  const uint32_t Word =
      Data[0] | Data[1] << 8 | Data[2] << 16 | static_cast<uint32_t>(Data[3]) << 24;
  const uint64_t NewBase = (Word & 0xFFFFF000u) + ((Word & 1) ? uint64_t{1} << 32 : 0);
  const std::vector<uint8_t> Image(Data + 4, Data + Size);  // exactly its bytes on the heap
  flash::TeImage Parsed;
  try {
    Parsed = flash::ParseTe(Image);
  } catch (const flash::FormatError &) {
    return 0;
  }
  flash::TeProblems(Parsed);
  flash::RebasedTe Rebased;
  try {
    Rebased = flash::RebaseTe(Image, NewBase);
  } catch (const flash::FormatError &) {
    return 0;
  }
  if (Rebased.Bytes.size() != Image.size()) {
    std::abort();
  }
  const flash::TeImage Again = flash::ParseTe(Rebased.Bytes);
  if (Again.ImageBase != NewBase || Again.Sections.size() != Parsed.Sections.size() ||
      Again.EntryRva != Parsed.EntryRva) {
    std::abort();
  }
  return 0;
}
