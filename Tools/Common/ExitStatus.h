// The exit statuses of ffspack and mcufw.
#pragma once

namespace toolfiles {

constexpr int kExitClean = 0;  // done; for a check or a boot: nothing failed
constexpr int kExitFailure =
    1;  // a failed boot or check, or a file unusable, unreadable or unwritable
constexpr int kExitUsage = 2;  // the command line cannot be used as given

}  // namespace toolfiles
