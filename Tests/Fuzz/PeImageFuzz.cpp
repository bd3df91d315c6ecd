// libFuzzer target for the packer's PE32 reader: any bytes as an image. ParsePe either gives
// an image or throws ffspack::FormatError; every header and section it returns must lie inside
// the bytes, and the PEI module check and the size table must take whatever it returns.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Ffs.h"
#include "PeImage.h"
#include "SizeTable.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<uint8_t> Bytes(Data, Data + Size);  // exactly Size bytes on the heap
  ffspack::PeImage Image;
  try {
    Image = ffspack::ParsePe(Bytes);
  } catch (const ffspack::FormatError &) {
    return 0;
  }
  if (Image.Directories.size() > 16) {
    std::abort();
  }
  for (const ffspack::PeSection &Section : Image.Sections) {
    if (Section.RawOffset > Size || Section.RawSize > Size - Section.RawOffset) {
      std::abort();
    }
  }
  ffspack::PeimProblems(Image);
  if (ffspack::FileParts(Bytes).size() != Image.Sections.size() + 1) {
    std::abort();
  }
  return 0;
}
