/*
 * Adds options to a CLI11 command and binds each to a variable of the caller. CLI11 keeps
 * references to those variables and writes them while parsing, so they must live until parsing is
 * over. The checks and transforms attached here run at that point too, so they can refuse a value
 * before it reaches its variable.
 */
#include "Tools/Mcufw/CommandOptions.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "HostPei/Boot.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Mcufw/Run/TimeBudget.h"

namespace mcufw {

void AddBoardOption(CLI::App &Command, std::string &BoardFile) {
  Command.add_option("--board", BoardFile, "board file (JSON); default: built-in board")
      ->check(cli::FilePath());
}

void AddRunFileOptions(CLI::App &Command, std::string &BoardFile, std::string &IoLogFile,
                       std::string &TraceFile, std::string &VcdFile) {
  AddBoardOption(Command, BoardFile);
  Command.add_option("--io-log", IoLogFile, "write the I/O log (JSON Lines) here")
      ->check(cli::FilePath());
  Command
      .add_option("--trace", TraceFile, "write each debug message, one JSON string per line, here")
      ->check(cli::FilePath());
  Command.add_option("--vcd", VcdFile, "write the SMBus traffic as SCL/SDA waveforms (VCD) here")
      ->check(cli::FilePath());
}

void AddCmosFileOption(CLI::App &Command, std::string &CmosFile, const char *After) {
  Command
      .add_option("--cmos", CmosFile,
                  fmt::format("load CMOS from this file when it exists, save it {}", After))
      ->check(cli::FilePath());
}

void AddMaxTimeOption(CLI::App &Command, uint64_t &MaxTimeNs, const char *Subject) {
  // A CLI11 validator returns an empty string to accept the value and an error message to refuse
  // it.
  const CLI::Validator Duration(
      [](std::string &Text) {
        if (Text.empty()) {
          return std::string(cli::kEmptyValue);
        }
        const std::optional<uint64_t> Ns = ParseDuration(Text);
        if (!Ns) {
          return fmt::format("'{}' is not a virtual time (a number above 0 with ns, us, ms or s)",
                             Text);
        }
        // Replaces the typed text with plain nanoseconds, which CLI11 then converts to the
        // integer: "250ms" becomes "250000000". This works only because the validator is attached
        // with transform; check would discard the change.
        Text = std::to_string(*Ns);
        return std::string();
      },
      "DURATION");
  Command
      .add_option("--max-time", MaxTimeNs,
                  fmt::format("virtual time {} may run before it is stopped as hung, e.g. "
                              "10s, 250ms (default {})",
                              Subject, DurationText(hostpei::kDefaultModuleBudgetNs)))
      ->transform(Duration);
}

// The upper limit of 10000000000 seconds is 10^19 nanoseconds, which still fits in a uint64_t
// (about 1.8 * 10^19).
void AddGapOption(CLI::App &Command, uint64_t &GapSeconds, const char *Meaning) {
  Command
      .add_option("--gap", GapSeconds,
                  fmt::format("seconds of virtual time {} (default 0)", Meaning))
      ->transform(cli::Number(10'000'000'000, "up to 10000000000"));
}

void AddModuleNameOptions(CLI::App &Command, std::vector<std::string> &ModuleFiles,
                          std::vector<std::string> &Guids) {
  // Takes one or more files after a single --modules; the option without a file is refused.
  Command
      .add_option("--modules", ModuleFiles,
                  "FFS files, firmware volumes or flash images whose file GUIDs name the digests")
      ->expected(1, -1)
      ->check(cli::FilePath());
  Command.add_option("--guid", Guids, "NAME=GUID, a module to name; repeatable");
}

// The two built-in entries come first and the caller's follow in their order, duplicates included;
// an empty Guids gives just those two.
std::vector<std::string> WithOwnModules(const std::vector<std::string> &Guids) {
  std::vector<std::string> All = {std::string("McuCmosGuardPei=") + MCU_FILE_GUID_GUARD,
                                  std::string("McuSetupPei=") + MCU_FILE_GUID_SETUP};
  All.insert(All.end(), Guids.begin(), Guids.end());
  return All;
}

}  // namespace mcufw
