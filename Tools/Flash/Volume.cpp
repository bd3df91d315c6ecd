/*
 * Reads, builds and describes FFS firmware volumes. Reading runs five stages over one
 * ParsedVolume, and each stage relies on the fields that earlier ones filled and checked, so their
 * order is fixed; ReadVolumeUpToFault keeps what was read before a fault, while ParseVolume throws
 * it. BuildVolume writes the header, then places the files in order and relocates each one's TE
 * image to the address it lands on. VolumeLayout and ImageMap parse the TE images again from the
 * volume's bytes, so they must be given the same bytes that their other arguments describe.
 */
#include "Tools/Flash/Volume.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/Te.h"

namespace flash {

namespace {

constexpr size_t FV_FILE_SYSTEM_OFFSET = offsetof(FV_HEADER, FileSystemGuid);
constexpr size_t FV_LENGTH_OFFSET = offsetof(FV_HEADER, FvLength);
constexpr size_t FV_SIGNATURE_OFFSET = offsetof(FV_HEADER, Signature);
constexpr size_t FV_ATTRIBUTES_OFFSET = offsetof(FV_HEADER, Attributes);
constexpr size_t FV_HEADER_LENGTH_OFFSET = offsetof(FV_HEADER, HeaderLength);
constexpr size_t FV_CHECKSUM_OFFSET = offsetof(FV_HEADER, Checksum);
constexpr size_t FV_EXT_HEADER_OFFSET = offsetof(FV_HEADER, ExtHeaderOffset);
constexpr size_t FV_REVISION_OFFSET = offsetof(FV_HEADER, Revision);
// The extended header begins with the volume's name GUID and its own size (u32).
constexpr size_t FV_EXT_HEADER_SIZE_OFFSET = 16;

// Works for any nonzero alignment, not just powers of two: 116 on 8 gives 120. Value plus
// Alignment must not overflow.
size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// Adds little-endian words modulo 0x10000. An odd last byte is left out, which is why ReadHeader
// refuses an odd HeaderLength before calling this.
uint16_t Sum16(std::span<const uint8_t> Bytes) {
  uint16_t Sum = 0;
  for (size_t At = 0; At + 1 < Bytes.size(); At += 2) {
    Sum = static_cast<uint16_t>(Sum + Get16(&Bytes[At]));
  }
  return Sum;
}

// Reads four bytes and drops the top one, so the byte after the 24-bit field must be readable too.
// In a file header that byte is the state.
uint32_t Size24(const uint8_t *Field) {
  return Get32(Field) & 0xFFFFFF;
}

// Returns the first match, or null. The pointer leads into File.Sections and lasts no longer than
// they do.
const ParsedSection *FindSection(const ParsedFile &File, uint8_t Type) {
  for (const ParsedSection &Section : File.Sections) {
    if (Section.Type == Type) {
      return &Section;
    }
  }
  return nullptr;
}

// Bytes must be the ones File was parsed from, as the section offsets index them. No
// user-interface section and one without usable text both give an empty name, which callers
// replace with a GUID or a type.
std::string FileName(const ParsedFile &File, std::span<const uint8_t> Bytes) {
  if (const ParsedSection *Ui = FindSection(File, SECTION_USER_INTERFACE)) {
    auto Text = UserInterfaceText(Bytes.subspan(Ui->BodyOffset(), Ui->BodySize()));
    return Text.value_or("");
  }
  return "";
}

}  // namespace

// Makes set bits mean "reached" under either erase polarity: 0xF8 stored where erased is 0xFF
// gives 0x07, and where erased is 0x00 the byte stays as it is.
uint8_t FileStateBits(uint8_t Stored, uint8_t ErasedByte) {
  return static_cast<uint8_t>(Stored ^ ErasedByte);
}

// State bits accumulate, so the tests run from the latest stage to the earliest: 0x17 is deleted
// although its data-valid bit is still set. VolumeLayout compares the result with "complete", so
// that word must stay the same in both places.
std::string FileStateText(uint8_t Bits) {
  // The highest bit set tells how far the file's life has got.
  if (Bits & FFS_STATE_HEADER_INVALID) {
    return "header invalid";
  }
  if (Bits & FFS_STATE_DELETED) {
    return "deleted";
  }
  if (Bits & FFS_STATE_MARKED_FOR_UPDATE) {
    return "marked for update";
  }
  if (Bits & FFS_STATE_DATA_VALID) {
    return Bits & FFS_STATE_HEADER_VALID ? "complete" : "data valid without a valid header";
  }
  if (Bits & FFS_STATE_HEADER_VALID) {
    return "header valid, data not written";
  }
  return Bits & FFS_STATE_HEADER_CONSTRUCTION ? "header under construction" : "unused";
}

namespace {

// Stage 1: the fixed header, its checksum and the file system.
void ReadHeader(std::span<const uint8_t> Bytes, ParsedVolume &Volume) {
  if (Bytes.size() < FV_HEADER_FIXED_SIZE) {
    throw FormatError(
        fmt::format("{} bytes: shorter than the 56-byte volume header", Bytes.size()));
  }
  // The fields are stored before they are judged, so a reading that fails below still reports what
  // the header said.
  std::copy_n(Bytes.begin() + FV_FILE_SYSTEM_OFFSET, 16, Volume.FileSystem.begin());
  Volume.Length = Get64(&Bytes[FV_LENGTH_OFFSET]);
  Volume.Attributes = Get32(&Bytes[FV_ATTRIBUTES_OFFSET]);
  Volume.HeaderLength = Get16(&Bytes[FV_HEADER_LENGTH_OFFSET]);
  Volume.Checksum = Get16(&Bytes[FV_CHECKSUM_OFFSET]);
  Volume.ExtHeaderOffset = Get16(&Bytes[FV_EXT_HEADER_OFFSET]);
  Volume.Revision = Bytes[FV_REVISION_OFFSET];
  if (Get32(&Bytes[FV_SIGNATURE_OFFSET]) != FV_SIGNATURE) {
    throw FormatError("no volume signature ('_FVH' at offset 40)");
  }
  if (Volume.Length != Bytes.size()) {
    throw FormatError(
        fmt::format("FvLength says {} bytes, the volume has {}", Volume.Length, Bytes.size()));
  }
  // The 8 bytes beyond the fixed header are room for at least the block map's terminator, so 64 is
  // the smallest length accepted. The upper bound makes the slices of the header here and in
  // ReadVolumeUpToFault valid.
  if (Volume.HeaderLength < FV_HEADER_FIXED_SIZE + 8 || Volume.HeaderLength % 2 != 0 ||
      Volume.HeaderLength > Bytes.size()) {
    throw FormatError(fmt::format("HeaderLength {} does not fit a header in {} bytes",
                                  Volume.HeaderLength, Bytes.size()));
  }
  // The checksum field is part of the sum, so an intact header adds up to 0 and the stored value
  // needs no comparison of its own.
  if (const uint16_t Sum = Sum16(Bytes.first(Volume.HeaderLength)); Sum != 0) {
    throw FormatError(fmt::format("header checksum is wrong (header sums to 0x{:04X})", Sum));
  }
  if (Volume.Revision != FV_REVISION) {
    throw FormatError(fmt::format("revision {}, not 2", Volume.Revision));
  }
  if (!IsFfsFileSystem(Volume.FileSystem)) {
    throw FormatError(
        fmt::format("file system {} is not FFS2 or FFS3", FormatGuid(Volume.FileSystem)));
  }
}

// Stage 2: the block map, which must cover the volume exactly.
void ReadBlockMap(std::span<const uint8_t> Header, ParsedVolume &Volume) {
  uint64_t Covered = 0;
  // The loop has no end condition: it leaves at the terminator or throws when an entry would cross
  // the header's end.
  for (size_t At = FV_HEADER_FIXED_SIZE;; At += FV_BLOCK_MAP_ENTRY_SIZE) {
    if (At + FV_BLOCK_MAP_ENTRY_SIZE > Header.size()) {
      throw FormatError("block map has no (0, 0) terminator inside the header");
    }
    const BlockMapEntry Entry{Get32(&Header[At]),
                              Get32(&Header[At + offsetof(FV_BLOCK_MAP_ENTRY, Length)])};
    if (Entry.NumBlocks == 0 && Entry.Length == 0) {
      break;
    }
    // A single zero is neither a terminator nor a run of blocks.
    if (Entry.NumBlocks == 0 || Entry.Length == 0) {
      throw FormatError(fmt::format("block map entry at offset {} is ({}, {})", At, Entry.NumBlocks,
                                    Entry.Length));
    }
    // Each entry's product fits 64 bits, but a sum of them could wrap around to the volume's
    // length: what a map covers is counted only up to the volume's end.
    const uint64_t Blocks = uint64_t{Entry.NumBlocks} * Entry.Length;
    // Covered never exceeds Length, because this check precedes each addition, so the subtraction
    // cannot wrap.
    if (Blocks > Volume.Length - Covered) {
      throw FormatError(
          fmt::format("block map covers more than the volume's {} bytes (entry at offset {})",
                      Volume.Length, At));
    }
    Volume.BlockMap.push_back(Entry);
    Covered += Blocks;
  }
  // A map that is just a terminator fails here too, as the volume's length is not 0.
  if (Covered != Volume.Length) {
    throw FormatError(
        fmt::format("block map covers {} bytes, the volume has {}", Covered, Volume.Length));
  }
}

// Stage 3: the extended header with the volume's name. Returns where the files start.
size_t ReadExtendedHeader(std::span<const uint8_t> Bytes, ParsedVolume &Volume) {
  // Offset 0 means that there is no extended header, and Volume.Name stays unset.
  if (Volume.ExtHeaderOffset == 0) {
    return AlignUp(Volume.HeaderLength, FFS_FILE_ALIGNMENT);
  }
  // The offset is compared with the size before it is subtracted from it. The 20 bytes are the
  // GUID and the size field, which must be readable before ExtSize is.
  if (Volume.ExtHeaderOffset < Volume.HeaderLength || Volume.ExtHeaderOffset > Bytes.size() ||
      Bytes.size() - Volume.ExtHeaderOffset < FV_EXT_HEADER_SIZE_OFFSET + 4) {
    throw FormatError(
        fmt::format("extended header offset {} lies outside the volume", Volume.ExtHeaderOffset));
  }
  const uint32_t ExtSize = Get32(&Bytes[Volume.ExtHeaderOffset + FV_EXT_HEADER_SIZE_OFFSET]);
  if (ExtSize > Bytes.size() - Volume.ExtHeaderOffset) {
    throw FormatError(fmt::format("extended header of {} bytes lies outside the volume", ExtSize));
  }
  if (ExtSize < FV_EXT_HEADER_SIZE_OFFSET + 4) {
    throw FormatError(
        fmt::format("extended header of {} bytes is shorter than its 20-byte start", ExtSize));
  }
  Guid Name{};
  std::copy_n(Bytes.begin() + Volume.ExtHeaderOffset, Name.size(), Name.begin());
  Volume.Name = Name;
  // Rounding may carry the result up to 7 bytes past the volume's end; ReadFiles then reads no
  // file and clips the value. When a pad file holds the extended header, the files are counted
  // from behind it, so that pad is not listed.
  return AlignUp(Volume.ExtHeaderOffset + ExtSize, FFS_FILE_ALIGNMENT);
}

// Stage 4: the files, each on 8 bytes, up to a header of erased bytes or the volume's end.
// Each file read is added as it is read, so a fault leaves the files before it. Returns where
// the free space starts.
size_t ReadFiles(std::span<const uint8_t> Bytes, size_t Offset, ParsedVolume &Volume) {
  // The erased value comes from the volume's attributes, so ReadHeader must have run.
  const uint8_t Erased = Volume.ErasedByte();
  // A remainder shorter than a file header cannot hold a file and is left to CheckFreeSpace.
  while (Offset + FILE_HEADER_SIZE <= Bytes.size()) {
    const auto Head = Bytes.subspan(Offset, FILE_HEADER_SIZE);
    if (std::all_of(Head.begin(), Head.end(), [&](uint8_t Byte) { return Byte == Erased; })) {
      break;
    }
    const bool Large = Head[FILE_ATTRIBUTES_OFFSET] & FFS_ATTRIB_LARGE_FILE;
    if (Large && Volume.FileSystem != FFS3_FILE_SYSTEM) {
      throw FormatError(fmt::format(
          "file at offset 0x{:X} is a large file, which only an FFS3 volume holds", Offset));
    }
    uint64_t Size = Size24(&Head[FILE_SIZE_OFFSET]);
    // A large file keeps its size in a 64-bit field beyond the normal header. If that field would
    // cross the volume's end, the size becomes 0 and fails the check below.
    if (Large) {
      Size = Bytes.size() - Offset < FILE_HEADER2_SIZE
                 ? 0
                 : Get64(&Bytes[Offset + FILE_EXTENDED_SIZE_OFFSET]);
    }
    // The lower bound also keeps the walk moving: a size of 0 would read the same header forever.
    // The upper bound makes the slice below valid.
    if (Size < (Large ? FILE_HEADER2_SIZE : FILE_HEADER_SIZE) || Size > Bytes.size() - Offset) {
      throw FormatError(
          fmt::format("file at offset 0x{:X} has size {}, outside the volume", Offset, Size));
    }
    const auto FileBytes = Bytes.subspan(Offset, static_cast<size_t>(Size));
    VolumeFile Entry{static_cast<uint32_t>(Offset), {}, 0, "", std::nullopt};
    try {
      Entry.File = ParseFile(FileBytes);
    } catch (const FormatError &Error) {
      // ParseFile sees just the file's own bytes, so the file's place in the volume is added here.
      throw FormatError(fmt::format("file at offset 0x{:X}: {}", Offset, Error.what()));
    }
    Entry.State = FileStateBits(Entry.File.State, Erased);
    Entry.Name = FileName(Entry.File, FileBytes);
    if (const ParsedSection *Te = FindSection(Entry.File, SECTION_TE)) {
      // Counted from the volume's start, whereas BodyOffset counts from the file's.
      Entry.ImageOffset = static_cast<uint32_t>(Offset + Te->BodyOffset());
    }
    Volume.Files.push_back(std::move(Entry));
    Offset = AlignUp(Offset + FileBytes.size(), FFS_FILE_ALIGNMENT);
  }
  // The last file may end less than 8 bytes before the volume's end, and rounding then overshoots
  // it.
  return std::min(Offset, Bytes.size());
}

// Stage 5: nothing but erased bytes after the last file.
void CheckFreeSpace(std::span<const uint8_t> Bytes, const ParsedVolume &Volume) {
  const uint8_t Erased = Volume.ErasedByte();
  // FreeOffset must hold ReadFiles' result by now. If it equals the volume's size, the span is
  // empty and the check passes.
  const auto Free = Bytes.subspan(Volume.FreeOffset);
  if (auto Found =
          std::find_if(Free.begin(), Free.end(), [&](uint8_t Byte) { return Byte != Erased; });
      Found != Free.end()) {
    throw FormatError(
        fmt::format("byte at offset 0x{:X} after the last file is 0x{:02X}, not "
                    "erased (0x{:02X})",
                    Volume.FreeOffset + (Found - Free.begin()), *Found, Erased));
  }
}

}  // namespace

bool IsFfsFileSystem(const Guid &FileSystem) {
  return FileSystem == FFS2_FILE_SYSTEM || FileSystem == FFS3_FILE_SYSTEM;
}

VolumeReading ReadVolumeUpToFault(std::span<const uint8_t> Bytes) {
  VolumeReading Read{};
  // A reference into the result, so whatever a stage stored before throwing is returned with the
  // fault.
  ParsedVolume &Volume = Read.Volume;
  try {
    ReadHeader(Bytes, Volume);
    ReadBlockMap(Bytes.first(Volume.HeaderLength), Volume);
    const size_t First = ReadExtendedHeader(Bytes, Volume);
    // Set once the first three stages have passed, so a caller can tell a bad header from a fault
    // among the files.
    Read.HeaderRead = true;
    // If ReadFiles throws, its return value is lost and FreeOffset keeps this one: where the files
    // start, not where the last one read ends.
    Volume.FreeOffset = static_cast<uint32_t>(std::min(First, Bytes.size()));
    Volume.FreeOffset = static_cast<uint32_t>(ReadFiles(Bytes, First, Volume));
    CheckFreeSpace(Bytes, Volume);
  } catch (const FormatError &Error) {
    Read.Fault = Error.what();
  }
  return Read;
}

// An empty Fault is what marks success, so a FormatError must carry some text to count as one.
ParsedVolume ParseVolume(std::span<const uint8_t> Bytes) {
  VolumeReading Read = ReadVolumeUpToFault(Bytes);
  if (!Read.Fault.empty()) {
    throw FormatError(Read.Fault);
  }
  // The explicit move matters: a member of a local object would otherwise be copied on return.
  return std::move(Read.Volume);
}

BuiltVolume BuildVolume(std::span<const std::vector<uint8_t>> Files, uint64_t Base, uint64_t Size,
                        const std::optional<Guid> &VolumeName) {
  // Base is tested against the limit before it is subtracted. A volume ending exactly at the limit
  // is accepted.
  if (Base % FV_BLOCK_SIZE != 0 || Size % FV_BLOCK_SIZE != 0 || Size == 0 ||
      Base >= FLASH_ADDRESS_LIMIT || Size > FLASH_ADDRESS_LIMIT - Base) {
    throw FormatError(fmt::format(
        "a volume of {} bytes at 0x{:X}: base and size must be multiples of {} below 4 GiB", Size,
        Base, FV_BLOCK_SIZE));
  }
  // 56 bytes of fixed header and two 8-byte block map entries, one for the blocks and one
  // terminator, make 72.
  constexpr size_t kHeaderLength = FV_HEADER_FIXED_SIZE + 2 * FV_BLOCK_MAP_ENTRY_SIZE;
  // Starting from erased bytes means that gaps between files and the space after them need no
  // further writing.
  BuiltVolume Built{std::vector<uint8_t>(Size, 0xFF), {}};
  std::vector<uint8_t> &Volume = Built.Bytes;

  // The zeros stand for the zero vector, the block map's terminator, an extended header offset of
  // "none", and a checksum field that adds nothing to the sum taken later.
  std::fill_n(Volume.begin(), kHeaderLength, 0);
  std::copy(FFS2_FILE_SYSTEM.begin(), FFS2_FILE_SYSTEM.end(),
            Volume.begin() + FV_FILE_SYSTEM_OFFSET);
  PutLe(&Volume[FV_LENGTH_OFFSET], Size, 8);
  PutLe(&Volume[FV_SIGNATURE_OFFSET], FV_SIGNATURE, 4);
  // The volume starts on a block: log2 of the block size is its alignment.
  const uint32_t Alignment = 12u << FVB2_ALIGNMENT_SHIFT;
  // Ties the 12 above to the block size, so changing one without the other does not build.
  static_assert(FV_BLOCK_SIZE == 1u << 12);
  PutLe(&Volume[FV_ATTRIBUTES_OFFSET],
        FVB2_READ_ENABLED_CAP | FVB2_READ_STATUS | FVB2_MEMORY_MAPPED | FVB2_ERASE_POLARITY |
            Alignment,
        4);
  PutLe(&Volume[FV_HEADER_LENGTH_OFFSET], kHeaderLength, 2);
  Volume[FV_REVISION_OFFSET] = FV_REVISION;
  // One entry covers the whole volume: a size of 0x20000 gives 32 blocks of 4096.
  PutLe(&Volume[FV_HEADER_FIXED_SIZE], Size / FV_BLOCK_SIZE, 4);
  PutLe(&Volume[FV_HEADER_FIXED_SIZE + offsetof(FV_BLOCK_MAP_ENTRY, Length)], FV_BLOCK_SIZE, 4);

  size_t Offset = kHeaderLength;
  if (VolumeName) {
    // The extended header (FvName, then its own size) is the data of the first file, a pad.
    constexpr size_t kExtSize = FV_EXT_HEADER_SIZE_OFFSET + 4;
    // Wrapping the extended header in a file keeps it skippable for a reader that walks files
    // straight from the header. The pad starts at 72 and its data at 96, which is the recorded
    // offset; it ends at 116, so the next file starts at 120.
    std::vector<uint8_t> Pad = BuildPadFile(FILE_HEADER_SIZE + kExtSize, 0xFF);
    std::copy(VolumeName->begin(), VolumeName->end(), Pad.begin() + FILE_HEADER_SIZE);
    PutLe(&Pad[FILE_HEADER_SIZE + FV_EXT_HEADER_SIZE_OFFSET], kExtSize, 4);
    Pad[FILE_STATE_OFFSET] = static_cast<uint8_t>(~FILE_STATE_VALID);
    std::copy(Pad.begin(), Pad.end(), Volume.begin() + static_cast<std::ptrdiff_t>(Offset));
    PutLe(&Volume[FV_EXT_HEADER_OFFSET], Offset + FILE_HEADER_SIZE, 2);
    Offset = AlignUp(Offset + Pad.size(), FFS_FILE_ALIGNMENT);
  }
  // Must come after the extended header offset is written, as that field is summed too. A sum of
  // 0x1234 stores 0xEDCC, and a sum of 0 gives 0x10000, which the cast turns into 0.
  PutLe(&Volume[FV_CHECKSUM_OFFSET],
        static_cast<uint16_t>(0x10000 - Sum16(std::span(Volume).first(kHeaderLength))), 2);
  // Places one file at Offset and moves Offset to the next 8-byte boundary. It takes its own copy
  // because it changes the state byte; the PI header checksum leaves that byte out, so this can
  // follow sealing.
  const auto Store = [&](std::vector<uint8_t> File) {
    // The inner minimum keeps the unsigned subtraction from wrapping.
    if (File.size() > Size - std::min<size_t>(Offset, Size)) {
      throw FormatError(fmt::format("the files need more than the volume's {} bytes", Size));
    }
    // Erase polarity 1: a bit is set by programming it to 0.
    File[FILE_STATE_OFFSET] = static_cast<uint8_t>(~FILE_STATE_VALID);
    std::copy(File.begin(), File.end(), Volume.begin() + static_cast<std::ptrdiff_t>(Offset));
    Offset = AlignUp(Offset + File.size(), FFS_FILE_ALIGNMENT);
  };

  std::set<Guid> Names;
  for (size_t Index = 0; Index < Files.size(); Index++) {
    // A copy, since rebasing rewrites the image inside the file and the caller's bytes must stay
    // as they were.
    std::vector<uint8_t> File = Files[Index];
    ParsedFile Parsed;
    try {
      Parsed = ParseFile(File);
    } catch (const FormatError &Error) {
      throw FormatError(fmt::format("file {}: {}", Index + 1, Error.what()));
    }
    const std::string Name = FileName(Parsed, File);
    const std::string Which = Name.empty() ? FormatGuid(Parsed.Name) : Name;
    // A foundation finds a module by its file name: two files of one name in a volume would
    // make the second unreachable.
    if (Parsed.Type != FV_FILETYPE_PAD && !Names.insert(Parsed.Name).second) {
      throw FormatError(fmt::format("{}: a file named {} is in the volume already", Which,
                                    FormatGuid(Parsed.Name)));
    }
    // Input files carry their state with set bits as 1; Store writes the complement when it places
    // them.
    if (Parsed.State != FILE_STATE_VALID) {
      throw FormatError(fmt::format("{}: state 0x{:02X} is not a complete file (0x{:02X})", Which,
                                    Parsed.State, FILE_STATE_VALID));
    }
    // The file's data on its alignment; a pad file fills the gap, so a gap is none or at
    // least a file header.
    const size_t DataAlignment = FileDataAlignment(Parsed.Attributes);
    // Two conditions hold at the chosen place: the data is aligned, and the gap is empty or fits a
    // pad's header. With data alignment 16 and Offset 128, 136 aligns the data (160) but leaves a
    // gap of 8, so the search goes on to 152, where the data is at 176 and the gap is 24.
    size_t Placed = Offset;
    while ((Placed + FILE_HEADER_SIZE) % DataAlignment != 0 ||
           (Placed != Offset && Placed - Offset < FILE_HEADER_SIZE)) {
      Placed += FFS_FILE_ALIGNMENT;
    }
    if (Placed != Offset) {
      // The gap is a multiple of 8, so this leaves Offset equal to Placed, and the image addresses
      // computed below rely on that.
      Store(BuildPadFile(Placed - Offset, 0xFF));
    }

    if (const ParsedSection *Te = FindSection(Parsed, SECTION_TE)) {
      const size_t Body = Te->BodyOffset();
      // A view into File, not a copy, so writing to it below changes the file that is stored.
      const auto Image = std::span(File).subspan(Body, Te->BodySize());
      RebasedTe Rebased{};
      PlacedImage Entry{Name,
                        Parsed.Name,
                        static_cast<uint32_t>(Offset),
                        Parsed.Size,
                        static_cast<uint32_t>(Offset + Body),
                        0,
                        0};
      try {
        // The base follows from where the TE header lands: at 0xFFE00078 with a StrippedSize of
        // 0x200 it is 0xFFE00078 - 0x200 + 40 = 0xFFDFFEA0. Moving a file therefore means
        // relocating its image anew.
        Entry.ImageBase = ParseTe(Image).InPlaceImageBase(Base + Entry.ImageOffset);
        Rebased = RebaseTe(Image, Entry.ImageBase);
      } catch (const FormatError &Error) {
        throw FormatError(fmt::format("{}: {}", Which, Error.what()));
      }
      Entry.Relocations = Rebased.Relocations;
      // Overwrites the image in place, which requires that relocation does not lengthen it. The
      // file's contents have changed, so it is sealed again before it is stored.
      std::copy(Rebased.Bytes.begin(), Rebased.Bytes.end(), Image.begin());
      SealFile(File);
      Built.Images.push_back(Entry);
    }
    Store(std::move(File));
  }
  return Built;
}

void CheckFlashRange(uint64_t Base, uint64_t Length) {
  // A range ending exactly at 4 GiB passes: base 0xFFFF0000 with 0x10000 bytes. Comparing with the
  // remaining room avoids a sum that could wrap.
  if (Base >= FLASH_ADDRESS_LIMIT || Length > FLASH_ADDRESS_LIMIT - Base) {
    throw FormatError(
        fmt::format("a volume of {} bytes at 0x{:X} would end beyond 4 GiB, where the flash ends",
                    Length, Base));
  }
}

std::string VolumeLayout(const ParsedVolume &Volume, std::span<const uint8_t> Bytes,
                         std::optional<uint64_t> Base) {
  // Checked before any row is made, so the addresses below stay within eight hex digits.
  if (Base) {
    CheckFlashRange(*Base, Volume.Length);
  }
  // Each row starts with what it is (header, file, free) and a file's name is quoted after it,
  // so that no name can read like a line of its own or move the columns after it. A file's
  // state is shown when it is not a complete file (a deleted one still takes its space).
  constexpr const char *kRow = "{:<6} {:<20} {:<11} {:<8} {:>8} {:>12} {:>7}  {}\n";
  std::string Out =
      fmt::format(kRow, "", "name", "type", "state", "offset", "flash", "bytes", "image");
  // Without a base the flash column says "unknown" and the volume offsets are still listed.
  const auto Address = [&](uint64_t Offset) {
    return Base ? fmt::format("0x{:08X}", *Base + Offset) : std::string("unknown");
  };
  const auto Line = [&](const char *Part, const std::string &Name, const std::string &Type,
                        const std::string &State, uint64_t Offset, uint64_t Length,
                        const std::string &Image) {
    Out += fmt::format(kRow, Part, Name, Type, State, fmt::format("0x{:05X}", Offset),
                       Address(Offset), Length, Image);
  };
  Line("header", "", "", "", 0, Volume.HeaderLength, "");
  for (const VolumeFile &Entry : Volume.Files) {
    std::string Image;
    if (Entry.ImageOffset) {
      // The span runs from the TE header to the file's end, so it may hold more than the image. An
      // image that does not parse throws and no layout is returned.
      const auto Te = ParseTe(
          Bytes.subspan(*Entry.ImageOffset, Entry.Offset + Entry.File.Size - *Entry.ImageOffset));
      std::string InPlace = " (in place unknown: no flash address)";
      if (Base) {
        // The base recorded in the header is compared with the one its position demands. A
        // difference means that the image was not relocated for this address.
        const uint64_t Expected = Te.InPlaceImageBase(*Base + *Entry.ImageOffset);
        InPlace = Te.ImageBase == Expected
                      ? ""
                      : fmt::format(" (NOT rebased: runs in place at 0x{:08X})", Expected);
      }
      Image = fmt::format("TE at {}, image base 0x{:08X}, entry 0x{:08X}{}",
                          Address(*Entry.ImageOffset), Te.ImageBase, Te.ImageBase + Te.EntryRva,
                          InPlace);
    }
    const bool TopFile = Entry.File.Name == GuidBytes(VOLUME_TOP_FILE_GUID);
    // A stored name is quoted and a substitute stands in parentheses, so a file cannot pass for
    // the Volume Top File by its name.
    Line("file",
         !Entry.Name.empty() ? cli::QuotedText(Entry.Name)
         : TopFile           ? std::string("(Volume Top File)")
                             : fmt::format("({})", FileTypeName(Entry.File.Type)),
         FileTypeName(Entry.File.Type),
         FileStateText(Entry.State) == "complete" ? "" : FileStateText(Entry.State), Entry.Offset,
         Entry.File.Size, Image);
  }
  // A volume whose last file ends at its end (the boot volume and its Volume Top File) has no
  // erased space: no row, and no address past it.
  if (Volume.FreeOffset < Volume.Length) {
    Line("free", "", "", "", Volume.FreeOffset, Volume.Length - Volume.FreeOffset, "");
  }
  return Out;
}

// Volume must be the built bytes, with the image already rebased: section, entry and symbol
// addresses come from the ImageBase read there, while Base serves just the file and TE header
// rows.
std::string ImageMap(const PlacedImage &Image, std::span<const uint8_t> Volume, uint64_t Base,
                     std::span<const LinkSymbol> Symbols) {
  const TeImage Te = ParseTe(
      Volume.subspan(Image.ImageOffset, Image.FileOffset + Image.FileSize - Image.ImageOffset));
  std::string Out =
      fmt::format("{} ({}), TE image run in place\n", Image.Name, FormatGuid(Image.FileName));
  Out += fmt::format("file          0x{:08X}  volume offset 0x{:05X}, {} bytes\n",
                     Base + Image.FileOffset, Image.FileOffset, Image.FileSize);
  Out += fmt::format("TE header     0x{:08X}  StrippedSize {}\n", Base + Image.ImageOffset,
                     Te.StrippedSize);
  Out += fmt::format("image base    0x{:08X}  {} relocations applied\n", Te.ImageBase,
                     Image.Relocations);
  Out +=
      fmt::format("entry point   0x{:08X}  RVA 0x{:X}\n", Te.ImageBase + Te.EntryRva, Te.EntryRva);
  Out += "sections\n";
  for (const PeSection &Section : Te.Sections) {
    // The end shown is the last byte, not one past it: RVA 0x1000 with 0x200 bytes ends at 0x11FF
    // above the image base.
    Out += fmt::format("  {:<8} 0x{:08X}..0x{:08X}  RVA 0x{:05X}  {} bytes\n", Section.Name,
                       Te.ImageBase + Section.VirtualAddress,
                       Te.ImageBase + Section.VirtualAddress + Section.VirtualSize - 1,
                       Section.VirtualAddress, Section.VirtualSize);
  }
  if (!Symbols.empty()) {
    Out += "symbols (from the linker's map)\n";
    for (const LinkSymbol &Symbol : Symbols) {
      // Symbols are given as RVAs, so adding the relocated base yields the addresses they have in
      // flash. Their names come from outside and are escaped before printing.
      Out += fmt::format("  0x{:08X}  RVA 0x{:05X}  {}\n", Te.ImageBase + Symbol.Rva, Symbol.Rva,
                         cli::EscapeText(Symbol.Name));
    }
  }
  return Out;
}

}  // namespace flash
