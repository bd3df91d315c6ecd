// The ffspack subcommands. Each is declared by its Add...Command function, beside the code that
// runs it: the subcommand, its options and the CLI11 callback that runs it
// (Tools/Common/CommandLine.h). Main.cpp lists them; a new subcommand is a new file with its
// Add function, declared here and called from there.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tools/Common/Guid.h"

namespace CLI {
class App;
}
namespace toolfiles {
class CommandLine;
}

namespace ffspack {

void AddPackCommand(toolfiles::CommandLine &Tool, CLI::App &Parent);    // PackCommands.cpp
void AddCheckCommand(toolfiles::CommandLine &Tool, CLI::App &Parent);   // PackCommands.cpp
void AddVolumeCommand(toolfiles::CommandLine &Tool, CLI::App &Parent);  // VolumeLayoutCommands.cpp
void AddLayoutCommand(toolfiles::CommandLine &Tool, CLI::App &Parent);  // VolumeLayoutCommands.cpp
void AddSizesCommand(toolfiles::CommandLine &Tool, CLI::App &Parent);   // SizesCommand.cpp
// insert, replace and remove (VolumeCommands.cpp).
void AddVolumeEditCommands(toolfiles::CommandLine &Tool, CLI::App &Parent);

// What the commands share (CommandArguments.cpp).

// A GUID argument in the registry form; otherwise a UsageError naming the option What.
Guid GuidArgument(const std::string &Text, const char *What);

// Throws FormatError naming Path and every problem that keeps the PE32 image from being a
// usable PEI module.
void CheckPeim(const std::string &Path, const std::vector<uint8_t> &Bytes);

}  // namespace ffspack
