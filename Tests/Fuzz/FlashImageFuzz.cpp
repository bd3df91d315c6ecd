// libFuzzer target for the flash-image reader and the volume editor (ReadFlashImage,
// InsertFiles, RemoveFiles). Byte 0 chooses the edit (bits 0..1: insert, replace, remove,
// remove with erasing; bit 2: the volume by the offset of the first one found rather than by
// fit) and, in bits 3..5, repairs of each volume found (IntegrityRepair.h); bytes 1..2 the
// length of an FFS file that follows (repaired as byte 3 says), the rest is the image, at the
// flash address that ends it at 4 GiB. Only FormatError escapes. An image read has its volumes
// and regions in order, inside it, without overlap and covering it; an edit that succeeds
// gives an image of the same size that reads back, with every byte outside the volumes the
// same, and, for an insert, the file of its name complete in one volume.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Tests/Fuzz/IntegrityRepair.h"
#include "Tools/FfsPack/VolumeEdit.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/FlashImage.h"

namespace {

// Every byte of the image is in exactly one volume or region, in order.
void CheckCovered(const flash::FlashImage &Image, size_t Size) {
  size_t Next = 0;
  size_t Volume = 0, Region = 0;
  while (Volume < Image.Volumes.size() || Region < Image.Regions.size()) {
    const bool TakeVolume = Region == Image.Regions.size() ||
                            (Volume < Image.Volumes.size() &&
                             Image.Volumes[Volume].Offset < Image.Regions[Region].Offset);
    const uint64_t At = TakeVolume ? Image.Volumes[Volume].Offset : Image.Regions[Region].Offset;
    const uint64_t Length = TakeVolume ? Image.Volumes[Volume].Size : Image.Regions[Region].Size;
    if (At != Next || Length == 0) {
      std::abort();
    }
    Next = At + Length;
    (TakeVolume ? Volume : Region)++;
  }
  if (Next != Size) {
    std::abort();
  }
}

// Repairs each volume whose header the reader would find.
void RepairVolumes(std::vector<uint8_t> &Image, uint8_t Which) {
  for (size_t At = 0; At + flash::FV_HEADER_FIXED_SIZE <= Image.size(); At += 8) {
    if (flash::Get32(&Image[At + offsetof(FV_HEADER, Signature)]) != FV_SIGNATURE) {
      continue;
    }
    const uint64_t Length = flash::Get64(&Image[At + offsetof(FV_HEADER, FvLength)]);
    const size_t Span = Length >= flash::FV_HEADER_FIXED_SIZE && Length <= Image.size() - At
                            ? static_cast<size_t>(Length)
                            : Image.size() - At;
    fuzzrepair::RepairVolume(std::span(Image).subspan(At, Span), Which);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 4) {
    return 0;
  }
  const uint8_t Choice = Data[0];
  const size_t FileSize = std::min<size_t>(Data[1] | Data[2] << 8, Size - 4);
  std::vector<uint8_t> File(Data + 4, Data + 4 + FileSize);
  fuzzrepair::RepairFile(File, Data[3]);
  std::vector<uint8_t> Image(Data + 4 + FileSize, Data + Size);
  RepairVolumes(Image, static_cast<uint8_t>((Choice & 0x38) >> 3 << 3));
  const uint64_t Base = flash::TopOfFourGiB(Image.size());

  flash::FlashImage Read;
  try {
    Read = flash::ReadFlashImage(Image, Base);
  } catch (const flash::FormatError &) {
    return 0;
  }
  CheckCovered(Read, Image.size());

  ffspack::VolumeSelection Selection;
  if (Choice & 0x04) {
    Selection.Offset = Read.Volumes.front().Offset;
  }
  ffspack::EditResult Edited;
  const unsigned Edit = Choice & 0x03;
  try {
    if (Edit < 2) {
      const std::vector<ffspack::InputFile> Files = {{"fuzz.ffs", File}};
      Edited = ffspack::InsertFiles("fuzz.bin", Image, Base, Files, Selection, Edit == 1);
    } else {
      flash::Guid Name{};
      std::copy_n(File.begin(), std::min<size_t>(File.size(), Name.size()), Name.begin());
      const std::vector<flash::Guid> Names = {Name};
      Edited = ffspack::RemoveFiles("fuzz.bin", Image, Base, Names, Selection, Edit == 3);
    }
  } catch (const flash::FormatError &) {
    return 0;
  }
  if (Edited.Image.size() != Image.size()) {
    std::abort();
  }
  // What changed lies inside an FFS2 volume; the regions and other volumes' headers are kept.
  for (const flash::FlashRegion &Region : Read.Regions) {
    if (!std::equal(Image.begin() + Region.Offset, Image.begin() + Region.Offset + Region.Size,
                    Edited.Image.begin() + Region.Offset)) {
      std::abort();
    }
  }
  const flash::FlashImage After = flash::ReadFlashImage(Edited.Image, Base);
  if (After.Volumes.size() != Read.Volumes.size()) {
    std::abort();
  }
  for (size_t Index = 0; Index < Read.Volumes.size(); Index++) {
    const flash::FlashVolume &Volume = Read.Volumes[Index];
    if (!Volume.Parsed) {
      if (!std::equal(Image.begin() + Volume.Offset, Image.begin() + Volume.Offset + Volume.Size,
                      Edited.Image.begin() + Volume.Offset)) {
        std::abort();
      }
      continue;
    }
    // The header is never touched.
    if (!std::equal(Image.begin() + Volume.Offset,
                    Image.begin() + Volume.Offset + Volume.Parsed->HeaderLength,
                    Edited.Image.begin() + Volume.Offset)) {
      std::abort();
    }
  }
  if (Edit < 2) {
    const flash::ParsedFile Inserted = flash::ParseFile(File);
    size_t Found = 0;
    for (const flash::FlashVolume &Volume : After.Volumes) {
      for (const flash::VolumeFile &Each :
           Volume.Parsed ? Volume.Parsed->Files : std::vector<flash::VolumeFile>{}) {
        Found += Each.File.Name == Inserted.Name &&
                 flash::FileStateText(Each.State) == "complete" &&
                 Each.File.Type != FV_FILETYPE_PAD;
      }
    }
    if (Found == 0) {
      std::abort();
    }
  }
  return 0;
}
