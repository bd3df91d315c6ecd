// mcufw: boots the modules on a simulated board and reports what they did; prints and checks
// board files. Exit status: 0 clean, 1 failed boot or bad input file, 2 usage error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "Tools/Mcufw/Commands.h"

int main(int argc, char **argv) {
  CLI::App App{"mcufw: boot the PEI modules on a simulated board and report what they did"};
  App.require_subcommand(1);

  mcufw::BootOptions Boot;
  CLI::App *BootCommand = App.add_subcommand("boot", "start modules on a board and report");
  BootCommand->add_option("--board", Boot.BoardFile, "board file (JSON); default: built-in board");
  BootCommand->add_option("--module", Boot.Modules,
                          "module to start, in order; repeatable (default: McuCmosGuardPei, "
                          "McuSetupPei)");
  BootCommand->add_option("--io-log", Boot.IoLogFile, "write the I/O log (JSON Lines) here");
  BootCommand->add_option("--trace", Boot.TraceFile,
                          "write each debug message, one JSON string per line, here");
  BootCommand->add_option("--cmos", Boot.CmosFile,
                          "load CMOS from this file when it exists, save it after the boot");
  BootCommand->add_flag("--json", Boot.Json, "print the report as JSON");

  mcufw::BoardOptions Board;
  CLI::App *BoardCommand = App.add_subcommand("board", "print a board file, normalised");
  BoardCommand->add_option("FILE", Board.BoardFile, "board file to check and print");
  BoardCommand->add_flag("--default", Board.Default, "print the built-in default board");

  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(App.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(App.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError &Error) {
    std::fprintf(stderr, "mcufw: %s (try --help)\n", Error.what());
    return mcufw::kExitUsage;
  }

  try {
    if (BootCommand->parsed()) {
      return mcufw::RunBoot(Boot);
    }
    return mcufw::RunBoard(Board);
  } catch (const mcufw::UsageError &Error) {
    std::fprintf(stderr, "mcufw: %s\n", Error.what());
    return mcufw::kExitUsage;
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "mcufw: %s\n", Error.what());
    return mcufw::kExitFailure;
  }
}
