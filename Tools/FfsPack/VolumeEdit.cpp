#include "Tools/FfsPack/VolumeEdit.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "Tools/FfsPack/Rebase.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Encapsulation.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashDescriptor.h"
#include "Tools/Flash/NestedVolumes.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;

namespace {

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

constexpr Guid kVolumeTopFile = GuidBytes(VOLUME_TOP_FILE_GUID);

// Files an IA-32 PEI foundation runs from flash where they lie: their images are rebased for
// the place they land. Every other file (DXE drivers, x64 or not, applications, data) is loaded
// or read by a later phase, which relocates it itself; its bytes are placed as they are.
bool RunsInPlace(uint8_t Type) {
  return Type == FV_FILETYPE_SECURITY_CORE || Type == FV_FILETYPE_PEI_CORE ||
         Type == FV_FILETYPE_PEIM || Type == FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

// Space a file can be written to: [Start, End) of the volume. The trailing space after the
// last file needs no pad file behind what is placed there; a hole between files does.
struct Hole {
  size_t Start;
  size_t End;
  bool Trailing;
};

bool AllErased(std::span<const uint8_t> Bytes, uint8_t Erased) {
  return std::all_of(Bytes.begin(), Bytes.end(), [&](uint8_t Byte) { return Byte == Erased; });
}

bool IsComplete(uint8_t State) {
  return FileStateText(State) == "complete";
}

// A file that counts: complete, or marked for update (still valid until its successor is).
bool IsLive(const VolumeFile &File) {
  return !(File.State & (FFS_STATE_DELETED | FFS_STATE_HEADER_INVALID)) &&
         (File.State & FFS_STATE_DATA_VALID);
}

size_t FileEnd(const ParsedVolume &Volume, const VolumeFile &File) {
  return std::min<size_t>(AlignUp(File.Offset + File.File.Size, FFS_FILE_ALIGNMENT), Volume.Length);
}

bool IsFreePad(const ParsedVolume &Volume, std::span<const uint8_t> Bytes, const VolumeFile &File) {
  return File.File.Type == FV_FILETYPE_PAD && IsComplete(File.State) &&
         AllErased(Bytes.subspan(File.Offset + FILE_HEADER_SIZE, File.File.Size - FILE_HEADER_SIZE),
                   Volume.ErasedByte());
}

const VolumeFile *FindLive(const ParsedVolume &Volume, const Guid &Name);

// The holes in volume order, adjacent ones merged. Nothing goes behind the Volume Top File: it
// ends where the boot volume ends, with the reset vector in its last bytes, and must stay last.
std::vector<Hole> FreeSpace(const ParsedVolume &Volume, std::span<const uint8_t> Bytes) {
  const VolumeFile *Top = FindLive(Volume, kVolumeTopFile);
  const size_t Limit = Top ? Top->Offset : Volume.Length;
  std::vector<Hole> Holes;
  const auto Add = [&](size_t Start, size_t End, bool Trailing) {
    if (!Holes.empty() && Holes.back().End == Start) {
      Holes.back().End = End;
      Holes.back().Trailing = Trailing;
    } else if (End > Start) {
      Holes.push_back({Start, End, Trailing});
    }
  };
  for (const VolumeFile &File : Volume.Files) {
    if (File.Offset < Limit && IsFreePad(Volume, Bytes, File)) {
      Add(File.Offset, FileEnd(Volume, File), false);
    }
  }
  if (!Top) {
    Add(Volume.FreeOffset, Volume.Length, true);
  }
  return Holes;
}

struct Placement {
  size_t FileAt;  // where the file's header goes
  size_t Needed;  // bytes of the hole it takes, the pad in front included
};

// Where a file of Size bytes with data alignment Alignment goes in the hole: its data on the
// alignment, a gap in front none or at least a pad file's header, and behind it either the
// trailing space or none or a pad file's worth. None when it does not fit; Needed then says how
// much of the hole it would take.
std::optional<size_t> PlaceIn(const Hole &Space, size_t Size, size_t Header, size_t Alignment,
                              size_t &Needed) {
  // Alignments are powers of two of at least 16 (or 1), so the file's header lands on the
  // volume's 8-byte grid; a gap in front of it is none or a pad file of at least a header.
  const size_t Grid = std::max<size_t>(Alignment, FFS_FILE_ALIGNMENT);
  size_t At = AlignUp(Space.Start + Header, Grid) - Header;
  while (At != Space.Start && At - Space.Start < FILE_HEADER_SIZE) {
    At += Grid;
  }
  const size_t End = Space.Trailing ? At + Size : AlignUp(At + Size, FFS_FILE_ALIGNMENT);
  Needed = End - Space.Start;
  if (End > Space.End) {
    return std::nullopt;
  }
  const size_t Rest = Space.End - End;
  if (!Space.Trailing && Rest != 0 && Rest < FILE_HEADER_SIZE) {
    Needed = Space.End - Space.Start + FILE_HEADER_SIZE;  // the rest cannot become a pad file
    return std::nullopt;
  }
  return At;
}

uint8_t Stored(uint8_t Bits, uint8_t Erased) {
  return static_cast<uint8_t>(Bits ^ Erased);
}

void PutPad(std::vector<uint8_t> &Volume, size_t At, size_t Size, uint8_t Erased) {
  std::vector<uint8_t> Pad = BuildPadFile(Size, Erased);
  Pad[FILE_STATE_OFFSET] = Stored(FILE_STATE_VALID, Erased);
  std::copy(Pad.begin(), Pad.end(), Volume.begin() + static_cast<std::ptrdiff_t>(At));
}

// Writes File into the hole at At: the hole erased first, a pad file in front and one behind
// where they are needed.
void WriteInto(std::vector<uint8_t> &Volume, const Hole &Space, size_t At,
               std::span<const uint8_t> File, uint8_t Erased) {
  std::fill(Volume.begin() + static_cast<std::ptrdiff_t>(Space.Start),
            Volume.begin() + static_cast<std::ptrdiff_t>(Space.End), Erased);
  if (At != Space.Start) {
    PutPad(Volume, Space.Start, At - Space.Start, Erased);
  }
  std::copy(File.begin(), File.end(), Volume.begin() + static_cast<std::ptrdiff_t>(At));
  const size_t End = AlignUp(At + File.size(), FFS_FILE_ALIGNMENT);
  if (!Space.Trailing && End < Space.End) {
    PutPad(Volume, End, Space.End - End, Erased);
  }
}

void MarkDeleted(std::vector<uint8_t> &Volume, const VolumeFile &File, uint8_t Erased) {
  Volume[File.Offset + FILE_STATE_OFFSET] =
      Stored(static_cast<uint8_t>(File.State | FFS_STATE_DELETED), Erased);
}

const VolumeFile *FindLive(const ParsedVolume &Volume, const Guid &Name) {
  for (const VolumeFile &File : Volume.Files) {
    if (File.File.Type != FV_FILETYPE_PAD && File.File.Name == Name && IsLive(File)) {
      return &File;
    }
  }
  return nullptr;
}

uint32_t VolumeAlignment(const ParsedVolume &Volume) {
  const uint32_t Log2 = (Volume.Attributes & FVB2_ALIGNMENT_MASK) >> FVB2_ALIGNMENT_SHIFT;
  return Log2 >= 31 ? 0x80000000u : 1u << Log2;
}

std::string Describe(const std::string &Path, const ParsedFile &File) {
  return fmt::format("{} ({})", Path, FormatGuid(File.Name));
}

std::string FileLabel(const VolumeFile &File) {
  return File.Name.empty() ? FormatGuid(File.File.Name)
                           : fmt::format("{} ({})", File.Name, FormatGuid(File.File.Name));
}

// Headers of this name that no longer count (deleted, header invalid, never completed): to a
// reader of the volume each is still a file of that name.
std::vector<const VolumeFile *> DeadCopies(const ParsedVolume &Volume, const Guid &Name) {
  std::vector<const VolumeFile *> Dead;
  for (const VolumeFile &File : Volume.Files) {
    if (File.File.Type != FV_FILETYPE_PAD && File.File.Name == Name && !IsLive(File)) {
      Dead.push_back(&File);
    }
  }
  return Dead;
}

// Erases a file: in the middle of the volume it becomes a pad file of erased data (free space
// for a later insert); the last file, with the free pad files just before it, becomes part of
// the erased space at the volume's end.
std::string EraseFile(std::vector<uint8_t> &Bytes, const ParsedVolume &Volume,
                      const VolumeFile &File) {
  const uint8_t Erased = Volume.ErasedByte();
  size_t Start = File.Offset;
  const size_t End = FileEnd(Volume, File);
  bool Last = true;
  for (const VolumeFile &Other : Volume.Files) {
    Last = Last && (Other.Offset <= File.Offset || IsFreePad(Volume, Bytes, Other));
  }
  if (!Last) {
    std::fill(Bytes.begin() + static_cast<std::ptrdiff_t>(Start),
              Bytes.begin() + static_cast<std::ptrdiff_t>(End), Erased);
    PutPad(Bytes, Start, End - Start, Erased);
    return fmt::format("erased at volume offset 0x{:05X}, {} bytes of pad file", Start,
                       End - Start);
  }
  for (auto Other = Volume.Files.rbegin(); Other != Volume.Files.rend(); ++Other) {
    if (Other->Offset < Start && FileEnd(Volume, *Other) == Start &&
        IsFreePad(Volume, Bytes, *Other)) {
      Start = Other->Offset;
    }
  }
  std::fill(Bytes.begin() + static_cast<std::ptrdiff_t>(Start),
            Bytes.begin() + static_cast<std::ptrdiff_t>(Volume.FreeOffset), Erased);
  return fmt::format("erased, free space now from volume offset 0x{:05X}", Start);
}

// Erases every dead copy of Name, one at a time (each erase may merge free space), and says so.
void EraseDeadCopies(std::vector<uint8_t> &Bytes, const Guid &Name, const std::string &Which,
                     std::vector<std::string> &Log) {
  for (;;) {
    const ParsedVolume Volume = ParseVolume(Bytes);
    const std::vector<const VolumeFile *> Dead = DeadCopies(Volume, Name);
    if (Dead.empty()) {
      return;
    }
    const std::string State = FileStateText(Dead.front()->State);
    const uint32_t Offset = Dead.front()->Offset;
    const std::string Done = EraseFile(Bytes, Volume, *Dead.front());
    Log.push_back(fmt::format("{}: the {} file of this name at volume offset 0x{:05X} {}", Which,
                              State, Offset, Done));
  }
}

const char *kTopFileStays =
    "the Volume Top File holds the reset vector and ends where its volume ends; it stays the "
    "last file of its volume";

// One file into one volume (Bytes, at flash address Base). Throws FormatError with the reason,
// without naming the volume.
std::vector<std::string> InsertOne(std::vector<uint8_t> &Bytes, uint64_t Base,
                                   const InputFile &Input, bool Replace, bool Ffs3) {
  const uint8_t Erased = ParseVolume(Bytes).ErasedByte();
  ParsedFile File;
  try {
    File = ParseFile(Input.Bytes);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: not an FFS file: {}", Input.Path, Error.what()));
  }
  const std::string Which = Describe(Input.Path, File);
  if (File.Type == FV_FILETYPE_PAD) {
    throw FormatError(fmt::format("{}: a pad file, which has nothing to insert", Which));
  }
  if (File.Name == kVolumeTopFile) {
    throw FormatError(
        fmt::format("{}: {}: it is not placed or replaced by ffspack", Which, kTopFileStays));
  }
  if ((File.Attributes & FFS_ATTRIB_LARGE_FILE) && !Ffs3) {
    throw FormatError(
        fmt::format("{}: a large file (32-byte header), which only an FFSv3 volume holds", Which));
  }
  // The packer writes the state bits as they are; a file taken out of a volume has them the
  // way that volume stored them.
  if (File.State != FILE_STATE_VALID && File.State != Stored(FILE_STATE_VALID, Erased)) {
    throw FormatError(fmt::format(
        "{}: state 0x{:02X} is not a complete file, neither as written (0x{:02X}) nor as this "
        "volume of erase polarity {} stores one (0x{:02X})",
        Which, File.State, FILE_STATE_VALID, Erased ? 1 : 0, Stored(FILE_STATE_VALID, Erased)));
  }
  const ParsedVolume Before = ParseVolume(Bytes);
  const uint32_t Alignment = FileDataAlignment(File.Attributes);
  if (Alignment > VolumeAlignment(Before) || Base % Alignment != 0) {
    throw FormatError(fmt::format(
        "{}: its data must lie on {} bytes, but the volume is aligned on {} (flash 0x{:08X})",
        Which, Alignment,
        Base == 0 ? VolumeAlignment(Before)
                  : std::min<uint64_t>(VolumeAlignment(Before), Base & (~Base + 1)),
        Base));
  }
  const VolumeFile *Live = FindLive(Before, File.Name);
  if (Live && !Replace) {
    throw FormatError(fmt::format(
        "{}: the volume holds a file of this name already (offset 0x{:X}); ffspack replace "
        "puts a new one in its place",
        Which, Live->Offset));
  }
  if (!Live && Replace) {
    throw FormatError(fmt::format("{}: the volume holds no file of this name to replace", Which));
  }
  // A header of this name left from an earlier removal would be a second file of the name to
  // every reader: it goes first, and its space is free space for this file.
  std::vector<std::string> Log;
  EraseDeadCopies(Bytes, File.Name, Which, Log);
  const ParsedVolume Volume = ParseVolume(Bytes);
  const VolumeFile *Old = FindLive(Volume, File.Name);

  std::vector<Hole> Holes;
  if (Old) {
    // In place first: the old file's space and any free space right behind it.
    Hole Own{Old->Offset, FileEnd(Volume, *Old), false};
    for (const Hole &Space : FreeSpace(Volume, Bytes)) {
      if (Space.Start == Own.End) {
        Own = {Own.Start, Space.End, Space.Trailing};
      }
    }
    if (Own.End == Volume.Length || Own.End == Volume.FreeOffset) {
      Own.Trailing = true;
    }
    Holes.push_back(Own);
  }
  for (const Hole &Space : FreeSpace(Volume, Bytes)) {
    Holes.push_back(Space);
  }

  size_t Largest = 0;
  size_t Missing = SIZE_MAX;
  for (size_t Index = 0; Index < Holes.size(); Index++) {
    const Hole &Space = Holes[Index];
    size_t Needed = 0;
    const std::optional<size_t> At = PlaceIn(Space, File.Size, File.HeaderSize, Alignment, Needed);
    Largest = std::max(Largest, Space.End - Space.Start);
    if (!At) {
      Missing = std::min(Missing, Needed - (Space.End - Space.Start));
      continue;
    }
    std::vector<uint8_t> Placed(Input.Bytes.begin(), Input.Bytes.end());
    FileRebase Rebase;
    if (RunsInPlace(File.Type)) {
      try {
        Rebase = RebaseFileImage(Placed, Base + *At);
      } catch (const FormatError &Error) {
        throw FormatError(fmt::format("{}: {}", Which, Error.what()));
      }
    }
    Placed[FILE_STATE_OFFSET] = Stored(FILE_STATE_VALID, Erased);
    const bool InPlace = Old && Index == 0;
    if (Old && !InPlace) {
      // The old file's space becomes free space: a file of the same name left behind, even
      // one marked deleted, is a duplicate name to a reader of the volume.
      const size_t End = FileEnd(Volume, *Old);
      std::fill(Bytes.begin() + Old->Offset, Bytes.begin() + static_cast<std::ptrdiff_t>(End),
                Erased);
      PutPad(Bytes, Old->Offset, End - Old->Offset, Erased);
    }
    WriteInto(Bytes, Space, *At, Placed, Erased);
    std::string Line =
        fmt::format("{}: {} at volume offset 0x{:05X}, flash 0x{:08X}, {} bytes", Which,
                    !Old      ? "inserted"
                    : InPlace ? "replaced in place"
                              : "replaced elsewhere (the old one erased)",
                    *At, Base + *At, File.Size);
    if (Rebase.HasImage) {
      Line += fmt::format("; image at 0x{:08X}, image base 0x{:08X}, entry 0x{:08X}, {} {}",
                          Rebase.ImageAt, Rebase.ImageBase, Rebase.EntryPoint, Rebase.Relocations,
                          Rebase.Relocations == 1 ? "relocation" : "relocations");
    }
    Log.push_back(Line);
    return Log;
  }
  throw FormatError(fmt::format(
      "{}: no room: the file of {} bytes needs {} bytes more than the largest free space ({} "
      "bytes)",
      Which, File.Size, Missing == SIZE_MAX ? File.Size : Missing, Largest));
}

std::string RemoveOne(std::vector<uint8_t> &Bytes, const Guid &Name, bool Erase) {
  const ParsedVolume Volume = ParseVolume(Bytes);
  const uint8_t Erased = Volume.ErasedByte();
  if (Name == kVolumeTopFile) {
    throw FormatError(fmt::format("{}: {}: it is not removed", FormatGuid(Name), kTopFileStays));
  }
  const VolumeFile *File = FindLive(Volume, Name);
  const std::vector<const VolumeFile *> Dead = DeadCopies(Volume, Name);
  if (!File && Erase && !Dead.empty()) {
    // What an earlier removal left: erasing it leaves no header of the name.
    File = Dead.front();
  }
  if (!File) {
    throw FormatError(
        Dead.empty()
            ? fmt::format("no file named {} in the volume", FormatGuid(Name))
            : fmt::format("the file named {} at offset 0x{:X} is {} already; --erase erases it",
                          FormatGuid(Name), Dead.front()->Offset,
                          FileStateText(Dead.front()->State)));
  }
  const std::string Which = FileLabel(*File);
  if (!Erase) {
    MarkDeleted(Bytes, *File, Erased);
    return fmt::format("{}: marked deleted at volume offset 0x{:05X}", Which, File->Offset);
  }
  return fmt::format("{}: {}", Which, EraseFile(Bytes, Volume, *File));
}

// What a volume is, for a refusal that names it.
std::string KindText(const FlashVolume &Volume) {
  switch (Volume.Kind) {
    case VolumeKind::VariableStore:
      return "a variable store, not FFS";
    case VolumeKind::Ffs3:
      return "an FFSv3 volume";
    case VolumeKind::Ffs2:
      return "an FFS2 volume";
    case VolumeKind::Other:
      break;
  }
  return fmt::format("of file system {}, not FFS", FormatGuid(Volume.FileSystem));
}

// The name GUID in a volume's extended header, read from its bytes: a volume of another file
// system has no parsed form, but may still be named on the command line.
std::optional<Guid> VolumeName(const FlashVolume &Volume, std::span<const uint8_t> Image) {
  if (Volume.Parsed) {
    return Volume.Parsed->Name;
  }
  const auto Bytes = Image.subspan(Volume.Offset, Volume.Size);
  const uint16_t At = Get16(&Bytes[offsetof(FV_HEADER, ExtHeaderOffset)]);
  if (At < sizeof(FV_HEADER) || At > Bytes.size() || Bytes.size() - At < sizeof(Guid)) {
    return std::nullopt;
  }
  Guid Name{};
  std::copy_n(Bytes.begin() + At, Name.size(), Name.begin());
  return Name;
}

// Where a volume lies with respect to the BIOS region of the flash descriptor: empty when it
// lies inside it (or the image has no descriptor), else why it is not edited.
std::string OutsideBios(const std::optional<FlashDescriptor> &Descriptor,
                        const FlashVolume &Volume) {
  if (!Descriptor || !Descriptor->Bios()) {
    return "";
  }
  const FlashRegionEntry &Bios = *Descriptor->Bios();
  if (Volume.Offset >= Bios.Offset &&
      Volume.Offset + uint64_t{Volume.Size} <= Bios.Offset + uint64_t{Bios.Size}) {
    return "";
  }
  std::string Where = "outside every region";
  for (const FlashRegionEntry &Region : Descriptor->Regions) {
    if (Volume.Offset >= Region.Offset && Volume.Offset < Region.Offset + uint64_t{Region.Size}) {
      Where = fmt::format("in the {} region (0x{:X}..0x{:X})", Region.Name, Region.Offset,
                          Region.Offset + uint64_t{Region.Size} - 1);
    }
  }
  return fmt::format(
      "it lies {}, not inside the BIOS region (0x{:X}..0x{:X}), the only one "
      "edited",
      Where, Bios.Offset, Bios.Offset + uint64_t{Bios.Size} - 1);
}

struct Candidate {
  size_t Index;
  bool Ffs3;
};

// The volumes an edit may go to. Without a choice: every FFS2 volume inside the BIOS region.
// A volume named by its GUID or offset must be one ffspack can edit; otherwise the refusal says
// what the volume is.
std::vector<Candidate> Candidates(const std::string &ImagePath, const FlashImage &Image,
                                  std::span<const uint8_t> Bytes,
                                  const std::optional<FlashDescriptor> &Descriptor,
                                  const VolumeSelection &Selection) {
  std::vector<Candidate> Found;
  std::vector<std::string> Labels;
  std::vector<std::string> Refusals;
  const bool Named = Selection.Name || Selection.Offset;
  for (size_t Index = 0; Index < Image.Volumes.size(); Index++) {
    const FlashVolume &Volume = Image.Volumes[Index];
    const std::string Label = fmt::format(
        "volume at 0x{:X} (flash 0x{:08X}{})", Volume.Offset, Image.Base + Volume.Offset,
        VolumeName(Volume, Bytes) ? ", " + FormatGuid(*VolumeName(Volume, Bytes)) : "");
    Labels.push_back(
        Volume.Kind == VolumeKind::Ffs2 ? Label : fmt::format("{}, {}", Label, KindText(Volume)));
    if ((Selection.Name && VolumeName(Volume, Bytes) != Selection.Name) ||
        (Selection.Offset && Volume.Offset != *Selection.Offset)) {
      continue;
    }
    std::string Why = OutsideBios(Descriptor, Volume);
    const bool Ffs3 = Volume.Kind == VolumeKind::Ffs3;
    if (Why.empty() && Volume.Kind != VolumeKind::Ffs2 && !Ffs3) {
      Why = fmt::format("the volume is {}", KindText(Volume));
    }
    if (Why.empty() && Ffs3 && !Volume.Parsed) {
      Why = "the volume is an FFSv3 volume whose files cannot be read";
    }
    // An FFSv3 volume is edited only when it is named: it may hold large files that a reader
    // of FFS2 alone does not expect near the files it places.
    if (Why.empty() && Ffs3 && !Named) {
      continue;
    }
    if (!Why.empty()) {
      if (Named) {
        Refusals.push_back(fmt::format("{}: {}", Label, Why));
      }
      continue;
    }
    Found.push_back({Index, Ffs3});
  }
  if (!Found.empty()) {
    return Found;
  }
  if (!Refusals.empty()) {
    throw FormatError(fmt::format("{}: {}", ImagePath, fmt::join(Refusals, "; ")));
  }
  std::string Reason = "no FFS2 volume";
  if (Selection.Name) {
    Reason = fmt::format("no volume is named {}", FormatGuid(*Selection.Name));
  } else if (Selection.Offset) {
    Reason = fmt::format("no volume starts at offset 0x{:X}", *Selection.Offset);
    for (const FlashVolume &Volume : Image.Volumes) {
      if (*Selection.Offset > Volume.Offset &&
          *Selection.Offset < Volume.Offset + uint64_t{Volume.Size}) {
        Reason += fmt::format(" (it lies inside the volume at 0x{:X})", Volume.Offset);
      }
    }
  }
  throw FormatError(fmt::format(
      "{}: {}; its volumes: {}", ImagePath, Reason,
      Labels.empty() ? std::string("none") : fmt::format("{}", fmt::join(Labels, "; "))));
}

FlashImage ReadImage(const std::string &ImagePath, std::span<const uint8_t> Bytes, uint64_t Base) {
  try {
    return ReadFlashImage(Bytes, Base);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: {}", ImagePath, Error.what()));
  }
}

// A change to one volume: its bytes, its flash address and which volume of the image it is.
using VolumeChange =
    std::function<std::vector<std::string>(std::vector<uint8_t> &, uint64_t, const Candidate &)>;

EditResult EditImage(const std::string &ImagePath, std::span<const uint8_t> Bytes, uint64_t Base,
                     const VolumeSelection &Selection, const VolumeChange &Change) {
  const FlashImage Image = ReadImage(ImagePath, Bytes, Base);
  const std::vector<Candidate> Found =
      Candidates(ImagePath, Image, Bytes, Image.Descriptor, Selection);
  std::vector<std::string> Refusals;
  std::vector<size_t> Fits;
  EditResult Result;
  for (const Candidate &Each : Found) {
    const FlashVolume &Volume = Image.Volumes[Each.Index];
    std::vector<uint8_t> Edited(Bytes.begin() + Volume.Offset,
                                Bytes.begin() + Volume.Offset + Volume.Size);
    try {
      std::vector<std::string> Log = Change(Edited, Base + Volume.Offset, Each);
      if (Fits.empty()) {
        Result.Image.assign(Bytes.begin(), Bytes.end());
        std::copy(Edited.begin(), Edited.end(), Result.Image.begin() + Volume.Offset);
        for (std::string &Line : Log) {
          Result.Log.push_back(fmt::format("{}: {}", VolumeLabel(Image, Volume), Line));
        }
      }
      Fits.push_back(Each.Index);
    } catch (const FormatError &Error) {
      Refusals.push_back(Found.size() == 1
                             ? std::string(Error.what())
                             : fmt::format("{}: {}", VolumeLabel(Image, Volume), Error.what()));
    }
  }
  if (Fits.empty()) {
    throw FormatError(fmt::format("{}: {}", ImagePath, fmt::join(Refusals, "; ")));
  }
  if (Fits.size() > 1) {
    std::vector<std::string> Labels;
    for (size_t Index : Fits) {
      Labels.push_back(VolumeLabel(Image, Image.Volumes[Index]));
    }
    throw FormatError(fmt::format(
        "{}: the change fits {} volumes: {}; choose one with --volume GUID or --volume-offset N",
        ImagePath, Fits.size(), fmt::join(Labels, "; ")));
  }
  // What was written must read back as a valid image, every volume as before but the one edited.
  try {
    ReadFlashImage(Result.Image, Base);
  } catch (const FormatError &Error) {
    throw std::logic_error(fmt::format("the edited image does not read back: {}", Error.what()));
  }
  return Result;
}

// One image, one copy of each module: a PEI foundation dispatches every copy it finds, in
// whichever volume. Throws FormatError naming where the image holds a file of this name.
void RefuseSecondCopy(const std::string &ImagePath, const FlashImage &Image,
                      std::span<const uint8_t> Bytes, std::span<const InputFile> Files) {
  // A foundation dispatches from the volumes nested in FV-image files too, compressed or not.
  uint64_t Budget = DECODE_BUDGET_BYTES;
  std::vector<std::pair<const FlashVolume *, NestedVolume>> Nested;
  for (const FlashVolume &Volume : Image.Volumes) {
    if (Volume.Parsed) {
      for (NestedVolume &Each :
           NestedVolumes(Bytes.subspan(Volume.Offset, Volume.Size), *Volume.Parsed, Budget)) {
        Nested.emplace_back(&Volume, std::move(Each));
      }
    }
  }
  for (const InputFile &File : Files) {
    if (File.Bytes.size() < FILE_HEADER_SIZE) {
      continue;  // InsertOne says what the file is not
    }
    Guid Name{};
    std::copy_n(File.Bytes.begin(), Name.size(), Name.begin());
    const std::string Which =
        fmt::format("{}: {} ({}): the image holds a file of this name already", ImagePath,
                    File.Path, FormatGuid(Name));
    for (const FlashVolume &Volume : Image.Volumes) {
      if (const VolumeFile *Live = Volume.Parsed ? FindLive(*Volume.Parsed, Name) : nullptr) {
        throw FormatError(fmt::format(
            "{}, in the {} at offset 0x{:X}; ffspack replace puts a new one in its place", Which,
            VolumeLabel(Image, Volume), Live->Offset));
      }
    }
    for (const auto &[Volume, Each] : Nested) {
      if (FindLive(Each.Volume, Name)) {
        throw FormatError(fmt::format(
            "{}, in the volume nested in file {} of the {}, which ffspack does not edit", Which,
            FormatGuid(Each.Holder), VolumeLabel(Image, *Volume)));
      }
    }
  }
}

// A dead header of this name in another volume than the one edited (which InsertOne erases in
// its own): the edit does not touch that volume, so it says how to erase it.
void RefuseDeadCopyElsewhere(const std::string &ImagePath, const FlashImage &Image, size_t Edited,
                             const InputFile &File) {
  if (File.Bytes.size() < FILE_HEADER_SIZE) {
    return;
  }
  Guid Name{};
  std::copy_n(File.Bytes.begin(), Name.size(), Name.begin());
  for (size_t Index = 0; Index < Image.Volumes.size(); Index++) {
    const FlashVolume &Volume = Image.Volumes[Index];
    const std::vector<const VolumeFile *> Dead =
        Volume.Parsed ? DeadCopies(*Volume.Parsed, Name) : std::vector<const VolumeFile *>{};
    if (Index != Edited && !Dead.empty()) {
      throw FormatError(fmt::format(
          "{} ({}): the {} holds a {} file of this name at offset 0x{:X}, a second file of the "
          "name to every reader; erase it first: ffspack remove {} {} --erase --volume-offset "
          "0x{:X}",
          File.Path, FormatGuid(Name), VolumeLabel(Image, Volume),
          FileStateText(Dead.front()->State), Dead.front()->Offset, ImagePath, FormatGuid(Name),
          Volume.Offset));
    }
  }
}

}  // namespace

EditResult InsertFiles(const std::string &ImagePath, std::span<const uint8_t> Image, uint64_t Base,
                       std::span<const InputFile> Files, const VolumeSelection &Selection,
                       bool Replace) {
  const FlashImage Read = ReadImage(ImagePath, Image, Base);
  if (!Replace) {
    RefuseSecondCopy(ImagePath, Read, Image, Files);
  }
  return EditImage(ImagePath, Image, Base, Selection,
                   [&](std::vector<uint8_t> &Volume, uint64_t VolumeBase, const Candidate &Where) {
                     std::vector<std::string> Log;
                     for (const InputFile &File : Files) {
                       RefuseDeadCopyElsewhere(ImagePath, Read, Where.Index, File);
                       const std::vector<std::string> Lines =
                           InsertOne(Volume, VolumeBase, File, Replace, Where.Ffs3);
                       Log.insert(Log.end(), Lines.begin(), Lines.end());
                     }
                     return Log;
                   });
}

EditResult RemoveFiles(const std::string &ImagePath, std::span<const uint8_t> Image, uint64_t Base,
                       std::span<const Guid> Names, const VolumeSelection &Selection, bool Erase) {
  return EditImage(ImagePath, Image, Base, Selection,
                   [&](std::vector<uint8_t> &Volume, uint64_t, const Candidate &) {
                     std::vector<std::string> Log;
                     for (const Guid &Name : Names) {
                       Log.push_back(RemoveOne(Volume, Name, Erase));
                     }
                     return Log;
                   });
}

}  // namespace ffspack
