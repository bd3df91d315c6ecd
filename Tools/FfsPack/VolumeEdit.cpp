#include "Tools/FfsPack/VolumeEdit.h"

#include <fmt/format.h>

#include <algorithm>

#include "Tools/Common/Ffs.h"
#include "Tools/FfsPack/Rebase.h"

namespace ffspack {

namespace {

size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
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

// The holes in volume order, adjacent ones merged.
std::vector<Hole> FreeSpace(const ParsedVolume &Volume, std::span<const uint8_t> Bytes) {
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
    if (IsFreePad(Volume, Bytes, File)) {
      Add(File.Offset, FileEnd(Volume, File), false);
    }
  }
  Add(Volume.FreeOffset, Volume.Length, true);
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
std::optional<size_t> PlaceIn(const Hole &Space, size_t Size, size_t Alignment, size_t &Needed) {
  size_t At = Space.Start;
  while ((At + FILE_HEADER_SIZE) % Alignment != 0 ||
         (At != Space.Start && At - Space.Start < FILE_HEADER_SIZE)) {
    At += FFS_FILE_ALIGNMENT;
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

// One file into one volume (Bytes, at flash address Base). Throws FormatError with the reason,
// without naming the volume.
std::string InsertOne(std::vector<uint8_t> &Bytes, uint64_t Base, const InputFile &Input,
                      bool Replace) {
  const ParsedVolume Volume = ParseVolume(Bytes);
  const uint8_t Erased = Volume.ErasedByte();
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
  // The packer writes the state bits as they are; a file taken out of a volume has them the
  // way that volume stored them.
  if (File.State != FILE_STATE_VALID && File.State != Stored(FILE_STATE_VALID, Erased)) {
    throw FormatError(fmt::format(
        "{}: state 0x{:02X} is not a complete file, neither as written (0x{:02X}) nor as this "
        "volume of erase polarity {} stores one (0x{:02X})",
        Which, File.State, FILE_STATE_VALID, Erased ? 1 : 0, Stored(FILE_STATE_VALID, Erased)));
  }
  const uint32_t Alignment = FileDataAlignment(File.Attributes);
  if (Alignment > VolumeAlignment(Volume) || Base % Alignment != 0) {
    throw FormatError(fmt::format(
        "{}: its data must lie on {} bytes, but the volume is aligned on {} (flash 0x{:08X})",
        Which, Alignment,
        Base == 0 ? VolumeAlignment(Volume)
                  : std::min<uint64_t>(VolumeAlignment(Volume), Base & (~Base + 1)),
        Base));
  }
  const VolumeFile *Old = FindLive(Volume, File.Name);
  if (Old && !Replace) {
    throw FormatError(fmt::format(
        "{}: the volume holds a file of this name already (offset 0x{:X}); ffspack replace "
        "puts a new one in its place",
        Which, Old->Offset));
  }
  if (!Old && Replace) {
    throw FormatError(fmt::format("{}: the volume holds no file of this name to replace", Which));
  }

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
    const std::optional<size_t> At = PlaceIn(Space, File.Size, Alignment, Needed);
    Largest = std::max(Largest, Space.End - Space.Start);
    if (!At) {
      Missing = std::min(Missing, Needed - (Space.End - Space.Start));
      continue;
    }
    std::vector<uint8_t> Placed(Input.Bytes.begin(), Input.Bytes.end());
    FileRebase Rebase;
    try {
      Rebase = RebaseFileImage(Placed, Base + *At);
    } catch (const FormatError &Error) {
      throw FormatError(fmt::format("{}: {}", Which, Error.what()));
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
    return Line;
  }
  throw FormatError(fmt::format(
      "{}: no room: the file of {} bytes needs {} bytes more than the largest free space ({} "
      "bytes)",
      Which, File.Size, Missing == SIZE_MAX ? File.Size : Missing, Largest));
}

std::string RemoveOne(std::vector<uint8_t> &Bytes, const Guid &Name, bool Erase) {
  const ParsedVolume Volume = ParseVolume(Bytes);
  const uint8_t Erased = Volume.ErasedByte();
  const VolumeFile *File = FindLive(Volume, Name);
  if (!File) {
    throw FormatError(fmt::format("no file named {} in the volume", FormatGuid(Name)));
  }
  const std::string Which =
      File->Name.empty() ? FormatGuid(Name) : fmt::format("{} ({})", File->Name, FormatGuid(Name));
  if (!Erase) {
    MarkDeleted(Bytes, *File, Erased);
    return fmt::format("{}: marked deleted at volume offset 0x{:05X}", Which, File->Offset);
  }
  size_t Start = File->Offset;
  const size_t End = FileEnd(Volume, *File);
  bool Last = true;
  for (const VolumeFile &Other : Volume.Files) {
    Last = Last && (Other.Offset <= File->Offset || IsFreePad(Volume, Bytes, Other));
  }
  if (!Last) {
    std::fill(Bytes.begin() + static_cast<std::ptrdiff_t>(Start),
              Bytes.begin() + static_cast<std::ptrdiff_t>(End), Erased);
    PutPad(Bytes, Start, End - Start, Erased);
    return fmt::format("{}: erased at volume offset 0x{:05X}, {} bytes of pad file", Which, Start,
                       End - Start);
  }
  // The last file: it and the free pad files just before it become the erased space.
  for (auto Other = Volume.Files.rbegin(); Other != Volume.Files.rend(); ++Other) {
    if (Other->Offset < Start && FileEnd(Volume, *Other) == Start &&
        IsFreePad(Volume, Bytes, *Other)) {
      Start = Other->Offset;
    }
  }
  std::fill(Bytes.begin() + static_cast<std::ptrdiff_t>(Start),
            Bytes.begin() + static_cast<std::ptrdiff_t>(Volume.FreeOffset), Erased);
  return fmt::format("{}: erased, free space now from volume offset 0x{:05X}", Which, Start);
}

// The volumes an edit may go to.
std::vector<size_t> Candidates(const std::string &ImagePath, const FlashImage &Image,
                               const VolumeSelection &Selection) {
  std::vector<size_t> Found;
  std::vector<std::string> Labels;
  for (size_t Index = 0; Index < Image.Volumes.size(); Index++) {
    const FlashVolume &Volume = Image.Volumes[Index];
    if (!Volume.Parsed) {
      continue;
    }
    Labels.push_back(VolumeLabel(Image, Volume));
    if (Selection.Name && Volume.Parsed->Name != Selection.Name) {
      continue;
    }
    if (Selection.Offset && Volume.Offset != *Selection.Offset) {
      continue;
    }
    Found.push_back(Index);
  }
  if (Found.empty()) {
    throw FormatError(fmt::format(
        "{}: {}; its FFS2 volumes: {}", ImagePath,
        Selection.Name     ? fmt::format("no volume is named {}", FormatGuid(*Selection.Name))
        : Selection.Offset ? fmt::format("no volume starts at offset 0x{:X}", *Selection.Offset)
                           : std::string("no FFS2 volume"),
        Labels.empty() ? std::string("none") : fmt::format("{}", fmt::join(Labels, "; "))));
  }
  return Found;
}

template <typename Edit>
EditResult EditImage(const std::string &ImagePath, std::span<const uint8_t> Bytes, uint64_t Base,
                     const VolumeSelection &Selection, Edit &&Change) {
  FlashImage Image;
  try {
    Image = ReadFlashImage(Bytes, Base);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: {}", ImagePath, Error.what()));
  }
  const std::vector<size_t> Found = Candidates(ImagePath, Image, Selection);
  std::vector<std::string> Refusals;
  std::vector<size_t> Fits;
  EditResult Result;
  for (size_t Index : Found) {
    const FlashVolume &Volume = Image.Volumes[Index];
    std::vector<uint8_t> Edited(Bytes.begin() + Volume.Offset,
                                Bytes.begin() + Volume.Offset + Volume.Size);
    try {
      std::vector<std::string> Log = Change(Edited, Base + Volume.Offset);
      if (Fits.empty()) {
        Result.Image.assign(Bytes.begin(), Bytes.end());
        std::copy(Edited.begin(), Edited.end(), Result.Image.begin() + Volume.Offset);
        for (std::string &Line : Log) {
          Result.Log.push_back(fmt::format("{}: {}", VolumeLabel(Image, Volume), Line));
        }
      }
      Fits.push_back(Index);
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

}  // namespace

EditResult InsertFiles(const std::string &ImagePath, std::span<const uint8_t> Image, uint64_t Base,
                       std::span<const InputFile> Files, const VolumeSelection &Selection,
                       bool Replace) {
  return EditImage(ImagePath, Image, Base, Selection,
                   [&](std::vector<uint8_t> &Volume, uint64_t VolumeBase) {
                     std::vector<std::string> Log;
                     for (const InputFile &File : Files) {
                       Log.push_back(InsertOne(Volume, VolumeBase, File, Replace));
                     }
                     return Log;
                   });
}

EditResult RemoveFiles(const std::string &ImagePath, std::span<const uint8_t> Image, uint64_t Base,
                       std::span<const Guid> Names, const VolumeSelection &Selection, bool Erase) {
  return EditImage(ImagePath, Image, Base, Selection, [&](std::vector<uint8_t> &Volume, uint64_t) {
    std::vector<std::string> Log;
    for (const Guid &Name : Names) {
      Log.push_back(RemoveOne(Volume, Name, Erase));
    }
    return Log;
  });
}

}  // namespace ffspack
