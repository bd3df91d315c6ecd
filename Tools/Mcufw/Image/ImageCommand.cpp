// mcufw image: what a built PE32 image or FFS file holds, parsed with the packer's library.
#include <iostream>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/BuildRecord.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Utf8.h"
#include "Tools/Flash/VariableStore.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Image/StoreReport.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

std::string GuidText(const flash::Guid &Value) {
  struct Known {
    const char *Name;
    EFI_GUID Guid;
  };
  const Known kKnown[] = {
      {"EFI_PEI_SMBUS2_PPI_GUID", EFI_PEI_SMBUS2_PPI_GUID},
      {"EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID", EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID},
  };
  for (const Known &Entry : kKnown) {
    if (flash::GuidBytes(Entry.Guid) == Value) {
      return fmt::format("{} ({})", Entry.Name, flash::FormatGuid(Value));
    }
  }
  return flash::FormatGuid(Value);
}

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
  return fmt::format("0x{:04X}{}", Machine, Machine == flash::PE_MACHINE_I386 ? " (i386)" : "");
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

// Prints a TE image; returns its problems as a PEI module. With HeaderAddress, the image lies
// there in flash and the report says whether its ImageBase runs it in place.
std::vector<std::string> ShowTe(std::span<const uint8_t> Bytes, const std::string &Indent,
                                std::optional<uint64_t> HeaderAddress) {
  const flash::TeImage Image = flash::ParseTe(Bytes);
  std::string Out;
  Out += fmt::format("{}machine       {}\n", Indent, MachineText(Image.Machine));
  Out += fmt::format("{}subsystem     {}\n", Indent, SubsystemText(Image.Subsystem));
  Out += fmt::format("{}entry         RVA 0x{:08X}\n", Indent, Image.EntryRva);
  Out += fmt::format("{}image base    0x{:08X}\n", Indent, Image.ImageBase);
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
  std::cout << Out;
  return Problems;
}

// Prints the image; returns its problems as a PEI module.
std::vector<std::string> ShowPe(std::span<const uint8_t> Bytes, const std::string &Indent) {
  const flash::PeImage Image = flash::ParsePe(Bytes);
  std::string Out;
  Out += fmt::format("{}machine       {}\n", Indent, MachineText(Image.Machine));
  Out += fmt::format("{}subsystem     {}\n", Indent, SubsystemText(Image.Subsystem));
  Out += fmt::format("{}entry         RVA 0x{:08X}\n", Indent, Image.EntryRva);
  Out += fmt::format("{}image base    0x{:08X}\n", Indent, Image.ImageBase);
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
  std::cout << Out;
  return Problems;
}

// The UTF-16LE name of a user-interface section, quoted and escaped: letters of any script as
// they are; a surrogate without its pair becomes the three bytes that would encode it, which
// are not UTF-8 and are shown as escapes, like the controls.
std::string UiName(std::span<const uint8_t> Body) {
  std::string Name;
  for (size_t At = 0; At + 1 < Body.size(); At += 2) {
    uint32_t Code = flash::Get16(&Body[At]);
    if (Code == 0) {
      return cli::QuotedText(Name);
    }
    if (Code >= 0xD800 && Code <= 0xDBFF && At + 3 < Body.size()) {
      const uint16_t Low = flash::Get16(&Body[At + 2]);
      if (Low >= 0xDC00 && Low <= 0xDFFF) {
        Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
        At += 2;
      }
    }
    flash::AppendUtf8(Name, Code);
  }
  return cli::QuotedText(Name) + " (no terminator)";
}

