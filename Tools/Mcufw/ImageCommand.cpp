// mcufw image: what a built PE32 image or FFS file holds, parsed with the packer's library.
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "Ffs.h"
#include "FileArguments.h"
#include "Guid.h"
#include "PeImage.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

// PEI dependency expression op codes beyond those the packer writes (PI standard, volume 1).
constexpr uint8_t kDepexOr = 0x04;
constexpr uint8_t kDepexNot = 0x05;
constexpr uint8_t kDepexFalse = 0x07;

// PE section characteristic bits that SectionFlags names together with those taken from ffspack.
constexpr uint32_t kScnCode = 0x00000020;
constexpr uint32_t kScnInitializedData = 0x00000040;
constexpr uint32_t kScnDiscardable = 0x02000000;
constexpr uint32_t kScnExecute = 0x20000000;
constexpr uint32_t kScnRead = 0x40000000;

// Gives the GUID as it is stored in a file: the first three fields little-endian, the last eight
// bytes in order. A Data1 of 0x12345678 becomes 78 56 34 12. Shifting instead of copying memory
// keeps this independent of the host's byte order.
ffspack::Guid StoredGuid(const EFI_GUID &Value) {
  ffspack::Guid Bytes{};
  for (unsigned Byte = 0; Byte < 4; Byte++) {
    Bytes[Byte] = static_cast<uint8_t>(Value.Data1 >> (8 * Byte));
  }
  Bytes[4] = static_cast<uint8_t>(Value.Data2);
  Bytes[5] = static_cast<uint8_t>(Value.Data2 >> 8);
  Bytes[6] = static_cast<uint8_t>(Value.Data3);
  Bytes[7] = static_cast<uint8_t>(Value.Data3 >> 8);
  for (unsigned Byte = 0; Byte < 8; Byte++) {
    Bytes[8 + Byte] = Value.Data4[Byte];
  }
  return Bytes;
}

std::string GuidText(const ffspack::Guid &Value) {
  struct Known {
    const char *Name;
    EFI_GUID Guid;
  };
  const Known kKnown[] = {
      {"EFI_PEI_SMBUS2_PPI_GUID", EFI_PEI_SMBUS2_PPI_GUID},
      {"EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID", EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID},
  };
  // The comparison is made on stored bytes, the form a dependency expression holds, so each known
  // GUID is converted first.
  for (const Known &Entry : kKnown) {
    if (StoredGuid(Entry.Guid) == Value) {
      return fmt::format("{} ({})", Entry.Name, ffspack::FormatGuid(Value));
    }
  }
  return ffspack::FormatGuid(Value);
}

// Entries of the base relocation directory that move an address (padding not counted).
std::string RelocationSummary(const ffspack::PeImage &Image) {
  const ffspack::PeRelocations &R = Image.Relocations;
  // Tells an image without the directory from one whose directory has no entries; both show 0, but
  // only the first gets the remark.
  if (Image.Directory(ffspack::PE_DIRECTORY_BASERELOC).Size == 0) {
    return "0 (no base relocation directory)";
  }
  // The counts reached before the problem are still printed, which shows how far the directory
  // made sense.
  if (!R.Problem.empty()) {
    return fmt::format("{} in {} blocks, then: {}", R.Entries, R.Blocks, R.Problem);
  }
  return fmt::format("{} in {} blocks", R.Entries, R.Blocks);
}

// The raw value comes first, so bits without a name are not lost: 0x60000020 prints as "0x60000020
// code read execute".
std::string SectionFlags(uint32_t Flags) {
  std::string Text;
  const std::pair<uint32_t, const char *> kNames[] = {
      {kScnCode, "code"},
      {kScnInitializedData, "data"},
      {ffspack::PE_SCN_CNT_UNINITIALIZED_DATA, "bss"},
      {kScnDiscardable, "discardable"},
      {kScnRead, "read"},
      {ffspack::PE_SCN_MEM_WRITE, "WRITE"},
      {kScnExecute, "execute"},
  };
  for (const auto &[Bit, Name] : kNames) {
    if (Flags & Bit) {
      Text += Text.empty() ? Name : std::string(" ") + Name;
    }
  }
  return fmt::format("0x{:08X} {}", Flags, Text);
}

