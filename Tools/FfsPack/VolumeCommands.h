// ffspack insert, replace and remove: FFS files put into (or taken out of) the volumes of an
// existing flash image, written to a new image.
//
//   ffspack insert IMAGE FILE.ffs... --output OUT [--volume GUID | --volume-offset N] [--base A]
//   ffspack replace IMAGE FILE.ffs... --output OUT [--volume GUID | --volume-offset N] [--base A]
//   ffspack remove IMAGE GUID... --output OUT [--erase] [--volume GUID | --volume-offset N]
#pragma once

#include <CLI/CLI.hpp>

#include <functional>

namespace ffspack {

// Adds the three subcommands to App; each one, when parsed, is run by the function returned
// in Run (which throws toolfiles::UsageError or another exception with the one-line error).
void AddVolumeEditCommands(CLI::App &App, std::function<void()> &Run);

// The largest flash image the commands read: 64 MiB, more than any board's boot flash.
constexpr uint64_t kMaxFlashImageBytes = uint64_t{64} << 20;

}  // namespace ffspack
