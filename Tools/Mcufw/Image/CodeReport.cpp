#include "Tools/Mcufw/Image/CodeReport.h"

#include <fmt/format.h>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Flash/BuildRecord.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"

namespace mcufw {
namespace {

// Entries of the base relocation directory that move an address (padding not counted).
std::string RelocationSummary(const flash::PeImage &Image) {
  const flash::PeRelocations &R = Image.Relocations;
  if (Image.Directory(flash::PE_DIRECTORY_BASERELOC).Size == 0) {
    return "0 (no base relocation directory)";
  }
  if (!R.Problem.empty()) {
    return fmt::format("{} in {} blocks, then: {}", R.Entries, R.Blocks, R.Problem);
  }
  return fmt::format("{} in {} blocks", R.Entries, R.Blocks);
}

std::string SectionFlags(uint32_t Flags) {
  std::string Text;
  const std::pair<uint32_t, const char *> kNames[] = {
      {SCN_CNT_CODE, "code"},
      {SCN_CNT_INITIALIZED_DATA, "data"},
      {SCN_CNT_UNINITIALIZED_DATA, "bss"},
      {SCN_MEM_DISCARDABLE, "discardable"},
      {SCN_MEM_READ, "read"},
      {SCN_MEM_WRITE, "WRITE"},
      {SCN_MEM_EXECUTE, "execute"},
  };
  for (const auto &[Bit, Name] : kNames) {
    if (Flags & Bit) {
      Text += Text.empty() ? Name : std::string(" ") + Name;
    }
  }
  return fmt::format("0x{:08X} {}", Flags, Text);
}

std::string SectionLines(const std::vector<flash::PeSection> &Sections, const std::string &Indent,
                         bool &Writable) {
  std::string Out = fmt::format("{}sections      {}\n", Indent, Sections.size());
  for (const flash::PeSection &Section : Sections) {
    Out += fmt::format("{}  {:<8} RVA 0x{:08X} virtual {:>6} raw {:>6}  {}\n", Indent,
                       cli::EscapeText(Section.Name), Section.VirtualAddress, Section.VirtualSize,
                       Section.RawSize, SectionFlags(Section.Characteristics));
    Writable = Writable || (Section.Characteristics & SCN_MEM_WRITE);
  }
  return Out;
}

std::string MachineText(uint16_t Machine) {
  return fmt::format("0x{:04X}{}", Machine,
                     Machine == flash::PE_MACHINE_I386  ? " (i386)"
                     : Machine == flash::PE_MACHINE_X64 ? " (x64)"
                                                        : "");
}

std::string SubsystemText(uint16_t Subsystem) {
  return fmt::format(
      "{}{}", Subsystem,
      Subsystem == flash::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER ? " (EFI boot service driver)" : "");
}

// The line naming the MCU control value the image's build record holds. A module of this
// project has exactly one record; an image of another build has none.
std::string ControlValueLine(std::span<const uint8_t> Bytes, const std::string &Indent,
                             std::vector<std::string> &Problems) {
  const std::vector<flash::FoundBuildRecord> Records = flash::FindBuildRecords(Bytes);
  if (Records.empty()) {
    return fmt::format("{}control value none: no build record\n", Indent);
  }
  std::vector<std::string> Each;
  for (const flash::FoundBuildRecord &Record : Records) {
    Each.push_back(fmt::format("0x{:02X} (build record at offset 0x{:X})", Record.ControlValue,
                               Record.Offset));
  }
  if (Records.size() > 1) {
    Problems.push_back(fmt::format("{} build records", Records.size()));
  }
  return fmt::format("{}control value {}\n", Indent, fmt::join(Each, ", "));
}

// The first lines of both forms: what the image is for and where it starts.
std::string HeaderLines(uint16_t Machine, uint16_t Subsystem, uint32_t EntryRva, uint64_t ImageBase,
                        const std::string &Indent) {
  return fmt::format(
      "{0}machine       {1}\n{0}subsystem     {2}\n{0}entry         RVA 0x{3:08X}\n"
      "{0}image base    0x{4:08X}\n",
      Indent, MachineText(Machine), SubsystemText(Subsystem), EntryRva, ImageBase);
}

}  // namespace

std::vector<std::string> ShowTe(std::ostream &Stream, std::span<const uint8_t> Bytes,
                                const std::string &Indent, std::optional<uint64_t> HeaderAddress) {
  const flash::TeImage Image = flash::ParseTe(Bytes);
  std::string Out;
  Out += HeaderLines(Image.Machine, Image.Subsystem, Image.EntryRva, Image.ImageBase, Indent);
  Out += fmt::format("{}stripped      {} bytes of PE32 headers, {} bytes of TE image\n", Indent,
                     Image.StrippedSize, Bytes.size());
  bool Writable = false;
  Out += SectionLines(Image.Sections, Indent, Writable);
  // Rebasing to the image's own base moves nothing but walks every relocation.
  std::vector<std::string> Problems = flash::TeProblems(Image);
  try {
    const flash::RebasedTe Walked = flash::RebaseTe(Bytes, Image.ImageBase);
    Out +=
        fmt::format("{}relocations   {} in {} blocks\n", Indent, Walked.Relocations, Walked.Blocks);
  } catch (const flash::FormatError &Error) {
    Out += fmt::format("{}relocations   cannot be applied: {}\n", Indent, Error.what());
    Problems.push_back(std::string("relocations: ") + Error.what());
  }
  Out += fmt::format("{}debug         {}\n", Indent,
                     Image.Debug.Size == 0 ? std::string("none")
                                           : fmt::format("{} bytes at RVA 0x{:X}", Image.Debug.Size,
                                                         Image.Debug.Rva));
  Out += fmt::format("{}writable      {}\n", Indent,
                     Writable ? "yes: a section is writable" : "no section is writable");
  Out += ControlValueLine(Bytes, Indent, Problems);
  if (HeaderAddress) {
    const uint64_t InPlace = Image.InPlaceImageBase(*HeaderAddress);
    Out += fmt::format("{}flash         TE header at 0x{:08X}, code at 0x{:08X}\n", Indent,
                       *HeaderAddress, InPlace + Image.BaseOfCode);
    if (Image.ImageBase == InPlace) {
      Out += fmt::format("{}in place      yes: rebased for 0x{:08X}\n", Indent, InPlace);
    } else {
      Out += fmt::format("{}in place      NO: image base 0x{:08X}, runs in place with 0x{:08X}\n",
                         Indent, Image.ImageBase, InPlace);
      Problems.push_back(fmt::format("image base 0x{:08X} is not the in-place base 0x{:08X}",
                                     Image.ImageBase, InPlace));
    }
  }
  Stream << Out;
  return Problems;
}

std::vector<std::string> ShowPe(std::ostream &Stream, std::span<const uint8_t> Bytes,
                                const std::string &Indent) {
  const flash::PeImage Image = flash::ParsePe(Bytes);
  std::string Out;
  Out += HeaderLines(Image.Machine, Image.Subsystem, Image.EntryRva, Image.ImageBase, Indent);
  if (Image.Magic != flash::PE_OPTIONAL_MAGIC_PE32) {
    Out += fmt::format("{}format        PE32+ (optional header magic 0x{:04X})\n", Indent,
                       Image.Magic);
  }
  Out += fmt::format("{}image size    {} bytes (file {} bytes, headers {})\n", Indent,
                     Image.SizeOfImage, Bytes.size(), Image.SizeOfHeaders);
  Out += fmt::format("{}alignment     section {}, file {}\n", Indent, Image.SectionAlignment,
                     Image.FileAlignment);
  bool Writable = false;
  Out += SectionLines(Image.Sections, Indent, Writable);
  Out += fmt::format("{}relocations   {}\n", Indent, RelocationSummary(Image));
  std::vector<std::string> Imports;
  for (unsigned Index :
       {flash::PE_DIRECTORY_IMPORT, flash::PE_DIRECTORY_IAT, flash::PE_DIRECTORY_DELAY_IMPORT}) {
    const flash::PeDirectory Directory = Image.Directory(Index);
    if (Directory.Size != 0) {
      Imports.push_back(fmt::format("directory {} ({} bytes at RVA 0x{:X})", Index, Directory.Size,
                                    Directory.Rva));
    }
  }
  Out += fmt::format("{}imports       {}\n", Indent,
                     Imports.empty() ? "none" : fmt::format("{}", fmt::join(Imports, ", ")));
  Out += fmt::format("{}writable      {}\n", Indent,
                     Writable ? "yes: a section is writable" : "no section is writable");
  std::vector<std::string> Problems = flash::PeimProblems(Image);
  Out += ControlValueLine(Bytes, Indent, Problems);
  Stream << Out;
  return Problems;
}

}  // namespace mcufw
