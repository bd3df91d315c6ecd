// The size table of `make images`: each file's size and the size of each of its sections.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/Ffs.h"

namespace ffspack {

struct SizedPart {
  std::string Name;
  uint64_t Size;
};

// The parts of one file: for a PE32 or TE image its headers and each section's raw size, for
// an FFS file its header and each section's size (header included), for a firmware volume its
// header, each file and the free space. Throws FormatError when the bytes are none of these.
std::vector<SizedPart> FileParts(std::span<const uint8_t> Bytes);

// One line per file: name, size, budget when one is given (file name -> bytes) with the
// distance to it ("6144 +824", "640 -104"), and parts; a file over its budget ends its line
// with "; 824 bytes over budget (a report, not a failure)".
std::string SizeTable(const std::vector<std::filesystem::path> &Files,
                      const std::map<std::string, uint64_t> &Budgets);

// A PE32 image or FFS file: a regular file within the 24-bit size of an FFS file. Throws
// cli::FileError naming the file.
constexpr uint64_t kMaxInputFileBytes = flash::FILE_MAX_SIZE;
std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &Path);

}  // namespace ffspack