// Prints the image; returns its problems as a PEI module.
std::vector<std::string> ShowPe(std::span<const uint8_t> Bytes, const std::string &Indent) {
  // A FormatError from here leaves before anything is printed. The text is gathered in Out and
  // written in one go at the end, so no half report appears.
  const ffspack::PeImage Image = ffspack::ParsePe(Bytes);
  std::string Out;
  Out += fmt::format("{}machine       0x{:04X}{}\n", Indent, Image.Machine,
                     Image.Machine == ffspack::PE_MACHINE_I386 ? " (i386)" : "");
  Out += fmt::format("{}subsystem     {}{}\n", Indent, Image.Subsystem,
                     Image.Subsystem == ffspack::PE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER
                         ? " (EFI boot service driver)"
                         : "");
  Out += fmt::format("{}entry         RVA 0x{:08X}\n", Indent, Image.EntryRva);
  Out += fmt::format("{}image base    0x{:08X}\n", Indent, Image.ImageBase);
  Out += fmt::format("{}image size    {} bytes (file {} bytes, headers {})\n", Indent,
                     Image.SizeOfImage, Bytes.size(), Image.SizeOfHeaders);
  Out += fmt::format("{}alignment     section {}, file {}\n", Indent, Image.SectionAlignment,
                     Image.FileAlignment);
  Out += fmt::format("{}sections      {}\n", Indent, Image.Sections.size());
  bool Writable = false;
  for (const ffspack::PeSection &Section : Image.Sections) {
    // The section name comes from the file's own bytes and is escaped before it reaches the
    // terminal.
    Out += fmt::format("{}  {:<8} RVA 0x{:08X} virtual {:>6} raw {:>6}  {}\n", Indent,
                       toolfiles::EscapeText(Section.Name), Section.VirtualAddress,
                       Section.VirtualSize, Section.RawSize, SectionFlags(Section.Characteristics));
    // One writable section is enough to set this for the whole image.
    Writable = Writable || (Section.Characteristics & ffspack::PE_SCN_MEM_WRITE);
  }
  Out += fmt::format("{}relocations   {}\n", Indent, RelocationSummary(Image));
  std::vector<std::string> Imports;
  // The three directories in which a PE image can record imports; a size of zero counts as absent.
  for (unsigned Index : {ffspack::PE_DIRECTORY_IMPORT, ffspack::PE_DIRECTORY_IAT,
                         ffspack::PE_DIRECTORY_DELAY_IMPORT}) {
    const ffspack::PeDirectory Directory = Image.Directory(Index);
    if (Directory.Size != 0) {
      Imports.push_back(fmt::format("directory {} ({} bytes at RVA 0x{:X})", Index, Directory.Size,
                                    Directory.Rva));
    }
  }
  Out += fmt::format("{}imports       {}\n", Indent,
                     Imports.empty() ? "none" : fmt::format("{}", fmt::join(Imports, ", ")));
  Out += fmt::format("{}writable      {}\n", Indent,
                     Writable ? "yes: a section is writable" : "no section is writable");
  std::cout << Out;
  // The verdict comes from the parsed image and not from the text above, so changing the report
  // does not change which problems are found.
  return ffspack::PeimProblems(Image);
}

// Reads little-endian UTF-16 up to the null unit: the bytes 50 00 45 00 00 00 give "PE". Units
// outside printable ASCII become a question mark, so the result needs no further escaping for
// control characters. An odd last byte is ignored.
std::string UiName(std::span<const uint8_t> Body) {
  std::string Name;
  for (size_t At = 0; At + 1 < Body.size(); At += 2) {
    const uint16_t Unit = static_cast<uint16_t>(Body[At] | Body[At + 1] << 8);
    if (Unit == 0) {
      return "\"" + Name + "\"";
    }
    Name += Unit >= 0x20 && Unit < 0x7F ? static_cast<char>(Unit) : '?';
  }
  // Reached when the body runs out before a null unit, which includes an empty body.
  return "\"" + Name + "\" (no terminator)";
}

// Lists the ops in stored order without evaluating them. Every way out returns the lines gathered
// so far, so a malformed expression still shows the part that decodes.
std::string Depex(std::span<const uint8_t> Body, const std::string &Indent) {
  std::string Out;
  for (size_t At = 0; At < Body.size();) {
    const uint8_t Op = Body[At];
    if (Op == ffspack::DEPEX_PUSH) {
      // A PUSH takes 17 bytes, the op and a 16-byte GUID, and the count left includes the op
      // itself. In a 40-byte body a PUSH at 24 has only 16 left and is cut short; without this
      // test the copy would run past the end.
      if (Body.size() - At < 17) {
        return Out + fmt::format("{}PUSH cut short at byte {}\n", Indent, At);
      }
      ffspack::Guid Value{};
      std::copy_n(Body.begin() + static_cast<std::ptrdiff_t>(At + 1), 16, Value.begin());
      Out += fmt::format("{}PUSH {}\n", Indent, GuidText(Value));
      At += 17;
      continue;
    }
    const char *Name = Op == ffspack::DEPEX_AND    ? "AND"
                       : Op == kDepexOr            ? "OR"
                       : Op == kDepexNot           ? "NOT"
                       : Op == ffspack::DEPEX_TRUE ? "TRUE"
                       : Op == kDepexFalse         ? "FALSE"
                       : Op == ffspack::DEPEX_END  ? "END"
                                                   : nullptr;
    // Decoding cannot go on after an unknown op, because its length, and so the start of the next
    // one, is not known.
    if (Name == nullptr) {
      return Out +
             fmt::format("{}op 0x{:02X} at byte {}: not a PEI dependency op\n", Indent, Op, At);
    }
    Out += fmt::format("{}{}\n", Indent, Name);
    At++;
    if (Op == ffspack::DEPEX_END) {
      // At has already moved past END here. In a 20-byte body with a PUSH at 0 and END at 17, At
      // is 18 and 2 bytes are reported.
      if (At != Body.size()) {
        Out += fmt::format("{}({} bytes after END)\n", Indent, Body.size() - At);
      }
      return Out;
    }
  }
  // Only a body that runs out without an END gets here, an empty one included.
  return Out + fmt::format("{}(no END)\n", Indent);
}

