#include "Tools/Mcufw/Image/FileReport.h"

#include <fmt/format.h>

#include <algorithm>

#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Encapsulation.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/Utf8.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Image/CodeReport.h"
#include "Tools/Mcufw/Image/VolumeReport.h"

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

// The UTF-16LE name of a user-interface section, quoted and escaped: letters of any script as
// they are; a surrogate without its pair becomes the three bytes that would encode it, which
// are not UTF-8 and are shown as escapes, like the controls.
std::string UiName(std::span<const uint8_t> Body) {
  std::u16string Units;
  for (size_t At = 0; At + 1 < Body.size(); At += 2) {
    const char16_t Unit = flash::Get16(&Body[At]);
    if (Unit == 0) {
      return cli::QuotedText(flash::Utf16ToUtf8(Units, flash::UnpairedSurrogate::Keep));
    }
    Units += Unit;
  }
  return cli::QuotedText(flash::Utf16ToUtf8(Units, flash::UnpairedSurrogate::Keep)) +
         " (no terminator)";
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

// What the sections of a file are read with: where their container lies in flash (when it
// does), whether their images are PEI modules, and the labels for problems.
struct SectionContext {
  std::optional<uint64_t> Address;  // of the first byte of the bytes the sections lie in
  bool Loaded;                      // a PEI foundation loads the file: PEIM checks apply
  bool InVolume;                    // in flash, whether or not its address is known
  std::string Where;                // "volume ..., file ..."
  unsigned Depth;
  unsigned Wrapped = 0;  // encapsulating sections around these
  uint64_t *Budget;      // what the file's sections may still decode to, together
};

void ShowSections(std::ostream &Stream, std::span<const uint8_t> Bytes,
                  const std::vector<flash::ParsedSection> &Sections, const std::string &Indent,
                  const SectionContext &Context, std::vector<std::string> &Problems) {
  const std::string Inner = Indent + "    ";
  for (const flash::ParsedSection &Section : Sections) {
    const auto Whole = Bytes.subspan(Section.Offset, Section.Size);
    const auto Body = Bytes.subspan(Section.BodyOffset(), Section.BodySize());
    const std::string Type = flash::SectionTypeName(Section.Type);
    Stream << fmt::format("{}  {:<14} at {:>5}, {:>5} bytes", Indent, Type, Section.Offset,
                          Section.Size);
    const std::string Label =
        fmt::format("{}, {} section at {}", Context.Where, Type, Section.Offset);
    const auto Keep = [&](const std::vector<std::string> &Found) {
      if (Context.Loaded) {
        for (const std::string &Problem : Found) {
          Problems.push_back(Label + ": " + Problem);
        }
      }
    };
    try {
      if (Section.Type == SECTION_USER_INTERFACE) {
        Stream << "  name " << UiName(Body) << '\n';
      } else if (Section.Type == SECTION_PEI_DEPEX || Section.Type == SECTION_DXE_DEPEX ||
                 Section.Type == SECTION_MM_DEPEX) {
        Stream << '\n' << Depex(Body, Inner);
      } else if (Section.Type == SECTION_PE32) {
        Stream << '\n';
        Keep(ShowPe(Stream, Body, Inner));
      } else if (Section.Type == SECTION_TE) {
        Stream << '\n';
        std::optional<uint64_t> Header;
        if (Context.Address) {
          Header = *Context.Address + Section.BodyOffset();
        }
        Keep(ShowTe(Stream, Body, Inner, Header));
        if (!Header && Context.InVolume) {
          Stream << Inner << "in place      unknown: the flash address is not known\n";
        }
      } else if (Section.Type == SECTION_FIRMWARE_VOLUME_IMAGE) {
        Stream << '\n';
        if (Context.Depth >= kMaxNestedVolumes) {
          Stream << fmt::format("{}(a volume nested {} deep is not read)\n", Inner, Context.Depth);
        } else {
          std::optional<uint64_t> At;
          if (Context.Address) {
            At = *Context.Address + Section.BodyOffset();
          }
          ShowNestedVolume(Stream, Body, At, Inner, Label, Context.Depth + 1, Context.Budget,
                           Problems);
        }
      } else if (Section.Type == SECTION_GUID_DEFINED || Section.Type == SECTION_COMPRESSION) {
        std::string Decoder;
        if (Section.Type == SECTION_GUID_DEFINED) {
          const flash::GuidDefinedFields Fields = flash::ReadGuidDefined(Whole, Section.HeaderSize);
          Decoder = fmt::format(
              "  {} ({}), data at {}, attributes 0x{:04X}", flash::DecoderName(Fields.Definition),
              flash::FormatGuid(Fields.Definition), Fields.DataOffset, Fields.Attributes);
        }
        if (Context.Wrapped >= kMaxEncapsulations) {
          Stream << Decoder << fmt::format(": inside {} others, not opened\n", Context.Wrapped);
          continue;
        }
        const std::optional<flash::Opened> Opened =
            flash::OpenEncapsulation(Section.Type, Whole, Section.HeaderSize, Context.Budget);
        if (!Opened) {
          Stream << Decoder << ": opaque, not read\n";
          continue;
        }
        Stream << Decoder
               << fmt::format(": {}, {} bytes of sections\n", Opened->Encoding,
                              Opened->Bytes.size());
        // Sections left as they are still lie in flash; decoded ones lie nowhere.
        SectionContext InnerContext = Context;
        InnerContext.Where = Label;
        InnerContext.Wrapped++;
        if (Opened->Encoding != "sections as they are" || !Context.Address) {
          InnerContext.Address.reset();
        } else {
          const flash::GuidDefinedFields Fields = flash::ReadGuidDefined(Whole, Section.HeaderSize);
          InnerContext.Address = *Context.Address + Section.Offset + Fields.DataOffset;
        }
        ShowSections(Stream, Opened->Bytes, Opened->Sections, Inner, InnerContext, Problems);
      } else {
        Stream << '\n';
      }
    } catch (const flash::FormatError &Error) {
      Stream << '\n';
      Problems.push_back(Label + ": " + Error.what());
    }
  }
}

}  // namespace

