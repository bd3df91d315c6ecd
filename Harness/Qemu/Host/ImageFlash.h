// The QEMU flash for a platform's own flash image: the volumes of the image that hold our
// modules, byte for byte at their flash addresses, in a flash of the image's size ending at
// 4 GiB, with the stand-in's code, platform record and reset vector in the top 64 KiB in place of
// the platform's boot volume, and an image record telling the stand-in where the flash starts,
// to dispatch our modules alone and which "Setup" the platform's variable store holds live.
// Beside it the reference: the built flash image with the same "Setup", whose boot is what the
// platform image's boot must do on the bus and the ports.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/Guid.h"

namespace qemuimage {

using Bytes = std::vector<uint8_t>;

// The stand-in's range at the top of 4 GiB, which no volume of ours may reach into.
constexpr uint64_t kStandInStart = 0xFFFF0000;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;
// QEMU 7.2's q35 maps at most this much system flash below 4 GiB.
constexpr uint64_t kQemuFlashLimit = uint64_t{8} << 20;

// One of our modules as the build made it: its FFS file's GUID and its TE image.
struct BuiltModule {
  std::string Name;
  flash::Guid File;
  Bytes Te;
};

// Where one of our modules lies in the platform's image, and whether its TE image there is the
// built one rebased for that place.
struct PlacedModule {
  std::string Name;         // the built module's
  std::string ConsoleName;  // what the stand-in calls it: the file's user-interface name
  uint64_t FileOffset;      // of the FFS file, in the platform's image
  uint64_t TeOffset;        // of the TE image, in the platform's image
  uint64_t TeAddress;       // flash address of the TE image
  uint32_t TeSize;
  std::optional<std::string> Mismatch;  // how it differs from the built image rebased there
};

struct ImageFlash {
  uint64_t FileBase = 0;   // flash address of the image's first byte
  uint64_t FlashBase = 0;  // the QEMU flash's first byte
  Bytes Flash;
  Bytes Reference;
  std::vector<PlacedModule> Modules;
  std::vector<std::string> Report;     // what was placed, passed over and served, one line each
  std::optional<uint8_t> SetupOption;  // byte 0xD3F of the "Setup" the stand-in serves
};

// Builds both flashes from Image (a whole flash image ending at 4 GiB, or at Base when given; a
// descriptor image's BIOS region ends at 4 GiB), the built flash image StandIn
// (McuQemuFlash.bin) and the built modules. Throws flash::FormatError with the reason when it
// cannot: the image does not read, holds none of our modules, a volume holding one reaches into
// the stand-in's range, the flash would exceed what QEMU maps, or the live "Setup" does not fit
// the image record.
ImageFlash AssembleImageFlash(std::span<const uint8_t> Image, std::optional<uint64_t> Base,
                              std::span<const uint8_t> StandIn,
                              std::span<const BuiltModule> Modules);

}  // namespace qemuimage
