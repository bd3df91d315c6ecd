// Flash images laid out like those of shipping x86 boards, for tests: a flash descriptor with ME
// and GbE filler, and in the BIOS region (which ends at 4 GiB) a variable store, an FFSv3
// volume, a DXE volume with x64 drivers and an LZMA-compressed nested volume, a PEI volume with
// microcode, a deleted file, a hole and pad files, and the boot volume ending in its Volume Top
// File. Every part is built as the field lays it out, so that UEFIExtract reads the whole image
// without a message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tests/Tools/Flash/VariableStoreBuilder.h"
#include "Tools/Flash/Guid.h"

namespace fieldimage {

using flash::Guid;

// A deleted "Setup" (an older copy, every byte 0x11) and the live one holding Data, as a store
// keeps them after the variable was written twice.
std::vector<storetest::Variable> SetupPair(std::vector<uint8_t> Data);

// A PE32+ image (machine x64, subsystem 11) with one code section whose bytes Seed varies: the
// form of a DXE driver.
std::vector<uint8_t> X64Driver(uint32_t Seed);

// Bytes in the LZMA "alone" form a GUID-defined LZMA section holds: the five property bytes,
// the uncompressed size as a u64, then the stream without an end marker.
std::vector<uint8_t> LzmaCompress(std::span<const uint8_t> Bytes);

struct FieldImageOptions {
  uint32_t Size = 1u << 20;  // 1, 8, 16 or 32 MiB
  // The store's header form: authenticated variables (60-byte headers) or plain ones (32).
  bool AuthenticatedStore = true;
  // The variables of the store; none given: SetupPair of 0xD89 bytes, every byte its offset.
  std::optional<std::vector<storetest::Variable>> Variables;
  // FFS files (as ffspack packs them) added to the PEI volume after the platform's own.
  std::vector<std::vector<uint8_t>> PeiFiles;
};

// Where each part lies, as offsets into the image.
struct FieldImage {
  std::vector<uint8_t> Bytes;
  uint64_t Base;  // the flash address of the first byte: the image ends at 4 GiB
  uint32_t BiosOffset;
  uint32_t StoreOffset, Ffs3Offset, DxeOffset, PeiOffset, BootOffset;
  Guid Ffs3Name, DxeName, PeiName, BootName;
  Guid Microcode, DeletedPeim, CompressedVolume;
};

FieldImage BuildFieldImage(const FieldImageOptions &Options = {});

}  // namespace fieldimage
