// mcufw image's view of a variable store: the store header, then every variable in the order
// the store holds it (name, vendor GUID, attributes, size, state, which copy is live), and where
// the store stops making sense when it does.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mcufw {

// The report of the variable-store volume Volume (its whole bytes) lying at flash address
// Base (none: not known). A store that stops making sense adds that as a problem to Problems.
std::string VariableStoreReport(std::span<const uint8_t> Volume, std::optional<uint64_t> Base,
                                std::vector<std::string> &Problems);

}  // namespace mcufw
