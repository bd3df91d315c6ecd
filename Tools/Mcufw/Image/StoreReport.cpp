/*
 * Formats a variable-store volume as text from a single read of its bytes: the store header, each
 * variable, then either the point where reading stopped or the free space. A stop goes both into
 * the text and into the caller's list of problems.
 */
#include "Tools/Mcufw/Image/StoreReport.h"

#include <fmt/format.h>

#include "Pi/VariableStore.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Flash/VariableStore.h"

namespace mcufw {

std::string VariableStoreReport(std::span<const uint8_t> Volume, std::optional<uint64_t> Base,
                                std::vector<std::string> &Problems) {
  const flash::VariableStore Store = flash::ReadVariableStore(Volume);
  std::string Out;
  // A size of zero leaves out the store line only; the variable count and the closing line still
  // follow.
  if (Store.StoreSize != 0) {
    Out += fmt::format(
        "  store         {} headers, {} bytes at 0x{:X}, format 0x{:02X}{}, state 0x{:02X}{}\n",
        Store.Authenticated ? "authenticated" : "plain", Store.StoreSize, Store.StoreOffset,
        Store.Format,
        Store.Format == VARIABLE_STORE_FORMATTED ? " (formatted)" : " (NOT formatted)", Store.State,
        Store.State == VARIABLE_STORE_HEALTHY ? " (healthy)" : " (NOT healthy)");
  }
  Out += fmt::format("  variables     {}\n", Store.Variables.size());
  for (const flash::StoreVariable &Variable : Store.Variables) {
    // LiveVariable's result is compared by address, so among copies with the same name and GUID at
    // most one is marked. The loop variable must stay a reference: a copy would never match.
    const bool Live = flash::LiveVariable(Store, Variable.Name, Variable.VendorGuid) == &Variable;
    Out += fmt::format(
        "  variable at 0x{:05X}, {}: {}{} {}\n"
        "    attributes 0x{:08X} ({}), {} bytes of data at 0x{:05X}, state 0x{:02X}: {}{}\n",
        Variable.Offset,
        Base ? fmt::format("flash 0x{:08X}", *Base + Variable.Offset)
             : std::string("flash address unknown"),
        cli::QuotedText(flash::VariableNameText(Variable.Name)),
        Variable.NameTerminated
            ? ""
            : fmt::format(" (name of {} bytes without its terminator)", Variable.NameSize),
        flash::FormatGuid(Variable.VendorGuid), Variable.Attributes,
        flash::VariableAttributesText(Variable.Attributes), Variable.Data.size(),
        Variable.DataOffset, Variable.StateByte, flash::VariableStateText(Variable.State),
        Live ? ", the live copy" : "");
  }
  if (Store.Stop) {
    Out += fmt::format("  stops making sense at 0x{:05X}: {}\n", Store.End, *Store.Stop);
    Problems.push_back(fmt::format(
        "variable store{}: {}", Base ? fmt::format(" at flash 0x{:08X}", *Base) : "", *Store.Stop));
  } else {
    // End counts from the start of the volume, so the store's own offset has to be added to its
    // size. A store of 0xFFB8 bytes at 0x48 ends at 0x10000; with End at 0x1000, 61440 bytes are
    // free.
    Out += fmt::format("  free space    {} bytes at 0x{:05X}\n",
                       Store.StoreOffset + Store.StoreSize - Store.End, Store.End);
  }
  return Out;
}

}  // namespace mcufw