std::string Depex(std::span<const uint8_t> Body, const std::string &Indent) {
  std::string Out;
  for (size_t At = 0; At < Body.size();) {
    const uint8_t Op = Body[At];
    if (Op == DEPEX_PUSH) {
      if (Body.size() - At < 17) {
        return Out + fmt::format("{}PUSH cut short at byte {}\n", Indent, At);
      }
      flash::Guid Value{};
      std::copy_n(Body.begin() + static_cast<std::ptrdiff_t>(At + 1), 16, Value.begin());
      Out += fmt::format("{}PUSH {}\n", Indent, GuidText(Value));
      At += 17;
      continue;
    }
    const char *Name = Op == DEPEX_AND     ? "AND"
                       : Op == DEPEX_OR    ? "OR"
                       : Op == DEPEX_NOT   ? "NOT"
                       : Op == DEPEX_TRUE  ? "TRUE"
                       : Op == DEPEX_FALSE ? "FALSE"
                       : Op == DEPEX_END   ? "END"
                                           : nullptr;
    if (Name == nullptr) {
      return Out +
             fmt::format("{}op 0x{:02X} at byte {}: not a PEI dependency op\n", Indent, Op, At);
    }
    Out += fmt::format("{}{}\n", Indent, Name);
    At++;
    if (Op == DEPEX_END) {
      if (At != Body.size()) {
        Out += fmt::format("{}({} bytes after END)\n", Indent, Body.size() - At);
      }
      return Out;
    }
  }
  return Out + fmt::format("{}(no END)\n", Indent);
}

// Where a file lies when it is read from a volume: its flash address and the volume's erased
// byte, through which the state bits are stored.
struct FileContext {
  std::optional<uint64_t> Address;
  uint8_t ErasedByte = 0x00;
};

std::vector<std::string> ShowFfs(std::span<const uint8_t> Bytes, const std::string &Indent,
                                 const FileContext &Where) {
  const flash::ParsedFile File = flash::ParseFile(Bytes);
  std::vector<std::string> Problems;
  std::string Out;
  Out += fmt::format("{}name          {}\n", Indent, flash::FormatGuid(File.Name));
  Out += fmt::format("{}type          0x{:02X}{}\n", Indent, File.Type,
                     File.Type == FV_FILETYPE_PEIM  ? " (PEIM)"
                     : File.Type == FV_FILETYPE_PAD ? " (pad)"
                                                    : "");
  Out += fmt::format("{}size          {} bytes\n", Indent, File.Size);
  const uint32_t Alignment = flash::FileDataAlignment(File.Attributes);
  std::string Aligned;
  if (Where.Address) {
    const uint64_t Data = *Where.Address + File.HeaderSize;
    Aligned =
        fmt::format(", data at 0x{:08X}{}", Data, Data % Alignment == 0 ? "" : " NOT aligned");
    if (Data % Alignment != 0) {
      Problems.push_back(fmt::format("file {}: data at 0x{:08X} is not on its {}-byte alignment",
                                     flash::FormatGuid(File.Name), Data, Alignment));
    }
  }
  Out += fmt::format("{}attributes    0x{:02X}: data alignment {}{}{}\n", Indent, File.Attributes,
                     Alignment, Aligned,
                     File.Attributes & FFS_ATTRIB_CHECKSUM ? ", data checksum" : "");
  const uint8_t State = flash::FileStateBits(File.State, Where.ErasedByte);
  Out += fmt::format(
      "{}state         0x{:02X}: {}{}\n", Indent, File.State, flash::FileStateText(State),
      Where.ErasedByte ? fmt::format(" (bits 0x{:02X}, stored inverted)", State) : "");
  // In a volume, a deleted file is one of its normal states (a replaced or removed module): it
  // is shown and not run. Any other state short of complete, or a file on its own that is not
  // complete, is a problem.
  const bool Deleted = Where.Address && flash::FileStateText(State) == "deleted";
  if (flash::FileStateText(State) != "complete" && !Deleted) {
    Problems.push_back(fmt::format("file {}: state 0x{:02X} is not a complete file",
                                   flash::FormatGuid(File.Name), File.State));
  }
  Out += fmt::format("{}checksums     header 0x{:02X} ok, data 0x{:02X} ok{}\n", Indent,
                     Bytes[flash::FILE_HEADER_CHECKSUM_OFFSET],
                     Bytes[flash::FILE_DATA_CHECKSUM_OFFSET],
                     File.Attributes & FFS_ATTRIB_CHECKSUM ? "" : " (fixed value, not computed)");
  if (File.Type == FV_FILETYPE_PAD) {
    std::cout << Out;
    return Problems;
  }
  Out += fmt::format("{}sections      {}\n", Indent, File.Sections.size());
  std::cout << Out;
  const std::string Inner = Indent + "    ";
  // A PEI foundation loads PEIMs and combined PEIM/driver files; the images of any other file
  // (an x64 DXE driver, an application) are shown but are not PEI modules.
  const bool Loaded =
      File.Type == FV_FILETYPE_PEIM || File.Type == FV_FILETYPE_COMBINED_PEIM_DRIVER;
  const auto Keep = [&](std::vector<std::string> Found) {
    return Loaded ? Found : std::vector<std::string>{};
  };
  for (const flash::ParsedSection &Section : File.Sections) {
    const auto Body = Bytes.subspan(Section.BodyOffset(), Section.BodySize());
    std::cout << fmt::format("{}  {:<14} at {:>5}, {:>5} bytes", Indent,
                             flash::SectionTypeName(Section.Type), Section.Offset, Section.Size);
    const std::string Label = flash::SectionTypeName(Section.Type) + " section: ";
    try {
      if (Section.Type == SECTION_USER_INTERFACE) {
        std::cout << "  name " << UiName(Body) << '\n';
      } else if (Section.Type == SECTION_PEI_DEPEX) {
        std::cout << '\n' << Depex(Body, Inner);
      } else if (Section.Type == SECTION_PE32) {
        std::cout << '\n';
        for (const std::string &Problem : Keep(ShowPe(Body, Inner))) {
          Problems.push_back(Label + Problem);
        }
      } else if (Section.Type == SECTION_TE) {
        std::cout << '\n';
        std::optional<uint64_t> Header;
        if (Where.Address) {
          Header = *Where.Address + Section.BodyOffset();
        }
        for (const std::string &Problem : Keep(ShowTe(Body, Inner, Header))) {
          Problems.push_back(Label + Problem);
        }
      } else {
        std::cout << '\n';
      }
    } catch (const flash::FormatError &Error) {
      std::cout << '\n';
      Problems.push_back(Label + Error.what());
    }
  }
  return Problems;
}

