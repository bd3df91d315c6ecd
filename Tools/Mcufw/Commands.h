// The mcufw subcommands. Each is declared by its Add...Command function, beside the Run
// function that does its work: the subcommand, its options and the CLI11 callback that runs it
// (Tools/Cli/CommandLine.h). Main.cpp lists them; a new subcommand is a new file with its
// Add function, declared here and called from there.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "Tools/Cli/ExitStatus.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Mcufw/Progress/CmosDump.h"

namespace CLI {
class App;
}
namespace cli {
class CommandLine;
}

namespace mcufw {

using cli::kExitClean;
using cli::kExitCouldNotRun;
using cli::kExitFailure;
using cli::kExitUsage;

// Arguments that parse but cannot be used; reported on one line, exit status 2. The same
// class as the file arguments' usage errors (an empty path, an output that is an input).
using UsageError = cli::UsageError;

// mcufw boot (Boot/BootCommand.cpp).
struct BootOptions {
  std::string BoardFile;
  std::vector<std::string> Modules;
  std::string IoLogFile;
  std::string TraceFile;
  std::string CmosFile;
  std::string VcdFile;
  unsigned Boots = 1;  // boots in a row on one board, CMOS and clock carried from one to the next
  uint64_t GapSeconds = 0;          // virtual time between two boots
  uint64_t MaxTimeNs = 0;           // virtual time each module may run; 0 the default
  std::string SetupFrom;            // a flash image whose variable store gives the board's "Setup"
  std::string FaultsFrom;           // a board file whose fault keys are laid over the board
  std::vector<std::string> Faults;  // KEY=VALUE, each laid over the board after FaultsFrom
  bool Json = false;
};
int RunBoot(const BootOptions &Options);
void AddBootCommand(cli::CommandLine &Tool, CLI::App &Parent);

// mcufw board (Run/BoardCommand.cpp).
struct BoardOptions {
  std::string BoardFile;
  bool Default = false;
};
int RunBoard(const BoardOptions &Options);
void AddBoardCommand(cli::CommandLine &Tool, CLI::App &Parent);

// mcufw table asm|disasm|check|run (Table/TableAsmDisasmCheckCommands.cpp,
// Table/TableRunCommand.cpp).
struct TableAsmOptions {
  std::string InputFile;
  std::string OutputFile;  // default: InputFile with .rtbl replaced by .bin
};
int RunTableAsm(const TableAsmOptions &Options);
int RunTableDisasm(const std::string &InputFile);
int RunTableCheck(const std::string &InputFile);
// `table`, the group, and its asm, disasm and check commands; run comes from
// Table/TableRunCommand.cpp.
CLI::App &AddTableGroup(cli::CommandLine &Tool, CLI::App &Parent);
void AddTableAsmCommand(cli::CommandLine &Tool, CLI::App &Table);
void AddTableDisasmCommand(cli::CommandLine &Tool, CLI::App &Table);
void AddTableCheckCommand(cli::CommandLine &Tool, CLI::App &Table);

struct TableRunOptions {
  std::string TableFile;
  std::string BoardFile;
  bool Checked = false;
  std::vector<std::string> Params;  // "N=VALUE"
  std::string IoLogFile;
  std::string TraceFile;
  std::string VcdFile;
  uint64_t MaxTimeNs = 0;  // virtual time the run may take; 0 the default
  bool Json = false;
};
int RunTableRun(const TableRunOptions &Options);
void AddTableRunCommand(cli::CommandLine &Tool, CLI::App &Table);

// mcufw image FILE [--base ADDRESS] [--summary | --json] (Image/ImageCommand.cpp). Base: the
// flash address of a firmware volume or of a flash image's first byte, against which its images
// are checked for running in place; by default none for a volume (its address is unknown), and
// for a flash image the address at which it, or its descriptor's BIOS region, ends at 4 GiB
// (Tools/Flash/FlashAddress.h). View: the whole report, one line per region, volume
// and file, or that as JSON.
enum class ImageView { Report, Summary, Json };
int RunImage(const std::string &File, std::optional<uint64_t> Base,
             ImageView View = ImageView::Report);
void AddImageCommand(cli::CommandLine &Tool, CLI::App &Parent);

// mcufw cmos FILE (Progress/CmosCommand.cpp).
struct CmosOptions {
  std::string File;
  CmosDumpFormat Format = CmosDumpFormat::Auto;
  std::vector<std::string> ModuleFiles;  // FFS files, volumes, flash images
  std::vector<std::string> Guids;        // "NAME=GUID"
  bool Json = false;
};
int RunCmos(const CmosOptions &Options);
void AddCmosCommand(cli::CommandLine &Tool, CLI::App &Parent);

// mcufw message TEXT... (Progress/MessageCommand.cpp).
struct MessageOptions {
  std::vector<std::string> Texts;
  std::string BoardFile;
  std::string CmosFile;  // loaded when it exists, saved afterwards
  std::vector<std::string> ModuleFiles;
  std::vector<std::string> Guids;
  uint64_t GapSeconds = 0;  // virtual time before each core entry but the first
  bool Json = false;
};
int RunMessage(const MessageOptions &Options);
void AddMessageCommand(cli::CommandLine &Tool, CLI::App &Parent);

}  // namespace mcufw