void ShowFfs(std::ostream &Stream, std::span<const uint8_t> Bytes, const std::string &Indent,
             const FileContext &Context, std::vector<std::string> &Problems) {
  const flash::ParsedFile File = flash::ParseFile(Bytes);
  const std::string Name = flash::FormatGuid(File.Name);
  // A problem names the file by its user-interface name too, when it has one.
  std::string Called = Name;
  for (const flash::ParsedSection &Section : File.Sections) {
    if (Section.Type == SECTION_USER_INTERFACE) {
      const auto Text =
          flash::UserInterfaceText(Bytes.subspan(Section.BodyOffset(), Section.BodySize()));
      if (Text && !Text->empty()) {
        Called = fmt::format("{} ({})", *Text, Name);
      }
      break;
    }
  }
  const std::string Where = Context.Where.empty()
                                ? fmt::format("file {}", Called)
                                : fmt::format("{}, file {}", Context.Where, Called);
  std::string Out;
  Out += fmt::format("{}name          {}\n", Indent, Name);
  Out += fmt::format("{}type          0x{:02X} ({}){}\n", Indent, File.Type,
                     flash::FileTypeName(File.Type), File.Large() ? ", large file" : "");
  Out += fmt::format("{}size          {} bytes\n", Indent, File.Size);
  const uint32_t Alignment = flash::FileDataAlignment(File.Attributes);
  std::string Aligned;
  if (Context.Address) {
    const uint64_t Data = *Context.Address + File.HeaderSize;
    Aligned =
        fmt::format(", data at 0x{:08X}{}", Data, Data % Alignment == 0 ? "" : " NOT aligned");
    if (Data % Alignment != 0) {
      Problems.push_back(fmt::format("{}: data at 0x{:08X} is not on its {}-byte alignment", Where,
                                     Data, Alignment));
    }
  }
  Out += fmt::format("{}attributes    0x{:02X}: data alignment {}{}{}\n", Indent, File.Attributes,
                     Alignment, Aligned,
                     File.Attributes & FFS_ATTRIB_CHECKSUM ? ", data checksum" : "");
  const uint8_t State = flash::FileStateBits(File.State, Context.ErasedByte);
  Out += fmt::format(
      "{}state         0x{:02X}: {}{}\n", Indent, File.State, flash::FileStateText(State),
      Context.ErasedByte ? fmt::format(" (bits 0x{:02X}, stored inverted)", State) : "");
  // In a volume, a deleted file is one of its normal states (a replaced or removed module): it
  // is shown and not run. Any other state short of complete, or a file on its own that is not
  // complete, is a problem.
  const bool Deleted = Context.InVolume && flash::FileStateText(State) == "deleted";
  if (flash::FileStateText(State) != "complete" && !Deleted) {
    Problems.push_back(fmt::format("{}: state 0x{:02X} is not a complete file", Where, File.State));
  }
  Out += fmt::format("{}checksums     header 0x{:02X} ok, data 0x{:02X} ok{}\n", Indent,
                     Bytes[flash::FILE_HEADER_CHECKSUM_OFFSET],
                     Bytes[flash::FILE_DATA_CHECKSUM_OFFSET],
                     File.Attributes & FFS_ATTRIB_CHECKSUM ? "" : " (fixed value, not computed)");
  if (!flash::FileHoldsSections(File.Type)) {
    Out +=
        fmt::format("{}data          {} bytes, no sections\n", Indent, File.Size - File.HeaderSize);
    Stream << Out;
    return;
  }
  Out += fmt::format("{}sections      {}\n", Indent, File.Sections.size());
  Stream << Out;
  // A PEI foundation loads PEIMs and combined PEIM/driver files; the images of any other file
  // (an x64 DXE driver, an application) are shown but are not PEI modules. A deleted file is
  // not loaded either.
  const bool Loaded =
      !Deleted && (File.Type == FV_FILETYPE_PEIM || File.Type == FV_FILETYPE_COMBINED_PEIM_DRIVER);
  uint64_t Budget = flash::DECODE_BUDGET_BYTES;
  ShowSections(Stream, Bytes, File.Sections, Indent,
               {Context.Address, Loaded, Context.InVolume, Where, Context.Depth, 0,
                Context.Budget ? Context.Budget : &Budget},
               Problems);
}

}  // namespace mcufw
