// Where the bytes of a file lie in the 32-bit flash address space: the one rule every tool that
// reads or edits flash follows (docs/images.md, "Flash addresses").
//
//   a whole flash image  ends at 4 GiB, where an x86 processor fetches its first instruction
//                        (0xFFFFFFF0), unless --base gives the address of its first byte; with
//                        a flash descriptor, its BIOS region ends there
//   a bare volume        lies at --base; without one its address is unknown
//
// A bare volume is a file that is exactly one firmware volume: its header at offset 0 and its
// FvLength the file's size. A platform build can put such a volume anywhere in flash, so no
// address is assumed for it: the tools that write addresses into it (the rebase of its images)
// refuse to guess, and the tools that only read it show it with its in-place check unknown.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace flash {

constexpr uint64_t FLASH_ADDRESS_LIMIT = uint64_t{1} << 32;

enum class FlashLayout { WholeImage, BareVolume };

struct FlashPlacement {
  FlashLayout Layout;
  std::optional<uint64_t> Base;  // flash address of the file's first byte; none: unknown
  std::string Rule;  // how Base was found, for reports: "--base", "ends at 4 GiB", "its BIOS
                     // region ends at 4 GiB", "unknown: a bare volume without --base"
};

// True when Bytes are exactly one firmware volume (a header at offset 0 whose FvLength is the
// size of Bytes).
bool IsBareVolume(std::span<const uint8_t> Bytes);

// The flash address of an image of Size bytes that ends at 4 GiB.
uint64_t TopOfFourGiB(uint64_t Size);

// The flash address of offset Offset of a whole flash image of ImageSize bytes (no descriptor)
// that is not built yet: where a volume built for that place lies. Throws cli::UsageError
// when the offset is not inside the image.
uint64_t WholeImageAddress(uint64_t ImageSize, uint64_t Offset);

// The rule, for the file's bytes and the --base given (if any). Throws cli::UsageError
// naming --base when the file would reach beyond 4 GiB from there.
FlashPlacement PlaceInFlash(std::span<const uint8_t> Bytes, std::optional<uint64_t> Base);

// The base of a placement where the command needs one; a bare volume without --base is a
// UsageError that says so ("PATH: a bare volume has no flash address of its own; give --base").
uint64_t RequireFlashBase(const FlashPlacement &Placement, std::string_view Path);

}  // namespace flash
