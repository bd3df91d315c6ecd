/*
 * Turns a flash image or a bare volume into a flat list of rows, then renders that list as a text
 * table or as JSON. Both summarizing functions use readers that go up to the first fault, so a
 * damaged image still yields the rows before it. A builder appends to the summary's own row vector
 * and recurses from volume to file to sections and back to volume, with one decode budget for the
 * whole walk. Row order and depth carry the structure: nested rows follow the file that holds
 * them. The renderers work from the finished summary alone, so both formats show the same rows.
 */
#include "Tools/Mcufw/Image/ImageSummary.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Flash/BuildRecord.h"
#include "Tools/Flash/Encapsulation.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/PeImage.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Image/FileReport.h"

namespace mcufw {
namespace {

// Files an IA-32 PEI foundation runs from flash where they lie: whether their image is rebased
// for that place is worth a column.
bool RunsInPlace(uint8_t Type) {
  return Type == FV_FILETYPE_SECURITY_CORE || Type == FV_FILETYPE_PEI_CORE ||
         Type == FV_FILETYPE_PEIM || Type == FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

// "yes", "NO" or "unknown" for the first TE or PE32 image of a file that runs in place; empty
// for any other file.
std::string InPlace(const flash::ParsedFile &File, std::span<const uint8_t> Bytes,
                    std::optional<uint64_t> Address) {
  // An empty result means the question does not arise for this file; the renderers leave it out of
  // the text and write null in the JSON.
  if (!RunsInPlace(File.Type)) {
    return "";
  }
  // The first TE or PE32 section decides, and later ones are not looked at. Encapsulated sections
  // are not opened here, so an image inside one leaves the result empty.
  for (const flash::ParsedSection &Section : File.Sections) {
    const auto Body = Bytes.subspan(Section.BodyOffset(), Section.BodySize());
    try {
      if (Section.Type == SECTION_TE) {
        if (!Address) {
          return "unknown";
        }
        const flash::TeImage Te = flash::ParseTe(Body);
        // A TE image has lost part of its original PE headers, so the base it needs is not simply
        // the address of its body; InPlaceImageBase works it out from that address.
        return Te.ImageBase == Te.InPlaceImageBase(*Address + Section.BodyOffset()) ? "yes" : "NO";
      }
      if (Section.Type == SECTION_PE32) {
        if (!Address) {
          return "unknown";
        }
        // A PE32 image keeps its headers, so its base must equal the address of the section body:
        // a file at 0xFFF00000 with a body offset of 0x44 needs an image base of 0xFFF00044.
        return flash::ParsePe(Body).ImageBase == *Address + Section.BodyOffset() ? "yes" : "NO";
      }
    } catch (const flash::FormatError &) {
      // An image that does not parse counts as not in place and does not end the summary. With no
      // address the answer is already "unknown" before any parsing.
      return "NO";
    }
  }
  return "";
}

constexpr flash::Guid kVolumeTopFile = flash::GuidBytes(VOLUME_TOP_FILE_GUID);

// Volume calls File for each file, File calls Nested with the file's sections, and Nested calls
// Volume for each volume image it finds. Rows refers to the vector of the summary being built, so
// that summary must outlive the builder.
struct Builder {
  std::vector<SummaryRow> &Rows;
  // Handed by address to every OpenEncapsulation call, so sibling and nested sections draw on one
  // amount instead of each starting afresh.
  uint64_t Budget = flash::DECODE_BUDGET_BYTES;  // what all LZMA sections may decode to

  void Volume(std::span<const uint8_t> Bytes, uint64_t Offset, std::optional<uint64_t> Address,
              unsigned Depth, const flash::ParsedVolume &Parsed) {
    Rows.push_back({"volume", Depth, Offset, Address, Parsed.Length,
                    Parsed.Name ? flash::FormatGuid(*Parsed.Name) : "", "",
                    flash::VolumeKindName(flash::KindOfFileSystem(Parsed.FileSystem)), "",
                    std::nullopt, ""});
    for (const flash::VolumeFile &Entry : Parsed.Files) {
      std::optional<uint64_t> At;
      // File offsets count from the start of the volume: a volume at 0xFFE00000 with a file at
      // 0x48 puts that file at 0xFFE00048. An unknown address stays unknown all the way down.
      if (Address) {
        At = *Address + Entry.Offset;
      }
      // The file gets only its own bytes, because the section offsets used further down count from
      // the file's header, not from the volume.
      File(Bytes.subspan(Entry.Offset, Entry.File.Size), Entry, At, Depth);
    }
  }

  void File(std::span<const uint8_t> Bytes, const flash::VolumeFile &Entry,
            std::optional<uint64_t> Address, unsigned Depth) {
    const flash::ParsedFile &Parsed = Entry.File;
    SummaryRow Row{"file",
                   Depth,
                   Entry.Offset,
                   Address,
                   Parsed.Size,
                   flash::FormatGuid(Parsed.Name),
                   Entry.Name,
                   flash::FileTypeName(Parsed.Type),
                   flash::FileStateText(Entry.State),
                   std::nullopt,
                   InPlace(Parsed, Bytes, Address)};
    // A pad file only fills space, so its name identifies nothing and would clutter the GUID
    // column.
    if (Parsed.Type == FV_FILETYPE_PAD) {
      Row.Guid = "";
    }
    // The label is a stand-by for a file known by its fixed GUID; a user-interface name, when
    // there is one, wins.
    if (Parsed.Name == kVolumeTopFile && Row.Name.empty()) {
      Row.Name = "(Volume Top File)";
    }
    const auto Records = flash::FindBuildRecords(Bytes);
    // The value is shown only when exactly one record is found; with several there would be no
    // telling which one speaks for the file.
    if (Records.size() == 1) {
      Row.ControlValue = Records[0].ControlValue;
    }
    // The file's row must go in before its sections are walked, or nested volumes would appear
    // above the file that holds them.
    Rows.push_back(Row);
    Nested(Bytes, Parsed.Sections, Address, Depth + 1);
  }

  // The volumes a file holds, in volume-image sections, directly or inside encapsulations.
  void Nested(std::span<const uint8_t> Bytes, const std::vector<flash::ParsedSection> &Sections,
              std::optional<uint64_t> Address, unsigned Depth, unsigned Wrapped = 0) {
    // Past either limit the walk ends without adding a row. Depth counts volumes inside files,
    // while Wrapped counts encapsulations since the last file: File starts Nested with Wrapped at
    // 0 again.
    if (Depth > kMaxNestedVolumes || Wrapped > kMaxEncapsulations) {
      return;
    }
    for (const flash::ParsedSection &Section : Sections) {
      // The try is inside the loop, so a section that does not read costs one fault row and the
      // walk goes on with the next section.
      try {
        if (Section.Type == SECTION_FIRMWARE_VOLUME_IMAGE) {
          const auto Body = Bytes.subspan(Section.BodyOffset(), Section.BodySize());
          std::optional<uint64_t> At;
          if (Address) {
            At = *Address + Section.BodyOffset();
          }
          const flash::VolumeReading Read = flash::ReadVolumeUpToFault(Body);
          // The header may read although something after it does not. The volume and the files
          // read so far are listed first, then the fault.
          if (Read.HeaderRead) {
            Volume(Body, Section.BodyOffset(), At, Depth, Read.Volume);
          }
          if (!Read.Fault.empty()) {
            Fault(Section.BodyOffset(), Depth, "volume inside: " + Read.Fault);
          }
        } else if (Section.Type == SECTION_GUID_DEFINED || Section.Type == SECTION_COMPRESSION) {
          // The opener gets the whole section, header included, because the fields that tell how
          // the data is encoded follow the common section header.
          const auto Opened =
              flash::OpenEncapsulation(Section.Type, Bytes.subspan(Section.Offset, Section.Size),
                                       Section.HeaderSize, &Budget);
          if (Opened) {
            // Decoded sections lie nowhere in flash; sections as they are still do.
            std::optional<uint64_t> At;
            // The test compares the descriptive text that OpenEncapsulation returns, so rewording
            // it there would make these addresses unknown. The data starts DataOffset bytes into
            // the section: a file at 0xFFF00000 with a section at 0x18 and a DataOffset of 0x18
            // gives 0xFFF00030.
            if (Address && Opened->Encoding == "sections as they are") {
              At = *Address + Section.Offset +
                   flash::ReadGuidDefined(Bytes.subspan(Section.Offset, Section.Size),
                                          Section.HeaderSize)
                       .DataOffset;
            }
            // Depth stays as it is, since only a volume adds a level to the rows, not its
            // wrapping. From here on, section offsets count from the start of the opened bytes.
            Nested(Opened->Bytes, Opened->Sections, At, Depth, Wrapped + 1);
          }
        }
      } catch (const flash::FormatError &Error) {
        Fault(Section.Offset, Depth, Error.what());
      }
    }
  }

  void Fault(uint64_t Offset, unsigned Depth, const std::string &Text) {
    // The message travels in the row's name field. Both renderers test for the kind "FAULT" before
    // anything else and print that field as the message.
    Rows.push_back({"FAULT", Depth, Offset, std::nullopt, 0, "", Text, "", "", std::nullopt, ""});
  }
};

}  // namespace

ImageSummary SummarizeFlashImage(std::span<const uint8_t> Bytes, uint64_t Base) {
  const flash::FlashImage Image = flash::ReadFlashImageUpToFault(Bytes, Base);
  // The fault is kept in the summary as well as in a row, so a caller can test for it without
  // searching the rows.
  ImageSummary Summary{Bytes.size(), Base, {}, Image.Fault, Image.FaultOffset};
  Builder Add{Summary.Rows};
  // With a descriptor, the ranges between volumes are shown inside the BIOS region only: the
  // other regions have their own rows.
  uint64_t GapsFrom = 0, GapsTo = Bytes.size();
  if (Image.Descriptor) {
    std::vector<flash::FlashRegionEntry> Regions = Image.Descriptor->Regions;
    // The image is const, so a copy is sorted; region rows then come in flash order whatever order
    // the descriptor lists them in.
    std::sort(Regions.begin(), Regions.end(),
              [](const auto &A, const auto &B) { return A.Offset < B.Offset; });
    if (const flash::FlashRegionEntry *Bios = Image.Descriptor->Bios()) {
      GapsFrom = Bios->Offset;
      // Widened before the addition, so that the end of the region cannot wrap in a narrower type.
      GapsTo = uint64_t{Bios->Offset} + Bios->Size;
    }
    for (const flash::FlashRegionEntry &Region : Regions) {
      // Only the BIOS region is mapped into the processor's address space.
      std::optional<uint64_t> Flash;
      if (Region.Index == 1) {
        Flash = Base + Region.Offset;
      }
      Summary.Rows.push_back({"region", 0, Region.Offset, Flash, Region.Size, "", Region.Name,
                              fmt::format("FLREG{}", Region.Index), "", std::nullopt, ""});
    }
  }
  size_t NextGap = 0;
  // Adds the gaps that start before Offset. NextGap lives outside the lambda, so each gap is
  // visited once over all calls; this relies on gaps and volumes both coming in ascending order.
  const auto GapsBefore = [&](uint64_t Offset) {
    for (; NextGap < Image.Regions.size() && Image.Regions[NextGap].Offset < Offset; NextGap++) {
      const flash::FlashRegion &Gap = Image.Regions[NextGap];
      // The gap is clipped to the window: with a BIOS region of 0x1000 to 0x5000, a gap from 0 to
      // 0x2000 shrinks to 0x1000 to 0x2000. A gap wholly outside ends up with From >= To and is
      // skipped.
      const uint64_t From = std::max<uint64_t>(Gap.Offset, GapsFrom);
      const uint64_t To = std::min<uint64_t>(uint64_t{Gap.Offset} + Gap.Size, GapsTo);
      if (From >= To) {
        continue;
      }
      const auto Range = Bytes.subspan(From, To - From);
      // Tested on the clipped range, so bytes that belong to another region do not affect the
      // answer.
      const bool Erased =
          std::all_of(Range.begin(), Range.end(), [](uint8_t Byte) { return Byte == 0xFF; });
      Summary.Rows.push_back({"gap", 0, From, Base + From, To - From, "", "",
                              Erased ? "erased" : "not a volume", "", std::nullopt, ""});
    }
  };
  for (const flash::FlashVolume &Volume : Image.Volumes) {
    GapsBefore(Volume.Offset);
    const auto Contents = Bytes.subspan(Volume.Offset, Volume.Size);
    // A volume whose contents were not parsed still gets its row, with its kind but no files below
    // it.
    if (Volume.Parsed) {
      Add.Volume(Contents, Volume.Offset, Base + Volume.Offset, 0, *Volume.Parsed);
    } else {
      Summary.Rows.push_back({"volume", 0, Volume.Offset, Base + Volume.Offset, Volume.Size, "", "",
                              flash::VolumeKindName(Volume.Kind), "", std::nullopt, ""});
    }
  }
  // Flushes the gaps after the last volume. After a fault only those that start before it are
  // listed, so the fault row comes last.
  GapsBefore(Image.Fault.empty() ? Bytes.size() : Image.FaultOffset);
  if (!Image.Fault.empty()) {
    Add.Fault(Image.FaultOffset, 0, Image.Fault);
  }
  return Summary;
}

ImageSummary SummarizeVolume(std::span<const uint8_t> Bytes, std::optional<uint64_t> Base) {
  const flash::VolumeReading Read = flash::ReadVolumeUpToFault(Bytes);
  // The fault of a bare volume is placed at offset 0, the start of the volume, both here and in
  // its row.
  ImageSummary Summary{Bytes.size(), Base, {}, Read.Fault, 0};
  Builder Add{Summary.Rows};
  if (Read.HeaderRead) {
    Add.Volume(Bytes, 0, Base, 0, Read.Volume);
  }
  if (!Read.Fault.empty()) {
    Add.Fault(0, 0, Read.Fault);
  }
  return Summary;
}

std::string SummaryText(const ImageSummary &Summary) {
  // The column widths must match those of the row format below. The first column holds the kind,
  // indented by two spaces per depth.
  std::string Out = fmt::format("{:<10} {:>8} {:>10} {:>9}  {:<36}  {:<18} {:<9} {}\n", "",
                                "offset", "flash", "bytes", "GUID", "type", "state", "name");
  for (const SummaryRow &Row : Summary.Rows) {
    // Fault rows have no size, GUID or type to show, so the message takes the place of those
    // columns. It is escaped because it may hold any bytes.
    if (Row.Kind == "FAULT") {
      Out += fmt::format("{:<10} {:>8}  {}\n", std::string(2 * Row.Depth, ' ') + "FAULT",
                         fmt::format("0x{:X}", Row.Offset), cli::EscapeText(Row.Name));
      continue;
    }
    // These values are present on few rows, so they trail the name and are labelled instead of
    // having columns.
    std::string Extras;
    if (Row.ControlValue) {
      Extras += fmt::format("  control 0x{:02X}", *Row.ControlValue);
    }
    if (!Row.InPlace.empty()) {
      Extras += "  in place " + Row.InPlace;
    }
    Out += fmt::format(
        "{:<10} {:>8} {:>10} {:>9}  {:<36}  {:<18} {:<9} {}{}\n",
        std::string(2 * Row.Depth, ' ') + Row.Kind, fmt::format("0x{:X}", Row.Offset),
        Row.Flash ? fmt::format("0x{:08X}", *Row.Flash) : std::string("-"), Row.Size,
        Row.Guid.empty() ? "-" : Row.Guid, Row.Type, Row.State.empty() ? "-" : Row.State,
        Row.Name.empty() ? "" : cli::QuotedText(Row.Name), Extras);
  }
  return Out;
}

std::string SummaryJson(const ImageSummary &Summary, const std::vector<std::string> &Problems) {
  nlohmann::json Rows = nlohmann::json::array();
  for (const SummaryRow &Row : Summary.Rows) {
    nlohmann::json Each = {{"kind", Row.Kind == "FAULT" ? "fault" : Row.Kind},
                           {"depth", Row.Depth},
                           {"offset", Row.Offset}};
    // A fault object has just kind, depth, offset and fault; the keys added below are absent from
    // it.
    if (Row.Kind == "FAULT") {
      Each["fault"] = Row.Name;
      Rows.push_back(Each);
      continue;
    }
    // Missing values are written as null and not left out, so every row other than a fault has the
    // same keys.
    Each["flash"] = Row.Flash ? nlohmann::json(*Row.Flash) : nlohmann::json(nullptr);
    Each["size"] = Row.Size;
    Each["guid"] = Row.Guid.empty() ? nlohmann::json(nullptr) : nlohmann::json(Row.Guid);
    Each["name"] = Row.Name.empty() ? nlohmann::json(nullptr) : nlohmann::json(Row.Name);
    Each["type"] = Row.Type;
    Each["state"] = Row.State.empty() ? nlohmann::json(nullptr) : nlohmann::json(Row.State);
    Each["control_value"] =
        Row.ControlValue ? nlohmann::json(*Row.ControlValue) : nlohmann::json(nullptr);
    Each["in_place"] = Row.InPlace.empty() ? nlohmann::json(nullptr) : nlohmann::json(Row.InPlace);
    Rows.push_back(Each);
  }
  // nlohmann::json makes an object of a list whose elements are all pairs that start with a
  // string, which is why no explicit object call is needed.
  const nlohmann::json Document = {
      {"size", Summary.Size},
      {"base", Summary.Base ? nlohmann::json(*Summary.Base) : nlohmann::json(nullptr)},
      {"rows", Rows},
      {"fault", Summary.Fault.empty() ? nlohmann::json(nullptr) : nlohmann::json(Summary.Fault)},
      {"problems", Problems}};
  // Names and faults may hold any bytes: invalid UTF-8 is replaced, not thrown on.
  return Document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace mcufw
