// libFuzzer target for `mcufw image`, the tool's reader of built images: any file, read and
// shown as the command does (the output is discarded). The first input byte chooses repairs of
// an FFS file's size field and checksums (as in ffs_file_fuzz), so that mutated files reach
// the section walk and the PE32 reader behind it; the rest is the file. A bad file must give a
// std::runtime_error naming it; any other exception or a crash is a finding.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "Ffs.h"
#include "Tools/Mcufw/Commands.h"

namespace {

const std::string &InputPath() {
  static const std::string Path = (std::filesystem::temp_directory_path() /
                                   ("image-command-fuzz-" + std::to_string(getpid()) + ".bin"))
                                      .string();
  return Path;
}

void RemoveInput() {
  std::error_code Ignored;
  std::filesystem::remove(InputPath(), Ignored);
}

uint8_t Sum(const uint8_t *Bytes, size_t Size) {
  uint8_t Total = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Total = static_cast<uint8_t>(Total + Bytes[Index]);
  }
  return Total;
}

void Repair(std::vector<uint8_t> &File, uint8_t Which) {
  using namespace ffspack;
  if (File.size() < FILE_HEADER_SIZE) {
    return;
  }
  if ((Which & 1) && File.size() <= FILE_MAX_SIZE) {
    for (unsigned Byte = 0; Byte < 3; Byte++) {
      File[FILE_SIZE_OFFSET + Byte] = static_cast<uint8_t>(File.size() >> (8 * Byte));
    }
  }
  if (Which & 2) {
    File[FILE_HEADER_CHECKSUM_OFFSET] = 0;
    File[FILE_HEADER_CHECKSUM_OFFSET] =
        static_cast<uint8_t>(File[FILE_DATA_CHECKSUM_OFFSET] + File[FILE_STATE_OFFSET] -
                             Sum(File.data(), FILE_HEADER_SIZE));
  }
  if ((Which & 4) && (File[FILE_ATTRIBUTES_OFFSET] & FFS_ATTRIB_CHECKSUM)) {
    File[FILE_DATA_CHECKSUM_OFFSET] =
        static_cast<uint8_t>(-Sum(File.data() + FILE_HEADER_SIZE, File.size() - FILE_HEADER_SIZE));
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InputPath();  // made before the handler is registered, so it is destroyed after it has run
  std::atexit(RemoveInput);
  std::cout.rdbuf(nullptr);  // the command's report is not looked at
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  std::vector<uint8_t> File(Data + 1, Data + Size);
  Repair(File, Data[0]);
  {
    std::ofstream Out(InputPath(), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(File.data()),
              static_cast<std::streamsize>(File.size()));
  }
  try {
    // Any flash base will do: the target exercises the readers, not the run-in-place check.
    mcufw::RunImage(InputPath(), 0xFFFC0000);
  } catch (const std::runtime_error &) {
  }
  std::cout.clear();
  return 0;
}
