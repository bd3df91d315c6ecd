// mcufw: boots the modules on a simulated board and reports what they did; prints and checks
// board files; assembles, disassembles, checks and runs register tables; inspects images;
// decodes CMOS dumps. Exit status: 0 clean, 1 failed boot or bad input file, 2 usage error.
//
// Each subcommand is declared by its own Add...Command function (Commands.h), beside the code
// that runs it; this list is the whole of the command line.
#include <fmt/format.h>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/Version.h"
#include "Tools/Mcufw/Capture/CaptureCommand.h"
#include "Tools/Mcufw/Commands.h"

int main(int argc, char **argv) {
  // The control value is the one the boot verdict checks the clear-CMOS registers against.
  cli::CommandLine Tool("mcufw",
                        "mcufw: boot the PEI modules on a simulated board and report what they did",
                        fmt::format("mcufw {}, built with MCU control value 0x{:02X}",
                                    cli::kToolVersion, MCU_CONTROL_VALUE));
  CLI::App &App = Tool.App();
  mcufw::AddBootCommand(Tool, App);
  mcufw::AddBoardCommand(Tool, App);
  CLI::App &Table = mcufw::AddTableGroup(Tool, App);
  mcufw::AddTableAsmCommand(Tool, Table);
  mcufw::AddTableDisasmCommand(Tool, Table);
  mcufw::AddTableCheckCommand(Tool, Table);
  mcufw::AddTableRunCommand(Tool, Table);
  mcufw::AddImageCommand(Tool, App);
  mcufw::AddCmosCommand(Tool, App);
  mcufw::AddMessageCommand(Tool, App);
  mcufw::AddCaptureCommand(Tool, App);
  return Tool.Run(argc, argv);
}
