// The exit statuses of ffspack and mcufw.
#pragma once

namespace cli {

constexpr int kExitClean = 0;  // done; for a check or a boot: nothing failed
constexpr int kExitFailure =
    1;  // a failed boot or check, or a file unusable, unreadable or unwritable
constexpr int kExitUsage = 2;  // the command line cannot be used as given
// mcufw boot: the boot could not be run or its outputs not written (a board file or module
// image that cannot be read, an output that cannot be written), so that a script can tell a
// board that failed (1) from a run that says nothing about the board.
constexpr int kExitCouldNotRun = 3;

}  // namespace cli
