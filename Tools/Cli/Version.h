// The version of the host tools (ffspack, mcufw), which --version prints.
#pragma once

namespace cli {

constexpr const char *kToolVersion = "1.0.0";

}  // namespace cli
