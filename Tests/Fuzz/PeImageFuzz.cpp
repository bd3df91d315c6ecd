// libFuzzer target for the packer's PE32 reader and its TE conversion: any bytes as an image.
// ParsePe either gives an image or throws flash::FormatError; every section it returns lies
// inside the bytes, and the PEI module check and the size table take whatever it returns. A
// TE image that ConvertToTe makes reads back with the same entry point and sections (the
// relocation section possibly joined to the one before it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Tools/FfsPack/SizeTable.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<uint8_t> Bytes(Data, Data + Size);  // exactly Size bytes on the heap
  flash::PeImage Image;
  try {
    Image = flash::ParsePe(Bytes);
  } catch (const flash::FormatError &) {
    return 0;
  }
  if (Image.Directories.size() > 16) {
    std::abort();
  }
  for (const flash::PeSection &Section : Image.Sections) {
    if (Section.RawOffset > Size || Section.RawSize > Size - Section.RawOffset) {
      std::abort();
    }
  }
  flash::PeimProblems(Image);
  if (ffspack::FileParts(Bytes).size() != Image.Sections.size() + 1) {
    std::abort();
  }
  std::vector<uint8_t> Te;
  try {
    Te = flash::ConvertToTe(Bytes);
  } catch (const flash::FormatError &) {
    return 0;
  }
  const flash::TeImage Terse = flash::ParseTe(Te);
  // The relocation section may have joined the section before it.
  if (Terse.EntryRva != Image.EntryRva || Terse.Sections.size() > Image.Sections.size() ||
      Terse.Sections.size() + 1 < Image.Sections.size()) {
    std::abort();
  }
  return 0;
}
