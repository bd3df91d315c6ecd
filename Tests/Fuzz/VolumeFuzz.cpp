// libFuzzer target for the packer's firmware-volume reader. Byte 0 chooses repairs of the
// volume's length, block map, header checksum and files' checksums (IntegrityRepair.h), so
// that mutated volumes reach the file walk; byte 1 the flash address the layout is printed
// for (byte << 24); the rest is the volume. ParseVolume either gives a volume or throws
// flash::FormatError. The files it returns lie inside the volume, in order, on 8-byte
// boundaries, without overlap, before the free space; a TE image it points at lies inside its
// file and goes on to the TE reader; the layout printer takes whatever the reader accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Tests/Fuzz/IntegrityRepair.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 2) {
    return 0;
  }
  std::vector<uint8_t> Bytes(Data + 2, Data + Size);
  fuzzrepair::RepairVolume(Bytes, Data[0]);
  Bytes.shrink_to_fit();  // exactly the volume's bytes on the heap
  const uint64_t Base = static_cast<uint64_t>(Data[1]) << 24;

  flash::ParsedVolume Volume;
  try {
    Volume = flash::ParseVolume(Bytes);
  } catch (const flash::FormatError &) {
    return 0;
  }
  uint64_t End = 0;
  for (const flash::VolumeFile &File : Volume.Files) {
    if (File.Offset < End || File.Offset % FFS_FILE_ALIGNMENT != 0 ||
        static_cast<uint64_t>(File.Offset) + File.File.Size > Bytes.size()) {
      std::abort();
    }
    End = static_cast<uint64_t>(File.Offset) + File.File.Size;
    if (File.ImageOffset) {
      if (*File.ImageOffset < File.Offset || *File.ImageOffset > End) {
        std::abort();
      }
      const std::vector<uint8_t> Image(Bytes.begin() + *File.ImageOffset, Bytes.begin() + End);
      try {
        flash::TeProblems(flash::ParseTe(Image));
      } catch (const flash::FormatError &) {
      }
    }
  }
  if (Volume.FreeOffset < End || Volume.FreeOffset > Bytes.size()) {
    std::abort();
  }
  try {
    flash::VolumeLayout(Volume, Bytes, Base);
  } catch (const flash::FormatError &) {
  }
  return 0;
}
