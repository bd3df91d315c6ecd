#include "Tests/Tools/Flash/FieldImage.h"

#include <fmt/format.h>
#include <lzma.h>

#include <algorithm>
#include <stdexcept>

#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/Te.h"
#include "Tools/Flash/Volume.h"

namespace fieldimage {

namespace {

using flash::PutLe;
using Bytes = std::vector<uint8_t>;

Guid G(const char *Text) {
  return *flash::ParseGuid(Text);
}

void Place(Bytes &Image, size_t At, std::span<const uint8_t> Part) {
  std::copy(Part.begin(), Part.end(), Image.begin() + static_cast<std::ptrdiff_t>(At));
}

// The volume header's checksum set again after its file system GUID changed.
void Relabel(Bytes &Volume, const EFI_GUID &FileSystem) {
  const Guid System = flash::GuidBytes(FileSystem);
  std::copy(System.begin(), System.end(), Volume.begin() + offsetof(FV_HEADER, FileSystemGuid));
  PutLe(&Volume[offsetof(FV_HEADER, Checksum)], 0, 2);
  uint16_t Sum = 0;
  for (size_t At = 0; At < flash::Get16(&Volume[offsetof(FV_HEADER, HeaderLength)]); At += 2) {
    Sum = static_cast<uint16_t>(Sum + flash::Get16(&Volume[At]));
  }
  PutLe(&Volume[offsetof(FV_HEADER, Checksum)], static_cast<uint16_t>(0x10000 - Sum), 2);
}

Bytes Utf16Name(const std::string &Name) {
  return flash::UserInterfaceName(Name);
}

// A file of the given type holding sections, every section's body given.
Bytes SectionedFile(const Guid &Name, uint8_t Type, std::vector<flash::Section> Sections) {
  return flash::BuildFile(Name, Type, Sections);
}

const Bytes kDepexTrue = {DEPEX_TRUE, DEPEX_END};

Bytes X64File(const Guid &Name, uint8_t Type, const char *Text, uint32_t Seed,
              std::optional<uint8_t> DepexType) {
  std::vector<flash::Section> Sections;
  if (DepexType) {
    Sections.push_back({*DepexType, kDepexTrue});
  }
  Sections.push_back({SECTION_PE32, X64Driver(Seed)});
  Sections.push_back({SECTION_USER_INTERFACE, Utf16Name(Text)});
  return SectionedFile(Name, Type, Sections);
}

// The fixture's relocatable i386 image in its TE form, as a platform's PEI files carry it.
Bytes PlatformTe() {
  return flash::ConvertToTe(flash::fixture::RelocatedPeim());
}

Bytes WithType(Bytes File, uint8_t Type) {
  File[flash::FILE_TYPE_OFFSET] = Type;
  flash::SealFile(File);
  return File;
}

// A microcode update as the PEI volume's RAW file carries it: the 48-byte header (header
// version 1, revision, date, processor signature, checksum, loader revision, flags, data and
// total size) and its data.
Bytes MicrocodeUpdate(uint32_t TotalSize) {
  Bytes Update(TotalSize, 0);
  const uint32_t Header[] = {1, 0x000000F4, 0x07252024,     0x000906EA, 0,
                             1, 0x02,       TotalSize - 48, TotalSize};
  for (size_t Index = 0; Index < std::size(Header); Index++) {
    PutLe(&Update[4 * Index], Header[Index], 4);
  }
  for (size_t At = 48; At < TotalSize; At++) {
    Update[At] = static_cast<uint8_t>(At * 13 + 7);
  }
  // The update's 32-bit words sum to zero.
  uint32_t Sum = 0;
  for (size_t At = 0; At < TotalSize; At += 4) {
    Sum += flash::Get32(&Update[At]);
  }
  PutLe(&Update[16], 0u - Sum, 4);
  return Update;
}

Bytes Volume(std::span<const Bytes> Files, uint64_t Base, uint32_t Size,
             const std::optional<Guid> &Name) {
  return flash::BuildVolume(Files, Base, Size, Name).Bytes;
}

// Sizes of the parts by image size: the BIOS region is the upper half of the flash.
struct Layout {
  uint32_t Store, Ffs3, Pei, Boot, Hole;
};

Layout LayoutFor(uint32_t Size) {
  if (Size == 1u << 20) {
    return {0x10000, 0x10000, 0x20000, 0x10000, 0x4000};
  }
  if (Size == 8u << 20 || Size == 16u << 20 || Size == 32u << 20) {
    return {0x40000, 0x20000, 0x80000, 0x20000, 0x10000};
  }
  throw std::invalid_argument(fmt::format("a field image is 1, 8, 16 or 32 MiB, not {}", Size));
}

// The descriptor (version 1 layout): 16 bytes 0xFF, the signature, the maps, a component
// section that reads as a 20 MHz part, the region table (FLREG0..4) and masters left zero.
void WriteDescriptor(Bytes &Image, uint32_t BiosOffset) {
  std::fill_n(Image.begin(), 0x1000, 0x00);
  std::fill_n(Image.begin(), 16, 0xFF);
  PutLe(&Image[0x10], 0x0FF0A55A, 4);
  PutLe(&Image[0x14], 0x00040003, 4);  // FLMAP0: components at 0x30, regions at 0x40
  PutLe(&Image[0x18], 0x00100208, 4);  // FLMAP1: masters at 0x80, 3 masters, straps at 0x100
  PutLe(&Image[0x1C], 0x00000020, 4);  // FLMAP2: processor straps at 0x200
  const uint32_t End = static_cast<uint32_t>(Image.size());
  const auto Region = [](uint32_t First, uint32_t Limit) {
    return First / 0x1000 | (Limit / 0x1000 - 1) << 16;
  };
  PutLe(&Image[0x40], Region(0, 0x1000), 4);           // descriptor
  PutLe(&Image[0x44], Region(BiosOffset, End), 4);     // BIOS
  PutLe(&Image[0x48], Region(0x3000, BiosOffset), 4);  // ME
  PutLe(&Image[0x4C], Region(0x1000, 0x3000), 4);      // GbE
  PutLe(&Image[0x50], 0x00007FFF, 4);                  // platform data: unused
}

// The GbE region: the MAC address, the image's words, a version word.
void WriteGbe(Bytes &Image) {
  const uint8_t Mac[] = {0x00, 0x1B, 0x21, 0x4C, 0x5D, 0x6E};
  std::fill(Image.begin() + 0x1000, Image.begin() + 0x3000, 0xFF);
  for (size_t At = 0x1000; At < 0x1080; At++) {
    Image[At] = static_cast<uint8_t>(At * 5);
  }
  std::copy(std::begin(Mac), std::end(Mac), Image.begin() + 0x1000);
  PutLe(&Image[0x100A], 0x1000, 2);
}

// The ME region as a reader identifies it: a partition table ("$FPT" after the 16-byte ROM
// bypass vector, version 2.0, its 32 header bytes summing to zero) with one data partition, and
// a manifest with the firmware's version ("$MN2"); filler everywhere else.
void WriteMe(Bytes &Image, uint32_t BiosOffset) {
  constexpr size_t kMe = 0x3000, kTable = kMe + 0x10, kTableLength = 0x20, kEntry = 32;
  for (size_t At = kMe; At < BiosOffset; At++) {
    Image[At] = static_cast<uint8_t>(At * 31 + (At >> 9));
  }
  std::fill_n(Image.begin() + kMe, 0x10 + kTableLength + kEntry, 0x00);
  Place(Image, kTable, std::span(reinterpret_cast<const uint8_t *>("$FPT"), 4));
  PutLe(&Image[kTable + 4], 1, 4);  // entries
  Image[kTable + 8] = 0x20;         // header version
  Image[kTable + 9] = 0x10;         // entry version
  Image[kTable + 10] = kTableLength;
  uint8_t Sum = 0;
  for (size_t At = kTable; At < kTable + kTableLength; At++) {
    Sum = static_cast<uint8_t>(Sum + Image[At]);
  }
  Image[kTable + 11] = static_cast<uint8_t>(0x100 - Sum);
  // The partition: name, owner, offset and size in the region, type 1 (data).
  const size_t Entry = kTable + kTableLength;
  Place(Image, Entry, std::span(reinterpret_cast<const uint8_t *>("MFS"), 3));
  PutLe(&Image[Entry + 8], 0x1000, 4);
  PutLe(&Image[Entry + 12], 0x1000, 4);
  Image[Entry + 28] = 0x01;
  // The manifest's signature, a reserved word and the version (major, minor, hotfix, build).
  constexpr size_t kManifest = kMe + 0x2000;
  Place(Image, kManifest, std::span(reinterpret_cast<const uint8_t *>("$MN2"), 4));
  std::fill_n(Image.begin() + kManifest + 4, 4, 0x00);
  const uint16_t Version[] = {11, 8, 50, 3425};
  for (size_t Index = 0; Index < std::size(Version); Index++) {
    PutLe(&Image[kManifest + 8 + 2 * Index], Version[Index], 2);
  }
}

}  // namespace

std::vector<storetest::Variable> SetupPair(std::vector<uint8_t> Data) {
  storetest::Variable Old = storetest::SetupVariable(0, VAR_ADDED & ~VAR_DELETED_BIT & 0xFE);
  Old.Data.assign(Data.size(), 0x11);
  storetest::Variable Live = storetest::SetupVariable(0);
  Live.Data = std::move(Data);
  return {Old, Live};
}

std::vector<uint8_t> X64Driver(uint32_t Seed) {
  constexpr size_t kPe = 0x40, kCoff = kPe + 4, kOptional = kCoff + 20, kTable = kOptional + 240;
  constexpr uint32_t kText = 0x200, kTextSize = 0x40;
  Bytes Image(kText + kTextSize, 0x00);
  Image[0] = 'M';
  Image[1] = 'Z';
  PutLe(&Image[0x3C], kPe, 4);
  PutLe(&Image[kPe], 0x00004550, 4);  // "PE\0\0"
  PutLe(&Image[kCoff + 0], 0x8664, 2);
  PutLe(&Image[kCoff + 2], 1, 2);
  PutLe(&Image[kCoff + 16], 240, 2);
  PutLe(&Image[kCoff + 18], 0x0022, 2);  // executable, large-address aware
  PutLe(&Image[kOptional + 0], 0x020B, 2);
  PutLe(&Image[kOptional + 4], kTextSize, 4);
  PutLe(&Image[kOptional + 16], kText, 4);  // entry
  PutLe(&Image[kOptional + 20], kText, 4);  // base of code
  PutLe(&Image[kOptional + 24], 0x10000000, 8);
  PutLe(&Image[kOptional + 32], 0x20, 4);
  PutLe(&Image[kOptional + 36], 0x20, 4);
  PutLe(&Image[kOptional + 56], kText + kTextSize, 4);
  PutLe(&Image[kOptional + 60], kText, 4);
  PutLe(&Image[kOptional + 68], 11, 2);
  PutLe(&Image[kOptional + 108], 16, 4);
  Place(Image, kTable, std::span(reinterpret_cast<const uint8_t *>(".text"), 5));
  PutLe(&Image[kTable + 8], kTextSize, 4);
  PutLe(&Image[kTable + 12], kText, 4);
  PutLe(&Image[kTable + 16], kTextSize, 4);
  PutLe(&Image[kTable + 20], kText, 4);
  PutLe(&Image[kTable + 36], 0x60000020, 4);
  // xor eax, eax; ret; then bytes of its own.
  Image[kText] = 0x31;
  Image[kText + 1] = 0xC0;
  Image[kText + 2] = 0xC3;
  for (size_t At = kText + 3; At < Image.size(); At++) {
    Image[At] = static_cast<uint8_t>(Seed * 73 + At);
  }
  return Image;
}

std::vector<uint8_t> LzmaCompress(std::span<const uint8_t> Input) {
  lzma_options_lzma Options;
  if (lzma_lzma_preset(&Options, 6) != 0) {
    throw std::runtime_error("lzma: no preset 6");
  }
  // LZMA1EXT with the size given: the stream ends without an end marker, as the field's
  // encoders write it.
  Options.ext_flags = 0;
  Options.ext_size_low = static_cast<uint32_t>(Input.size());
  Options.ext_size_high = static_cast<uint32_t>(uint64_t{Input.size()} >> 32);
  lzma_filter Filters[] = {{LZMA_FILTER_LZMA1EXT, &Options}, {LZMA_VLI_UNKNOWN, nullptr}};
  lzma_stream Stream = LZMA_STREAM_INIT;
  if (lzma_raw_encoder(&Stream, Filters) != LZMA_OK) {
    throw std::runtime_error("lzma: the encoder does not start");
  }
  Bytes Out(13 + Input.size() + Input.size() / 2 + 4096);
  Out[0] = static_cast<uint8_t>((Options.pb * 5 + Options.lp) * 9 + Options.lc);
  PutLe(&Out[1], Options.dict_size, 4);
  PutLe(&Out[5], Input.size(), 8);
  Stream.next_in = Input.data();
  Stream.avail_in = Input.size();
  Stream.next_out = Out.data() + 13;
  Stream.avail_out = Out.size() - 13;
  const lzma_ret Result = lzma_code(&Stream, LZMA_FINISH);
  const size_t Written = Out.size() - Stream.avail_out;
  lzma_end(&Stream);
  if (Result != LZMA_STREAM_END) {
    throw std::runtime_error(fmt::format("lzma: encoding ended with {}", static_cast<int>(Result)));
  }
  Out.resize(Written);
  return Out;
}

FieldImage BuildFieldImage(const FieldImageOptions &Options) {
  const Layout Parts = LayoutFor(Options.Size);
  FieldImage Out{};
  Out.Bytes.assign(Options.Size, 0xFF);
  Out.Base = (uint64_t{1} << 32) - Options.Size;
  Out.BiosOffset = Options.Size / 2;
  Out.Ffs3Name = G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D601");
  Out.DxeName = G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D602");
  Out.PeiName = G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D603");
  Out.BootName = G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D604");
  Out.Microcode = G("197DB236-F856-4924-90F8-CDF12FB875F3");
  Out.DeletedPeim = G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D610");
  Out.CompressedVolume = G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D611");
  WriteDescriptor(Out.Bytes, Out.BiosOffset);
  WriteGbe(Out.Bytes);
  WriteMe(Out.Bytes, Out.BiosOffset);

  // BIOS region: store, a hole (erased, no volume), FFSv3, DXE, PEI, boot.
  Out.StoreOffset = Out.BiosOffset;
  Out.Ffs3Offset = Out.StoreOffset + Parts.Store + Parts.Hole;
  Out.DxeOffset = Out.Ffs3Offset + Parts.Ffs3;
  Out.BootOffset = Options.Size - Parts.Boot;
  Out.PeiOffset = Out.BootOffset - Parts.Pei;
  const uint32_t DxeSize = Out.PeiOffset - Out.DxeOffset;
  const auto Address = [&](uint32_t Offset) { return Out.Base + Offset; };

  const std::vector<storetest::Variable> Variables = Options.Variables.value_or([] {
    Bytes Setup(0xD89);
    for (size_t At = 0; At < Setup.size(); At++) {
      Setup[At] = static_cast<uint8_t>(At);
    }
    return SetupPair(std::move(Setup));
  }());
  Place(Out.Bytes, Out.StoreOffset,
        storetest::StoreVolume(Variables, Parts.Store, Options.AuthenticatedStore));

  // FFSv3: a file in the large form (32-byte header, an extended section header) and a RAW one.
  {
    const Bytes Logo(0x600, 0x42);
    const Bytes Large =
        flash::BuildDataFile(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D620"), FV_FILETYPE_FREEFORM,
                             flash::BuildSection(SECTION_RAW, Logo, true), true);
    const std::vector<Bytes> Files = {
        Large, flash::BuildDataFile(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D621"), FV_FILETYPE_RAW,
                                    Bytes(0x100, 0x24))};
    Bytes Ffs3 = Volume(Files, Address(Out.Ffs3Offset), Parts.Ffs3, Out.Ffs3Name);
    Relabel(Ffs3, FFS3_FILE_SYSTEM_GUID);
    Place(Out.Bytes, Out.Ffs3Offset, Ffs3);
  }

  // DXE: the DXE core, drivers, an MM driver, an application, a freeform logo and a volume
  // image file whose LZMA-compressed section holds a volume of two more drivers.
  {
    const std::vector<Bytes> Nested = {
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D640"), FV_FILETYPE_DRIVER, "NestedDriverA", 40,
                SECTION_DXE_DEPEX),
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D641"), FV_FILETYPE_DRIVER, "NestedDriverB", 41,
                SECTION_DXE_DEPEX)};
    const Bytes Inner = Volume(Nested, 0, 0x4000, G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D612"));
    const Bytes Decoded = flash::BuildSection(SECTION_FIRMWARE_VOLUME_IMAGE, Inner);
    Bytes Guided(20, 0x00);
    const Guid Lzma = flash::GuidBytes(LZMA_SECTION_GUID);
    std::copy(Lzma.begin(), Lzma.end(), Guided.begin());
    PutLe(&Guided[16], flash::SECTION_HEADER_SIZE + 20, 2);  // data after these fields
    PutLe(&Guided[18], GUIDED_SECTION_PROCESSING_REQUIRED, 2);
    const Bytes Compressed = LzmaCompress(Decoded);
    Guided.insert(Guided.end(), Compressed.begin(), Compressed.end());

    const std::vector<Bytes> Files = {
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D630"), FV_FILETYPE_DXE_CORE, "DxeCore", 30,
                std::nullopt),
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D631"), FV_FILETYPE_DRIVER, "PcdDxe", 31,
                SECTION_DXE_DEPEX),
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D632"), FV_FILETYPE_DRIVER, "CpuDxe", 32,
                SECTION_DXE_DEPEX),
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D633"), FV_FILETYPE_DRIVER, "PciBusDxe", 33,
                SECTION_DXE_DEPEX),
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D634"), FV_FILETYPE_MM, "SmmLockBox", 34,
                SECTION_MM_DEPEX),
        X64File(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D635"), FV_FILETYPE_APPLICATION, "Shell", 35,
                std::nullopt),
        SectionedFile(
            G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D636"), FV_FILETYPE_FREEFORM,
            {{SECTION_RAW, Bytes(0x300, 0x77)}, {SECTION_USER_INTERFACE, Utf16Name("Logo")}}),
        SectionedFile(Out.CompressedVolume, FV_FILETYPE_FIRMWARE_VOLUME_IMAGE,
                      {{SECTION_GUID_DEFINED, Guided}}),
    };
    Place(Out.Bytes, Out.DxeOffset, Volume(Files, Address(Out.DxeOffset), DxeSize, Out.DxeName));
  }

  // PEI: microcode, the PEI core, platform PEIMs (one on a 4 KiB alignment, with a pad file in
  // front), one marked deleted, a hole of erased data, then the files asked for.
  {
    const Bytes Te = PlatformTe();
    const auto Peim = [&](const char *Name, const char *Text, uint32_t Alignment = 32) {
      return ffspack::BuildPeimFile(G(Name), Text, {}, Te, Alignment);
    };
    std::vector<Bytes> Files = {
        flash::BuildDataFile(Out.Microcode, FV_FILETYPE_RAW, MicrocodeUpdate(0x800)),
        WithType(Peim("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D650", "PeiCore"), FV_FILETYPE_PEI_CORE),
        Peim("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D651", "PlatformPei"),
        Peim("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D652", "MemoryInit", 4096),
        Peim("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D610", "OldPlatformPei"),
        flash::BuildPadFile(0x1000, 0xFF),
        Peim("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D653", "CpuPei"),
    };
    Files.insert(Files.end(), Options.PeiFiles.begin(), Options.PeiFiles.end());
    Bytes Pei = Volume(Files, Address(Out.PeiOffset), Parts.Pei, Out.PeiName);
    // A module replaced in the field: its old file stays, marked deleted (one state bit
    // programmed, the checksums untouched).
    for (const flash::VolumeFile &File : flash::ParseVolume(Pei).Files) {
      if (File.File.Name == Out.DeletedPeim) {
        Pei[File.Offset + flash::FILE_STATE_OFFSET] &= static_cast<uint8_t>(~FFS_STATE_DELETED);
      }
    }
    Place(Out.Bytes, Out.PeiOffset, Pei);
  }

  // Boot: the SEC core, a pad file, and the Volume Top File ending at 4 GiB with the reset
  // vector (a near jump back into the SEC core) in its last 16 bytes.
  {
    const Bytes Sec = WithType(ffspack::BuildPeimFile(G("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D660"),
                                                      "SecCore", {}, PlatformTe(), 32),
                               FV_FILETYPE_SECURITY_CORE);
    Bytes Vector(0x40, 0x00);
    const uint8_t Jump[] = {0x90, 0x90, 0xE9, 0x3B, 0xF0, 0xF4, 0xEB, 0xFD};
    std::copy(std::begin(Jump), std::end(Jump), Vector.end() - 16);
    const Bytes Top =
        flash::BuildDataFile(flash::GuidBytes(VOLUME_TOP_FILE_GUID), FV_FILETYPE_RAW, Vector);
    const std::vector<Bytes> First = {Sec};
    const size_t Free =
        flash::ParseVolume(Volume(First, Address(Out.BootOffset), Parts.Boot, Out.BootName))
            .FreeOffset;
    const std::vector<Bytes> Files = {
        Sec, flash::BuildPadFile(Parts.Boot - Top.size() - Free, 0xFF), Top};
    Place(Out.Bytes, Out.BootOffset,
          Volume(Files, Address(Out.BootOffset), Parts.Boot, Out.BootName));
  }
  return Out;
}

}  // namespace fieldimage
