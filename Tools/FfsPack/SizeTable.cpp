#include "Tools/FfsPack/SizeTable.h"

#include <fmt/format.h>

#include <algorithm>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;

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
  if (Bytes.size() >= 2 && Get16(Bytes.data()) == TE_SIGNATURE) {
    const TeImage Image = ParseTe(Bytes);
    // Everything before the first section's data: the TE header, the section table and the
    // padding the PE32 headers had.
    int64_t Headers = static_cast<int64_t>(Bytes.size());
    for (const PeSection &Section : Image.Sections) {
      Headers = std::min(Headers, Image.TeOffset(Section.RawOffset));
    }
    Parts.push_back({"headers", static_cast<uint64_t>(Headers)});
    for (const PeSection &Section : Image.Sections) {
      Parts.push_back({Section.Name, Section.RawSize});
    }
    return Parts;
  }
  if (Bytes.size() >= 44 && Get32(&Bytes[40]) == FV_SIGNATURE) {
    const ParsedVolume Volume = ParseVolume(Bytes);
    Parts.push_back({"header", Volume.HeaderLength});
    // The extended header and the pad file around it lie before the first file the walk finds.
    const uint64_t FilesStart = Volume.Files.empty() ? Volume.FreeOffset : Volume.Files[0].Offset;
    if (Volume.ExtHeaderOffset != 0) {
      Parts.push_back({"extended header", FilesStart - Volume.HeaderLength});
    }
    for (const VolumeFile &Entry : Volume.Files) {
      Parts.push_back({!Entry.Name.empty()                  ? Entry.Name
                       : Entry.File.Type == FV_FILETYPE_PAD ? "pad"
                                                            : SectionTypeName(Entry.File.Type),
                       Entry.File.Size});
    }
    Parts.push_back({"free", Volume.Length - Volume.FreeOffset});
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
  // Each row starts with the word "file" and holds the file's name quoted, so that no name can
  // read like a line of its own (a verdict, a heading) or move the columns after it.
  std::string Table = fmt::format("{:<4} {:<24} {:>7} {:>19}  {}\n", "", "name", "bytes", "budget",
                                  "sections (bytes)");
  for (const auto &Path : Files) {
    const auto Bytes = ReadFileBytes(Path);
    const std::string Name = Path.filename().string();
    std::string Budget = "-";
    std::string Over;
    if (auto Found = Budgets.find(Name); Found != Budgets.end()) {
      // The budget and the distance to it, negative while within it. Beyond it the row says so
      // in words, and that the build goes on: the size test holds the budgets, not the table.
      const int64_t Distance =
          static_cast<int64_t>(Bytes.size()) - static_cast<int64_t>(Found->second);
      Budget = fmt::format("{} {:+}", Found->second, Distance);
      if (Distance > 0) {
        Over = fmt::format("; {} bytes over budget (a report, not a failure)", Distance);
      }
    }
    std::vector<SizedPart> Sized;
    try {
      Sized = FileParts(Bytes);
    } catch (const FormatError &Error) {
      throw FormatError(fmt::format("{}: {}", Path.string(), Error.what()));
    }
    std::string Parts;
    for (const SizedPart &Part : Sized) {
      // Section names are the file's bytes: escaped, so that they cannot break the table's line.
      Parts +=
          fmt::format("{}{} {}", Parts.empty() ? "" : ", ", cli::EscapeText(Part.Name), Part.Size);
    }
    Table += fmt::format("file {:<24} {:>7} {:>19}  {}{}\n", cli::QuotedText(Name), Bytes.size(),
                         Budget, Parts, Over);
  }
  return Table;
}

std::vector<uint8_t> ReadFileBytes(const std::filesystem::path &Path) {
  return cli::ReadInputFile(Path.string(), kMaxInputFileBytes, "PE32 image or FFS file");
}

}  // namespace ffspack
