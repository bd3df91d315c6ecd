// The options that more than one mcufw subcommand takes, each declared here once so that every
// command spells, checks and explains it alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace mcufw {

// --board FILE: the board file (JSON); the built-in board when not given.
void AddBoardOption(CLI::App &Command, std::string &BoardFile);

// --board, and the three outputs of a run on the board: --io-log, --trace, --vcd.
void AddRunFileOptions(CLI::App &Command, std::string &BoardFile, std::string &IoLogFile,
                       std::string &TraceFile, std::string &VcdFile);

// --cmos FILE: loaded when it exists, saved after the run. After says when ("after the boot").
void AddCmosFileOption(CLI::App &Command, std::string &CmosFile, const char *After);

// --max-time DURATION: the virtual time Subject ("each module", "the table") may run before it
// is stopped as hung, in nanoseconds (ParseDuration's forms); left as it is when not given.
void AddMaxTimeOption(CLI::App &Command, uint64_t &MaxTimeNs, const char *Subject);

// --gap SECONDS: virtual time between two boots. Meaning says where it falls.
void AddGapOption(CLI::App &Command, uint64_t &GapSeconds, const char *Meaning);

// --modules FILE... and --guid NAME=GUID: what names the digests of the boot-progress area.
void AddModuleNameOptions(CLI::App &Command, std::vector<std::string> &ModuleFiles,
                          std::vector<std::string> &Guids);
// Guids after this system's own modules as "NAME=GUID" (the FFS file GUIDs the images are built
// with), so that their digests are named without --modules.
std::vector<std::string> WithOwnModules(const std::vector<std::string> &Guids);

}  // namespace mcufw
