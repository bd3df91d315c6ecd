#include "SizeTable.h"

#include <fmt/format.h>

#include "Ffs.h"
#include "FileArguments.h"
#include "PeImage.h"

namespace ffspack {

std::vector<SizedPart> FileParts(std::span<const uint8_t> Bytes) {
  std::vector<SizedPart> Parts;
  if (Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
    const PeImage Image = ParsePe(Bytes);
    Parts.push_back({"headers", Image.SizeOfHeaders});
    for (const PeSection &Section : Image.Sections) {
      Parts.push_back({Section.Name, Section.RawSize});
    }
    return Parts;
  }
  const ParsedFile File = ParseFile(Bytes);
  Parts.push_back({"header", FILE_HEADER_SIZE});
  for (const ParsedSection &Section : File.Sections) {
    Parts.push_back({SectionTypeName(Section.Type), Section.Size});
  }
  return Parts;
}

std::string SizeTable(const std::vector<std::filesystem::path> &Files,
                      const std::map<std::string, uint64_t> &Budgets) {
  std::string Table =
      fmt::format("{:<22} {:>7} {:>13}  {}\n", "file", "bytes", "budget", "sections (bytes)");
  for (const auto &Path : Files) {
    const auto Bytes = ReadFileBytes(Path);
    const std::string Name = Path.filename().string();
    std::string Budget = "-";
    if (auto Found = Budgets.find(Name); Found != Budgets.end()) {
      Budget = fmt::format("{}{}", Found->second, Bytes.size() <= Found->second ? "" : " OVER");
    }
    std::string Parts;
    for (const SizedPart &Part : FileParts(Bytes)) {
      Parts += fmt::format("{}{} {}", Parts.empty() ? "" : ", ", Part.Name, Part.Size);
    }
    Table += fmt::format("{:<22} {:>7} {:>13}  {}\n", Name, Bytes.size(), Budget, Parts);
  }
  return Table;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &Path) {
  return toolfiles::ReadInputFile(Path.string(), kMaxInputFileBytes, "PE32 image or FFS file");
}

}  // namespace ffspack
