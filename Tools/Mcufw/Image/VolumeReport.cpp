/*
 * Writes the full text report of a volume or a flash image to a stream and gathers problems for
 * the caller. The entry points parse first and then hand over to VolumeLines, which prints the
 * header and passes each file to ShowFfs along with its address, label, depth and budget. A nested
 * volume that does not parse becomes a problem, while at the top level the exception goes to the
 * caller. One decode budget is made per top-level call and lent downwards by pointer. The
 * predicates at the end of the volume code classify raw bytes without reporting anything.
 */
#include "Tools/Mcufw/Image/VolumeReport.h"

#include <fmt/format.h>

#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Encapsulation.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Guid.h"
#include "Tools/Flash/VariableStore.h"
#include "Tools/Flash/Volume.h"
#include "Tools/Mcufw/Image/FileReport.h"
#include "Tools/Mcufw/Image/StoreReport.h"

namespace mcufw {
namespace {

// The raw value stays in front of the names, so bits without a name here can still be seen. Erase
// polarity is printed even when it is 0, since both settings mean something.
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
  // The field holds a power of two, not a size: 4 prints as 16 and 12 as 4096. The shift is done
  // in 64 bits, so an exponent of 31 still gives 2147483648.
  Names.push_back(fmt::format(
      "alignment {}",
      uint64_t{1} << ((Attributes & flash::FVB2_ALIGNMENT_MASK) >> flash::FVB2_ALIGNMENT_SHIFT)));
  return fmt::format("0x{:08X}: {}", Attributes, fmt::join(Names, ", "));
}

// The printed end is inclusive: base 0xFFF00000, offset 0 and length 0x10000 give
// 0xFFF00000..0xFFF0FFFF. Length must be at least 1, or the end would fall below the start.
std::string Range(std::optional<uint64_t> Base, uint64_t Offset, uint64_t Length) {
  return Base ? fmt::format("flash 0x{:08X}..0x{:08X}", *Base + Offset, *Base + Offset + Length - 1)
              : std::string("flash address unknown");
}

// The volume's header lines and files, each after Indent.
void VolumeLines(std::ostream &Stream, std::span<const uint8_t> Bytes,
                 const flash::ParsedVolume &Volume, std::optional<uint64_t> Base,
                 const std::string &Indent, const std::string &Where, unsigned Depth,
                 uint64_t *Budget, std::vector<std::string> &Problems) {
  // Checked before any line is built, so a range that is refused leaves no partial volume header
  // in the stream.
  if (Base) {
    flash::CheckFlashRange(*Base, Volume.Length);
  }
  std::string Out = Indent + "firmware volume\n";
  const std::string In = Indent + "  ";
  Out += fmt::format("{}file system   {} ({})\n", In,
                     flash::VolumeKindName(flash::KindOfFileSystem(Volume.FileSystem)),
                     flash::FormatGuid(Volume.FileSystem));
  Out += fmt::format("{}length        {} bytes, {}\n", In, Volume.Length,
                     Range(Base, 0, Volume.Length));
  Out += fmt::format("{}attributes    {}\n", In, VolumeAttributes(Volume.Attributes));
  // No checksum is computed here: the "ok" rests on the volume having come through the parser.
  Out += fmt::format("{}header        {} bytes, checksum 0x{:04X} ok, revision {}, {}\n", In,
                     Volume.HeaderLength, Volume.Checksum, Volume.Revision,
                     Volume.ExtHeaderOffset == 0
                         ? std::string("no extended header")
                         : fmt::format("extended header at {}", Volume.ExtHeaderOffset));
  Out += fmt::format("{}name GUID     {}\n", In,
                     Volume.Name ? flash::FormatGuid(*Volume.Name) : std::string("none"));
  for (const flash::BlockMapEntry &Entry : Volume.BlockMap) {
    Out +=
        fmt::format("{}block map     {} blocks of {} bytes\n", In, Entry.NumBlocks, Entry.Length);
  }
  Out += fmt::format("{}files         {}\n", In, Volume.Files.size());
  // Free space runs from FreeOffset to the end of the volume: a length of 0x10000 with FreeOffset
  // 0xC000 leaves 16384 bytes.
  Out += fmt::format("{}free space    {} bytes at 0x{:05X}, all 0x{:02X} (erased)\n", In,
                     Volume.Length - Volume.FreeOffset, Volume.FreeOffset, Volume.ErasedByte());
  // The header text must reach the stream before the loop, because ShowFfs writes to the same
  // stream and its lines would otherwise come first.
  Stream << Out;
  for (const flash::VolumeFile &Entry : Volume.Files) {
    Stream << fmt::format("{}file at 0x{:05X}, {}{}\n", Indent, Entry.Offset,
                          Base ? fmt::format("flash 0x{:08X}", *Base + Entry.Offset)
                               : std::string("flash address unknown"),
                          Entry.Name.empty() ? "" : ": " + Entry.Name);
    std::optional<uint64_t> At;
    if (Base) {
      At = *Base + Entry.Offset;
    }
    // The file's details go one indent deeper than its heading. Every file gets the same Budget
    // pointer, so what one file decodes counts against those after it.
    ShowFfs(Stream, Bytes.subspan(Entry.Offset, Entry.File.Size), In,
            {At, Volume.ErasedByte(), true, Where, Depth, Budget}, Problems);
  }
}

}  // namespace

