/*
 * Replaces a board's "Setup" variable with the live copy found in a flash image. The file is read
 * and its stores are located before the board is touched, so an image without a store throws and
 * leaves the board as it was.
 */
#include "Tools/Mcufw/Boot/SetupFromImage.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/VariableStore.h"

namespace mcufw {

std::string TakeSetupFromImage(sim::BoardConfig &Board, const std::string &Image) {
  const std::vector<uint8_t> Bytes =
      cli::ReadInputFile(Image, flash::kMaxFlashImageBytes, "--setup-from image");
  const std::string Name = cli::EscapeText(Image);
  const auto Stores = flash::FindVariableStores(Bytes);
  if (Stores.empty()) {
    throw std::runtime_error(
        fmt::format("--setup-from {}: no variable store (a volume of the system NV file system "
                    "FFF12B8D-7696-4C8B-A985-2747075B4F50) in the file",
                    Name));
  }
  const sim::Guid &Setup = sim::kSetupVariableGuid;
  // The simulator and the flash code have separate GUID types, so the value goes through EFI_GUID
  // to the byte form the lookup takes.
  EFI_GUID Stored{Setup.Data1, Setup.Data2, Setup.Data3, {}};
  std::copy(Setup.Data4.begin(), Setup.Data4.end(), Stored.Data4);
  const flash::Guid Guid = flash::GuidBytes(Stored);
  const auto Live = flash::LiveVariableOfImage(Stores, u"Setup", Guid);
  // Runs before the test of Live, so that the board's earlier copy is gone even when the image has
  // none.
  std::erase_if(Board.Variables, [](const sim::UefiVariable &Variable) {
    return Variable.Name == "Setup" && Variable.VendorGuid == sim::kSetupVariableGuid;
  });
  if (!Live) {
    return fmt::format(
        "\"Setup\" from {}: its variable store holds no live copy, the board boots "
        "without one",
        Name);
  }
  Board.Variables.push_back(
      {"Setup", sim::kSetupVariableGuid, Live->Variable->Attributes, Live->Variable->Data});
  // The variable's offset counts from its store: a store at 0x1000 and a variable at 0x48 are
  // reported as 0x1048.
  return fmt::format(
      "\"Setup\" from {}: the live copy at offset 0x{:X} ({}, {} bytes) of the "
      "variable store at 0x{:X}",
      Name, Live->Store->Offset + Live->Variable->Offset,
      flash::VariableStateText(Live->Variable->State), Live->Variable->Data.size(),
      Live->Store->Offset);
}

}  // namespace mcufw