std::string VolumeAttributes(uint32_t Attributes) {
  std::vector<std::string> Names;
  const std::pair<uint32_t, const char *> kNames[] = {
      {flash::FVB2_READ_ENABLED_CAP, "read enabled"},
      {flash::FVB2_READ_STATUS, "read status"},
      {flash::FVB2_MEMORY_MAPPED, "memory mapped"},
  };
  Names.push_back(fmt::format("erase polarity {}", Attributes & FVB2_ERASE_POLARITY ? 1 : 0));
  for (const auto &[Bit, Name] : kNames) {
    if (Attributes & Bit) {
      Names.push_back(Name);
    }
  }
  Names.push_back(fmt::format(
      "alignment {}",
      uint64_t{1} << ((Attributes & flash::FVB2_ALIGNMENT_MASK) >> flash::FVB2_ALIGNMENT_SHIFT)));
  return fmt::format("0x{:08X}: {}", Attributes, fmt::join(Names, ", "));
}

std::vector<std::string> ShowVolume(std::span<const uint8_t> Bytes, uint64_t Base) {
  const flash::ParsedVolume Volume = flash::ParseVolume(Bytes);
  flash::CheckFlashRange(Base, Volume.Length);
  std::string Out = "firmware volume\n";
  Out += fmt::format("  file system   {} ({})\n",
                     flash::VolumeKindName(flash::KindOfFileSystem(Volume.FileSystem)),
                     flash::FormatGuid(Volume.FileSystem));
  Out += fmt::format("  length        {} bytes, flash 0x{:08X}..0x{:08X}\n", Volume.Length, Base,
                     Base + Volume.Length - 1);
  Out += fmt::format("  attributes    {}\n", VolumeAttributes(Volume.Attributes));
  Out += fmt::format("  header        {} bytes, checksum 0x{:04X} ok, revision {}, {}\n",
                     Volume.HeaderLength, Volume.Checksum, Volume.Revision,
                     Volume.ExtHeaderOffset == 0
                         ? std::string("no extended header")
                         : fmt::format("extended header at {}", Volume.ExtHeaderOffset));
  Out += fmt::format("  name GUID     {}\n",
                     Volume.Name ? flash::FormatGuid(*Volume.Name) : std::string("none"));
  for (const flash::BlockMapEntry &Entry : Volume.BlockMap) {
    Out += fmt::format("  block map     {} blocks of {} bytes\n", Entry.NumBlocks, Entry.Length);
  }
  Out += fmt::format("  files         {}\n", Volume.Files.size());
  Out += fmt::format("  free space    {} bytes at 0x{:05X}, all 0x{:02X} (erased)\n",
                     Volume.Length - Volume.FreeOffset, Volume.FreeOffset, Volume.ErasedByte());
  std::cout << Out;
  std::vector<std::string> Problems;
  for (const flash::VolumeFile &Entry : Volume.Files) {
    std::cout << fmt::format("file at 0x{:05X}, flash 0x{:08X}{}\n", Entry.Offset,
                             Base + Entry.Offset, Entry.Name.empty() ? "" : ": " + Entry.Name);
    const auto Problems1 = ShowFfs(Bytes.subspan(Entry.Offset, Entry.File.Size), "  ",
                                   {Base + Entry.Offset, Volume.ErasedByte()});
    Problems.insert(Problems.end(), Problems1.begin(), Problems1.end());
  }
  return Problems;
}

