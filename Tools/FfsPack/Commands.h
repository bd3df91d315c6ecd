// The ffspack subcommands. Each is declared by its Add...Command function, beside the code that
// runs it: the subcommand, its options and the CLI11 callback that runs it
// (Tools/Cli/CommandLine.h). Main.cpp lists them; a new subcommand is a new file with its
// Add function, declared here and called from there.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/Guid.h"

namespace CLI {
class App;
}
namespace cli {
class CommandLine;
}

namespace ffspack {

void AddPackCommand(cli::CommandLine &Tool, CLI::App &Parent);    // PackAndCheckCommands.cpp
void AddCheckCommand(cli::CommandLine &Tool, CLI::App &Parent);   // PackAndCheckCommands.cpp
void AddVolumeCommand(cli::CommandLine &Tool, CLI::App &Parent);  // VolumeAndLayoutCommands.cpp
void AddLayoutCommand(cli::CommandLine &Tool, CLI::App &Parent);  // VolumeAndLayoutCommands.cpp
void AddSizesCommand(cli::CommandLine &Tool, CLI::App &Parent);   // SizesCommand.cpp
// insert, replace and remove (InsertReplaceRemoveCommands.cpp).
void AddVolumeEditCommands(cli::CommandLine &Tool, CLI::App &Parent);

// What the commands share (CommandArguments.cpp).

// A GUID argument in the registry form; otherwise a UsageError naming the option What.
flash::Guid GuidArgument(const std::string &Text, const char *What);

// Where the file lies in flash by the one rule (FlashAddress.h); a descriptor that cannot be read
// is a FormatError naming Path.
flash::FlashPlacement Placement(const std::string &Path, std::span<const uint8_t> Bytes,
                                std::optional<uint64_t> Base);

// Throws FormatError naming Path and every problem that keeps the PE32 image from being a
// usable PEI module.
void CheckPeim(const std::string &Path, const std::vector<uint8_t> &Bytes);

}  // namespace ffspack
