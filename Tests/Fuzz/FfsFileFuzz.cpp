// libFuzzer target for the packer's FFS file reader. The first input byte chooses repairs
// that let mutated files past the integrity checks (IntegrityRepair.h: the size field, the
// header and data checksums), so that the section walk is reached; the rest is the file.
// ParseFile either gives a file or throws flash::FormatError. Sections it returns lie inside
// the file, 4-byte aligned, in order, each at least a section header long, and the last one
// ends the file (up to alignment padding; a pad file has none); PE32 and TE section bodies go
// on to their readers, as `mcufw image` does with them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Tests/Fuzz/IntegrityRepair.h"
#include "Tools/FfsPack/SizeTable.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  std::vector<uint8_t> File(Data + 1, Data + Size);
  fuzzrepair::RepairFile(File, Data[0]);
  File.shrink_to_fit();  // exactly the file's bytes on the heap

  flash::ParsedFile Parsed;
  try {
    Parsed = flash::ParseFile(File);
  } catch (const flash::FormatError &) {
    return 0;
  }
  uint64_t End = flash::FILE_HEADER_SIZE;
  for (const flash::ParsedSection &Section : Parsed.Sections) {
    if (Section.Offset < End || Section.Offset % FFS_SECTION_ALIGNMENT != 0 ||
        Section.Size < flash::SECTION_HEADER_SIZE ||
        static_cast<uint64_t>(Section.Offset) + Section.Size > File.size()) {
      std::abort();
    }
    End = static_cast<uint64_t>(Section.Offset) + Section.Size;
    const std::vector<uint8_t> Body(File.begin() + Section.Offset + flash::SECTION_HEADER_SIZE,
                                    File.begin() + Section.Offset + Section.Size);
    try {
      if (Section.Type == SECTION_PE32) {
        flash::PeimProblems(flash::ParsePe(Body));
      } else if (Section.Type == SECTION_TE) {
        flash::TeProblems(flash::ParseTe(Body));
      }
    } catch (const flash::FormatError &) {
    }
  }
  // The last section ends the file, give or take the padding to a 4-byte boundary that the
  // reader lets pass. A pad file holds fill, a RAW or other plain-data file data: no sections.
  const bool Plain = !flash::FileHoldsSections(Parsed.Type);
  if (Plain ? !Parsed.Sections.empty()
            : End > File.size() || File.size() - End >= FFS_SECTION_ALIGNMENT) {
    std::abort();
  }
  // The size table tells the formats apart by "MZ", "VZ" and a volume signature at offset 40,
  // which a file's name GUID or contents may hold as well.
  const bool LooksLikeImage = (File[0] == 'M' && File[1] == 'Z') ||
                              (File[0] == 'V' && File[1] == 'Z') ||
                              (File.size() >= 44 && File[40] == '_' && File[41] == 'F' &&
                               File[42] == 'V' && File[43] == 'H');
  if (!LooksLikeImage && ffspack::FileParts(File).size() != Parsed.Sections.size() + 1) {
    std::abort();
  }
  return 0;
}