bool IsVolume(std::span<const uint8_t> Bytes) {
  return Bytes.size() >= flash::FV_HEADER_FIXED_SIZE &&
         flash::Get32(&Bytes[offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE &&
         flash::Get64(&Bytes[offsetof(FV_HEADER, FvLength)]) == Bytes.size();
}

bool IsFfsFile(std::span<const uint8_t> Bytes) {
  try {
    flash::ParseFile(Bytes);
    return true;
  } catch (const flash::FormatError &) {
    return false;
  }
}

bool HoldsVolume(std::span<const uint8_t> Bytes) {
  for (size_t At = 0; At + flash::FV_HEADER_FIXED_SIZE <= Bytes.size(); At += 8) {
    if (flash::Get32(&Bytes[At + offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE) {
      return true;
    }
  }
  return false;
}

// A whole flash image: its range, then in flash order every volume (FFS2 ones with their files)
// and every region between volumes.
std::vector<std::string> ShowFlashImage(std::span<const uint8_t> Bytes, uint64_t Base) {
  const flash::FlashImage Image = flash::ReadFlashImage(Bytes, Base);
  std::cout << fmt::format("flash image\n  size          {} bytes, flash 0x{:08X}..0x{:08X}\n",
                           Bytes.size(), Base, Base + Bytes.size() - 1);
  std::cout << fmt::format("  volumes       {}\n", Image.Volumes.size());
  std::vector<std::string> Problems;
  size_t NextRegion = 0;
  const auto ShowRegionsBefore = [&](uint64_t Offset) {
    for (; NextRegion < Image.Regions.size() && Image.Regions[NextRegion].Offset < Offset;
         NextRegion++) {
      const flash::FlashRegion &Region = Image.Regions[NextRegion];
      std::cout << fmt::format("region at 0x{:05X}, flash 0x{:08X}..0x{:08X}: {} bytes, {}\n",
                               Region.Offset, Base + Region.Offset,
                               Base + Region.Offset + Region.Size - 1, Region.Size,
                               Region.Erased ? "erased (all 0xFF)" : "not a volume");
    }
  };
  for (const flash::FlashVolume &Volume : Image.Volumes) {
    ShowRegionsBefore(Volume.Offset);
    std::cout << fmt::format("volume at 0x{:05X}, flash 0x{:08X}..0x{:08X}\n", Volume.Offset,
                             Base + Volume.Offset, Base + Volume.Offset + Volume.Size - 1);
    const auto Contents = Bytes.subspan(Volume.Offset, Volume.Size);
    if (flash::IsVariableStoreVolume(Contents)) {
      std::cout << fmt::format("  file system   {}, a variable store\n",
                               flash::FormatGuid(Volume.FileSystem))
                << VariableStoreReport(Contents, Base + Volume.Offset, Problems);
      continue;
    }
    if (!Volume.Parsed) {
      std::cout << fmt::format("  file system   {}, {}: its contents are not read\n",
                               flash::FormatGuid(Volume.FileSystem),
                               flash::VolumeKindName(Volume.Kind));
      continue;
    }
    const auto Found = ShowVolume(Bytes.subspan(Volume.Offset, Volume.Size), Base + Volume.Offset);
    Problems.insert(Problems.end(), Found.begin(), Found.end());
  }
  ShowRegionsBefore(Bytes.size());
  return Problems;
}

}  // namespace

int RunImage(const std::string &File, std::optional<uint64_t> Base) {
  FileArguments Files;
  Files.Input("image FILE", File);
  Files.Check();
  std::vector<uint8_t> Bytes = ReadInputFile(File, kMaxImageFileBytes, "image");
  std::vector<std::string> Problems;
  // The report is held until the whole file has been read: a file that turns out to be no
  // image gets its error alone, not the first lines of a report that cannot be finished.
  std::ostringstream Report;
  std::streambuf *const Terminal = std::cout.rdbuf(Report.rdbuf());
  try {
    // Each heading only once the file reads as what it names: a file that is no image prints
    // nothing but its error.
    if (Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
      flash::ParsePe(Bytes);
      std::cout << "PE32 image\n";
      Problems = ShowPe(Bytes, "  ");
    } else if (Bytes.size() >= 2 && Bytes[0] == 'V' && Bytes[1] == 'Z') {
      flash::ParseTe(Bytes);
      std::cout << "TE image\n";
      Problems = ShowTe(Bytes, "  ", std::nullopt);
    } else if (IsVolume(Bytes) && flash::IsVariableStoreVolume(Bytes)) {
      const uint64_t At = Base.value_or(MCU_FV_BASE);
      std::cout << fmt::format(
                       "variable store volume\n  length        {} bytes, flash "
                       "0x{:08X}..0x{:08X}\n",
                       Bytes.size(), At, At + Bytes.size() - 1)
                << VariableStoreReport(Bytes, At, Problems);
    } else if (IsVolume(Bytes)) {
      Problems = ShowVolume(Bytes, Base.value_or(MCU_FV_BASE));
    } else if (IsFfsFile(Bytes) || !HoldsVolume(Bytes)) {
      try {
        flash::ParseFile(Bytes);
      } catch (const flash::FormatError &Error) {
        throw flash::FormatError(
            fmt::format("neither a PE32 or TE image nor a firmware volume or flash image nor an "
                        "FFS file: {}",
                        Error.what()));
      }
      std::cout << "FFS file\n";
      Problems = ShowFfs(Bytes, "  ", {});
    } else {
      Problems = ShowFlashImage(Bytes, Base.value_or(flash::TopOfFourGiB(Bytes.size())));
    }
  } catch (const flash::FormatError &Error) {
    std::cout.rdbuf(Terminal);
    throw std::runtime_error(fmt::format("{}: {}", File, Error.what()));
  } catch (...) {
    std::cout.rdbuf(Terminal);
    throw;
  }
  std::cout.rdbuf(Terminal);
  std::cout << Report.str();
  for (const std::string &Problem : Problems) {
    std::cout << "problem: " << cli::EscapeText(Problem) << '\n';
  }
  return Problems.empty() ? kExitClean : kExitFailure;
}

void AddImageCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  struct ImageOptions {
    std::string File;
    std::optional<uint64_t> Base;
  };
  auto Options = std::make_shared<ImageOptions>();
  CLI::App *Command = Tool.AddCommand(
      Parent, "image",
      "inspect a PE32 (.efi) or TE (.te) image, an FFS file (.ffs), a volume (.fv) or a flash "
      "image",
      [Options] { return RunImage(Options->File, Options->Base); });
  Command->add_option("FILE", Options->File, "the image, FFS file, firmware volume or flash image")
      ->required()
      ->check(cli::FilePath());
  Command
      ->add_option("--base", Options->Base,
                   "flash address of a firmware volume (default: the build's MCU_FV_BASE) or "
                   "of a flash image's first byte (default: the image ends at 4 GiB)")
      ->transform(cli::Number(flash::FLASH_ADDRESS_LIMIT - 1, "below 4 GiB"));
}

}  // namespace mcufw