void ShowVolume(std::ostream &Stream, std::span<const uint8_t> Bytes, std::optional<uint64_t> Base,
                std::vector<std::string> &Problems) {
  // Parsing comes before any output, so a volume that does not read throws with the stream
  // untouched.
  const flash::ParsedVolume Volume = flash::ParseVolume(Bytes);
  const std::string Where =
      Base ? fmt::format("volume at flash 0x{:08X}", *Base) : std::string("volume");
  // Lives in this frame and is lent out by pointer, so nothing below may keep the pointer after
  // the call.
  uint64_t Budget = flash::DECODE_BUDGET_BYTES;
  VolumeLines(Stream, Bytes, Volume, Base, "", Where, 0, &Budget, Problems);
}

void ShowNestedVolume(std::ostream &Stream, std::span<const uint8_t> Bytes,
                      std::optional<uint64_t> Base, const std::string &Indent,
                      const std::string &Where, unsigned Depth, uint64_t *Budget,
                      std::vector<std::string> &Problems) {
  // Labels grow with nesting: "volume at flash 0xFFF00000" becomes "volume at flash 0xFFF00000,
  // volume inside", which shows in the list of problems where each one came from.
  const std::string Label = fmt::format("{}, volume inside", Where);
  // A failure here must not end the report of the file around it. The try also covers VolumeLines,
  // so lines already written stay and the message follows them.
  try {
    const flash::ParsedVolume Volume = flash::ParseVolume(Bytes);
    VolumeLines(Stream, Bytes, Volume, Base, Indent, Label, Depth, Budget, Problems);
  } catch (const flash::FormatError &Error) {
    Stream << fmt::format("{}not a volume that reads: {}\n", Indent, Error.what());
    Problems.push_back(fmt::format("{}: {}", Label, Error.what()));
  }
}

