// libFuzzer target for the tool's readers of built images: `mcufw image` (PE32, TE, FFS files
// and firmware volumes), any file read and shown as the command does (the output is
// discarded), and the module-name reader of `--modules` (FFS files, volumes, flash images). The
// first input byte chooses repairs of an FFS file's or a volume's size fields and checksums
// (IntegrityRepair.h) and the volume's flash address, so that mutated files reach the section walk
// and the image readers behind it, and (bits 5 and 4) whether the summary is made too, as text or
// JSON; the rest is the file. A bad file must give a std::runtime_error naming it; any other
// exception or a crash is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tests/Fuzz/InputFile.h"
#include "Tests/Fuzz/IntegrityRepair.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Progress/ModuleFiles.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzfile::RemoveAtExit();
  std::cout.rdbuf(nullptr);  // the command's report is not looked at
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  // Bits 7..6 of the first byte: the flash address a volume is checked against.
  static constexpr uint64_t kBases[4] = {0xFFFC0000, 0xFFFFE000, 0xFFFFC000, 0};
  const uint64_t Base = kBases[Data[0] >> 6];
  std::vector<uint8_t> File(Data + 1, Data + Size);
  // A volume has its signature at offset 40; anything else is repaired as an FFS file.
  const bool Volume =
      File.size() >= 44 && File[40] == '_' && File[41] == 'F' && File[42] == 'V' && File[43] == 'H';
  if (Volume) {
    fuzzrepair::RepairVolume(File, Data[0]);
  } else {
    fuzzrepair::RepairFile(File, Data[0]);
  }
  const std::string &Path = fuzzfile::Write(File.data(), File.size());
  // The whole report, and the summary of what reads up to the first fault (bit 5 of the first
  // byte), as text or JSON (bit 4).
  try {
    mcufw::RunImage(Path, Base);
  } catch (const std::runtime_error &) {
  }
  if (Data[0] & 0x20) {
    try {
      mcufw::RunImage(Path, Base,
                      Data[0] & 0x10 ? mcufw::ImageView::Json : mcufw::ImageView::Summary);
    } catch (const std::runtime_error &) {
    }
  }
  try {
    mcufw::ReadModuleFile(Path, [](const mcufw::KnownModule &) {});
  } catch (const std::runtime_error &) {
  }
  std::cout.clear();
  return 0;
}
