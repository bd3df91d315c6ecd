#include "Tools/Flash/FlashAddress.h"

#include <fmt/format.h>

#include "Pi/FirmwareVolume.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/FlashDescriptor.h"

namespace flash {

bool IsBareVolume(std::span<const uint8_t> Bytes) {
  return Bytes.size() >= sizeof(FV_HEADER) &&
         Get32(&Bytes[offsetof(FV_HEADER, Signature)]) == FV_SIGNATURE &&
         Get64(&Bytes[offsetof(FV_HEADER, FvLength)]) == Bytes.size();
}

uint64_t TopOfFourGiB(uint64_t Size) {
  return Size >= FLASH_ADDRESS_LIMIT ? 0 : FLASH_ADDRESS_LIMIT - Size;
}

FlashPlacement PlaceInFlash(std::span<const uint8_t> Bytes, std::optional<uint64_t> Base) {
  const FlashLayout Layout =
      IsBareVolume(Bytes) ? FlashLayout::BareVolume : FlashLayout::WholeImage;
  if (Base) {
    if (*Base >= FLASH_ADDRESS_LIMIT || Bytes.size() > FLASH_ADDRESS_LIMIT - *Base) {
      throw cli::UsageError(
          fmt::format("--base 0x{:X}: the {} of {} bytes would reach beyond 4 GiB", *Base,
                      Layout == FlashLayout::BareVolume ? "volume" : "image", Bytes.size()));
    }
    return {Layout, Base, "--base"};
  }
  if (Layout == FlashLayout::BareVolume) {
    return {Layout, std::nullopt, "unknown: a bare volume without --base"};
  }
  if (Bytes.size() > FLASH_ADDRESS_LIMIT) {
    throw cli::UsageError(
        fmt::format("an image of {} bytes is larger than the 4 GiB address space", Bytes.size()));
  }
  // With a flash descriptor, the BIOS region is what the chipset maps below 4 GiB; the regions
  // of the other controllers may follow it in the image.
  const std::optional<FlashDescriptor> Descriptor = ReadFlashDescriptor(Bytes);
  if (Descriptor && Descriptor->Bios()) {
    return {Layout, TopOfFourGiB(Descriptor->Bios()->Offset + Descriptor->Bios()->Size),
            "its BIOS region ends at 4 GiB"};
  }
  return {Layout, TopOfFourGiB(Bytes.size()), "ends at 4 GiB"};
}

uint64_t WholeImageAddress(uint64_t ImageSize, uint64_t Offset) {
  if (ImageSize > FLASH_ADDRESS_LIMIT || Offset >= ImageSize) {
    throw cli::UsageError(fmt::format(
        "--image-offset 0x{:X} does not lie in a flash image of 0x{:X} bytes below 4 GiB", Offset,
        ImageSize));
  }
  return TopOfFourGiB(ImageSize) + Offset;
}

uint64_t RequireFlashBase(const FlashPlacement &Placement, std::string_view Path) {
  if (!Placement.Base) {
    throw cli::UsageError(fmt::format(
        "{}: a bare volume has no flash address of its own; give --base (the address of its "
        "first byte)",
        Path));
  }
  return *Placement.Base;
}

}  // namespace flash