bool IsVolume(std::span<const uint8_t> Bytes) {
  // The size test has to come first, since the two reads after it need a whole fixed header. The
  // length must match the span exactly, so a volume that is cut short or followed by other bytes
  // gives false.
  return Bytes.size() >= flash::FV_HEADER_FIXED_SIZE &&
         flash::Get32(&Bytes[offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE &&
         flash::Get64(&Bytes[offsetof(FV_HEADER, FvLength)]) == Bytes.size();
}

bool IsFfsFile(std::span<const uint8_t> Bytes) {
  // The parser itself is the test and its result is dropped. Only a FormatError means no; other
  // exceptions pass through.
  try {
    flash::ParseFile(Bytes);
    return true;
  } catch (const flash::FormatError &) {
    return false;
  }
}

bool HoldsVolume(std::span<const uint8_t> Bytes) {
  // Each 8-byte step is tried as a possible header start, and the signature alone decides; nothing
  // else of the header is checked. The bound keeps a whole fixed header within the span, and
  // adding to At instead of subtracting from the size keeps a short span from wrapping.
  for (size_t At = 0; At + flash::FV_HEADER_FIXED_SIZE <= Bytes.size(); At += 8) {
    if (flash::Get32(&Bytes[At + offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE) {
      return true;
    }
  }
  return false;
}

void ShowFlashImage(std::ostream &Stream, std::span<const uint8_t> Bytes, uint64_t Base,
                    std::vector<std::string> &Problems) {
  // Unlike the summary, this uses the reader that throws at a fault, and does so before the first
  // line is written.
  const flash::FlashImage Image = flash::ReadFlashImage(Bytes, Base);
  uint64_t Budget = flash::DECODE_BUDGET_BYTES;
  Stream << fmt::format("flash image\n  size          {} bytes, flash 0x{:08X}..0x{:08X}\n",
                        Bytes.size(), Base, Base + Bytes.size() - 1);
  if (Image.Descriptor) {
    Stream << fmt::format("  descriptor    {} regions in use\n", Image.Descriptor->Regions.size());
    for (const flash::FlashRegionEntry &Region : Image.Descriptor->Regions) {
      Stream << fmt::format("  region        {:<14} 0x{:06X}..0x{:06X}, {} bytes (FLREG{})\n",
                            Region.Name, Region.Offset, Region.Offset + Region.Size - 1,
                            Region.Size, Region.Index);
    }
  }
  Stream << fmt::format("  volumes       {}\n", Image.Volumes.size());
  size_t NextRegion = 0;
  // Prints the ranges that start before Offset. NextRegion keeps its place between calls, so
  // ranges and volumes interleave without repeats, as long as both lists are in ascending order.
  const auto ShowRegionsBefore = [&](uint64_t Offset) {
    for (; NextRegion < Image.Regions.size() && Image.Regions[NextRegion].Offset < Offset;
         NextRegion++) {
      const flash::FlashRegion &Region = Image.Regions[NextRegion];
      Stream << fmt::format("region at 0x{:05X}, flash 0x{:08X}..0x{:08X}: {} bytes, {}\n",
                            Region.Offset, Base + Region.Offset,
                            Base + Region.Offset + Region.Size - 1, Region.Size,
                            Region.Erased ? "erased (all 0xFF)" : "not a volume");
    }
  };
  for (const flash::FlashVolume &Volume : Image.Volumes) {
    ShowRegionsBefore(Volume.Offset);
    Stream << fmt::format("volume at 0x{:05X}, flash 0x{:08X}..0x{:08X}\n", Volume.Offset,
                          Base + Volume.Offset, Base + Volume.Offset + Volume.Size - 1);
    const auto Contents = Bytes.subspan(Volume.Offset, Volume.Size);
    // Tested before Parsed, so that a variable store gets its listing of variables whichever way
    // the branches below would have treated it.
    if (flash::IsVariableStoreVolume(Contents)) {
      Stream << fmt::format("  file system   {}, a variable store\n",
                            flash::FormatGuid(Volume.FileSystem))
             << VariableStoreReport(Contents, Base + Volume.Offset, Problems);
      continue;
    }
    if (!Volume.Parsed) {
      Stream << fmt::format("  file system   {}, {}: its contents are not read\n",
                            flash::FormatGuid(Volume.FileSystem),
                            flash::VolumeKindName(Volume.Kind));
      continue;
    }
    VolumeLines(Stream, Contents, *Volume.Parsed, Base + Volume.Offset, "",
                flash::VolumeLabel(Image, Volume), 0, &Budget, Problems);
  }
  // The ranges behind the last volume have no volume to trigger them, so the image size serves as
  // the final limit.
  ShowRegionsBefore(Bytes.size());
}

}  // namespace mcufw
