// A flash image laid out as a board's, small: a flash descriptor with an ME region, and in the
// BIOS region a variable store, an FFSv3 volume, a PEI volume holding RAW microcode and a
// module, and a boot volume that ends in its Volume Top File.
#pragma once

#include "Tests/Tools/FfsPack/EditFixture.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/Flash/FlashImage.h"

namespace flash::fixture {

inline const Guid kPei = *ParseGuid("A1B2C3D4-0001-4C1A-9D2B-7E3F40A1C200");
inline const Guid kBoot = *ParseGuid("A1B2C3D4-0002-4C1A-9D2B-7E3F40A1C200");
inline const Guid kLarge = *ParseGuid("A1B2C3D4-0003-4C1A-9D2B-7E3F40A1C200");
inline const Guid kStore = *ParseGuid("A1B2C3D4-0004-4C1A-9D2B-7E3F40A1C200");
inline const Guid kMe = *ParseGuid("A1B2C3D4-0005-4C1A-9D2B-7E3F40A1C200");
inline const Guid kModule = *ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E");
inline const Guid kResident = *ParseGuid("0C5F7E21-93A4-4B6D-8E10-2F4C6A8B9D01");
inline const Guid kMicrocode = *ParseGuid("197DB236-F856-4924-90F8-CDF12FB875F3");
inline const Guid kTopFile = GuidBytes(VOLUME_TOP_FILE_GUID);

// 512 KiB: descriptor (4 KiB), ME region to 0x10000 (erased, and a volume that is not ours),
// BIOS region 0x10000..0x7FFFF ending at 4 GiB.
constexpr uint64_t kBase = 0xFFF80000;
constexpr uint32_t kMeVolumeAt = 0x8000, kStoreAt = 0x10000, kLargeAt = 0x20000, kPeiAt = 0x30000,
                   kBootAt = 0x50000;
constexpr uint32_t kImageSize = 0x80000;

inline std::vector<uint8_t> Peim(const Guid &Name, const char *Text) {
  return ffspack::BuildPeimFile(Name, Text, {}, Te(), 32);
}

// A RAW file: the header, then plain data (no sections).
inline std::vector<uint8_t> RawFile(const Guid &Name, size_t DataSize, uint8_t Fill) {
  std::vector<uint8_t> File = BuildFile(Name, FV_FILETYPE_RAW, std::span<const Section>{});
  File.resize(FILE_HEADER_SIZE + DataSize, Fill);
  PutLe(&File[FILE_SIZE_OFFSET], File.size(), 3);
  SealFile(File);
  return File;
}

inline void Place(std::vector<uint8_t> &Image, uint32_t At, const std::vector<uint8_t> &Volume) {
  std::copy(Volume.begin(), Volume.end(), Image.begin() + At);
}

// An empty named volume whose file system GUID is another one's (header checksum set again).
inline std::vector<uint8_t> ForeignVolume(const EFI_GUID &FileSystem, uint64_t At, uint32_t Size,
                                          const Guid &Name) {
  std::vector<uint8_t> Volume = BuildVolume({}, At, Size, Name).Bytes;
  const Guid System = GuidBytes(FileSystem);
  std::copy(System.begin(), System.end(), Volume.begin() + offsetof(FV_HEADER, FileSystemGuid));
  Resum(Volume, 0);
  return Volume;
}

inline std::vector<uint8_t> FieldImage(bool WithMeVolume = true) {
  std::vector<uint8_t> Image(kImageSize, 0xFF);
  // Descriptor: FLVALSIG at 0x10, FLMAP0 with FRBA 0x04 (table at 0x40); FLREG0 the
  // descriptor (base 0, limit 0), FLREG1 BIOS 0x10..0x7F, FLREG2 ME 0x01..0x0F, FLREG3 unused.
  std::fill_n(Image.begin(), 0x1000, 0x00);
  PutLe(&Image[0x10], 0x0FF0A55A, 4);
  PutLe(&Image[0x14], 0x00040003, 4);
  PutLe(&Image[0x40], 0x00000000, 4);
  PutLe(&Image[0x44], 0x007F0010, 4);
  PutLe(&Image[0x48], 0x000F0001, 4);
  PutLe(&Image[0x4C], 0x00007FFF, 4);
  // The ME region is erased but for a volume that is not the BIOS's (UEFIExtract reads an ME
  // region only when it is erased or an ME's own).
  if (WithMeVolume) {
    Place(Image, kMeVolumeAt, BuildVolume({}, kBase + kMeVolumeAt, 0x8000, kMe).Bytes);
  }
  Place(Image, kStoreAt,
        ForeignVolume(NV_STORE_FILE_SYSTEM_GUID, kBase + kStoreAt, 0x10000, kStore));
  Place(Image, kLargeAt, ForeignVolume(FFS3_FILE_SYSTEM_GUID, kBase + kLargeAt, 0x10000, kLarge));
  // The PEI volume: microcode (RAW), a resident module, free space.
  const std::vector<std::vector<uint8_t>> PeiFiles = {RawFile(kMicrocode, 0x400, 0x11),
                                                      Peim(kResident, "Resident")};
  Place(Image, kPeiAt, BuildVolume(PeiFiles, kBase + kPeiAt, 0x20000, kPei).Bytes);
  // The boot volume: a free pad file (erased data) up to the Volume Top File, which ends at
  // the volume's end, 4 GiB.
  constexpr uint32_t kBootSize = 0x30000, kTopSize = 0x40, kFirstFile = 120;
  const std::vector<std::vector<uint8_t>> BootFiles = {
      BuildPadFile(kBootSize - kTopSize - kFirstFile, 0xFF),
      RawFile(kTopFile, kTopSize - FILE_HEADER_SIZE, 0x90)};
  Place(Image, kBootAt, BuildVolume(BootFiles, kBase + kBootAt, kBootSize, kBoot).Bytes);
  return Image;
}

}  // namespace flash::fixture