// The whole file is parsed before the first line is printed, so a FormatError from ParseFile
// reaches RunImage with nothing written.
std::vector<std::string> ShowFfs(std::span<const uint8_t> Bytes) {
  const ffspack::ParsedFile File = ffspack::ParseFile(Bytes);
  std::vector<std::string> Problems;
  std::cout << fmt::format("FFS file\n  name          {}\n", ffspack::FormatGuid(File.Name));
  std::cout << fmt::format("  type          0x{:02X}{}\n", File.Type,
                           File.Type == ffspack::FV_FILETYPE_PEIM ? " (PEIM)" : "");
  std::cout << fmt::format("  size          {} bytes\n", File.Size);
  std::cout << fmt::format("  attributes    0x{:02X}, state 0x{:02X}\n", File.Attributes,
                           File.State);
  // The stored bytes are printed and nothing is summed here; the "ok" rests on ParseFile having
  // accepted the file. Without the checksum attribute the FFS format uses a fixed value for the
  // data checksum.
  std::cout << fmt::format(
      "  checksums     header 0x{:02X} ok, data 0x{:02X} ok{}\n",
      Bytes[ffspack::FILE_HEADER_CHECKSUM_OFFSET], Bytes[ffspack::FILE_DATA_CHECKSUM_OFFSET],
      File.Attributes & ffspack::FFS_ATTRIB_CHECKSUM ? "" : " (fixed value, not computed)");
  std::cout << fmt::format("  sections      {}\n", File.Sections.size());
  for (const ffspack::ParsedSection &Section : File.Sections) {
    // Relies on the parser for sections at least as large as their header: a smaller Size would
    // wrap in the subtraction.
    const auto Body = Bytes.subspan(Section.Offset + ffspack::SECTION_HEADER_SIZE,
                                    Section.Size - ffspack::SECTION_HEADER_SIZE);
    // The line is left open on purpose. Each branch below must end it: a name goes on the same
    // line, while a dependency expression or an image starts on the next.
    std::cout << fmt::format("  {:<14} at {:>5}, {:>5} bytes",
                             ffspack::SectionTypeName(Section.Type), Section.Offset, Section.Size);
    if (Section.Type == ffspack::SECTION_USER_INTERFACE) {
      std::cout << "  name " << UiName(Body) << '\n';
    } else if (Section.Type == ffspack::SECTION_PEI_DEPEX) {
      std::cout << '\n' << Depex(Body, "      ");
    } else if (Section.Type == ffspack::SECTION_PE32) {
      std::cout << '\n';
      // Caught here so that the remaining sections are still shown. If it escaped, RunImage would
      // report the whole file as not being an FFS file.
      try {
        for (const std::string &Problem : ShowPe(Body, "      ")) {
          Problems.push_back("PE32 section: " + Problem);
        }
      } catch (const ffspack::FormatError &Error) {
        Problems.push_back(std::string("PE32 section: ") + Error.what());
      }
    } else {
      std::cout << '\n';
    }
  }
  return Problems;
}

}  // namespace

// Problems in a file that reads give the failure exit code, while a file that does not parse
// leaves as a runtime_error that starts with its path.
int RunImage(const std::string &File) {
  FileArguments Files;
  Files.Input("image FILE", File);
  Files.Check();
  std::vector<uint8_t> Bytes = ReadInputFile(File, kMaxImageFileBytes, "image");
  std::vector<std::string> Problems;
  try {
    // The size test guards the two reads after it. The letters settle the choice: a damaged PE32
    // image is not tried again as an FFS file.
    if (Bytes.size() >= 2 && Bytes[0] == 'M' && Bytes[1] == 'Z') {
      std::cout << "PE32 image\n";
      Problems = ShowPe(Bytes, "  ");
    } else {
      try {
        Problems = ShowFfs(Bytes);
      } catch (const ffspack::FormatError &Error) {
        // Thrown as a FormatError again, so that the handler below adds the path to this message
        // just as it does for a PE32 image.
        throw ffspack::FormatError(
            fmt::format("neither a PE32 image (no 'MZ') nor an FFS file: {}", Error.what()));
      }
    }
  } catch (const ffspack::FormatError &Error) {
    throw std::runtime_error(fmt::format("{}: {}", File, Error.what()));
  }
  // Problems come after the full report, one per line, escaped because they can carry messages
  // built from the file's contents.
  for (const std::string &Problem : Problems) {
    std::cout << "problem: " << toolfiles::EscapeText(Problem) << '\n';
  }
  return Problems.empty() ? kExitClean : kExitFailure;
}

}  // namespace mcufw
