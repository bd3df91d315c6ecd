// mcufw: boots the modules on a simulated board and reports what they did; prints and checks
// board files; assembles, disassembles, checks and runs register tables; inspects images. Exit
// status: 0 clean, 1 failed boot or bad input file, 2 usage error.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Tools/Common/CommandLine.h"
#include "Tools/Mcufw/Commands.h"

namespace {

// The board and the three output files that a boot and a table run both take.
void AddBoardAndOutputs(CLI::App *Command, const CLI::Validator &FilePath, std::string &Board,
                        std::string &IoLog, std::string &Trace, std::string &Vcd) {
  Command->add_option("--board", Board, "board file (JSON); default: built-in board")
      ->check(FilePath);
  Command->add_option("--io-log", IoLog, "write the I/O log (JSON Lines) here")->check(FilePath);
  Command->add_option("--trace", Trace, "write each debug message, one JSON string per line, here")
      ->check(FilePath);
  Command->add_option("--vcd", Vcd, "write the SMBus traffic as SCL/SDA waveforms (VCD) here")
      ->check(FilePath);
}

}  // namespace

int main(int argc, char **argv) {
  CLI::App App{"mcufw: boot the PEI modules on a simulated board and report what they did"};
  App.require_subcommand(1);
  // Every file option: an empty path is a usage error, not the option left out.
  const CLI::Validator FilePath(toolfiles::PathProblem, "FILE");

  mcufw::BootOptions Boot;
  CLI::App *BootCommand = App.add_subcommand("boot", "start modules on a board and report");
  AddBoardAndOutputs(BootCommand, FilePath, Boot.BoardFile, Boot.IoLogFile, Boot.TraceFile,
                     Boot.VcdFile);
  BootCommand->add_option("--module", Boot.Modules,
                          "module to start, in order; repeatable (default: McuCmosGuardPei, "
                          "McuSetupPei)");
  BootCommand
      ->add_option("--cmos", Boot.CmosFile,
                   "load CMOS from this file when it exists, save it after the boot")
      ->check(FilePath);
  BootCommand
      ->add_option("--boots", Boot.Boots,
                   "boot N times in a row on one board, carrying CMOS and the clock (default 1)")
      ->check(CLI::Range(1u, 1000u));
  BootCommand
      ->add_option("--gap", Boot.GapSeconds,
                   "seconds of virtual time between two boots (default 0)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{10'000'000'000}));
  BootCommand->add_option("--max-time", Boot.MaxTime,
                          "virtual time each module may run before it is stopped as hung, "
                          "e.g. 10s, 250ms (default 10s)");
  BootCommand->add_flag("--json", Boot.Json, "print the report as JSON");

  mcufw::BoardOptions Board;
  CLI::App *BoardCommand = App.add_subcommand("board", "print a board file, normalised");
  BoardCommand->add_option("FILE", Board.BoardFile, "board file to check and print")
      ->check(FilePath);
  BoardCommand->add_flag("--default", Board.Default, "print the built-in default board");

  CLI::App *TableCommand =
      App.add_subcommand("table", "assemble, disassemble, check and run RTBL register tables");
  TableCommand->require_subcommand(1);
  mcufw::TableAsmOptions Asm;
  CLI::App *AsmCommand = TableCommand->add_subcommand("asm", "table text to packed bytes");
  AsmCommand->add_option("FILE", Asm.InputFile, "table text (.rtbl)")->required()->check(FilePath);
  AsmCommand
      ->add_option("-o,--output", Asm.OutputFile,
                   "output file (default: FILE with .bin in place of .rtbl)")
      ->check(FilePath);
  std::string DisasmFile;
  CLI::App *DisasmCommand = TableCommand->add_subcommand("disasm", "packed bytes to table text");
  DisasmCommand->add_option("FILE", DisasmFile, "table bytes (.rtbl is assembled first)")
      ->required()
      ->check(FilePath);
  std::string CheckFile;
  CLI::App *CheckCommand =
      TableCommand->add_subcommand("check", "the limits a caller of the runners must keep");
  CheckCommand->add_option("FILE", CheckFile, "table text (.rtbl) or bytes")
      ->required()
      ->check(FilePath);
  mcufw::TableRunOptions TableRun;
  CLI::App *RunCommand =
      TableCommand->add_subcommand("run", "run a table through the engine on a simulated board");
  RunCommand->add_option("FILE", TableRun.TableFile, "table text (.rtbl) or bytes")
      ->required()
      ->check(FilePath);
  AddBoardAndOutputs(RunCommand, FilePath, TableRun.BoardFile, TableRun.IoLogFile,
                     TableRun.TraceFile, TableRun.VcdFile);
  RunCommand->add_flag("--checked", TableRun.Checked,
                       "RtblRunTableChecked (high op-code set, result) instead of RtblRunTable");
  RunCommand->add_option("--param", TableRun.Params,
                         "N=VALUE, element N of a parameter table; repeatable (the handlers are "
                         "then called directly, since the runners pass none)");
  RunCommand->add_option("--max-time", TableRun.MaxTime,
                         "virtual time the table may run before it is stopped as hung, e.g. "
                         "10s, 250ms (default 10s)");
  RunCommand->add_flag("--json", TableRun.Json, "print the report as JSON");

  std::string ImageFile;
  std::string ImageBase = fmt::format("0x{:08X}", uint64_t{MCU_FV_BASE});
  CLI::App *ImageCommand = App.add_subcommand(
      "image", "inspect a PE32 (.efi) or TE (.te) image, an FFS file (.ffs) or a volume (.fv)");
  ImageCommand->add_option("FILE", ImageFile, "the image, FFS file or firmware volume")
      ->required()
      ->check(FilePath);
  ImageCommand
      ->add_option("--base", ImageBase,
                   "flash address of a firmware volume (default: the build's "
                   "MCU_FV_BASE)")
      ->capture_default_str();

  mcufw::CmosOptions Cmos;
  CLI::App *CmosCommand =
      App.add_subcommand("cmos", "decode the boot-progress history of a CMOS dump");
  CmosCommand->add_option("FILE", Cmos.File, "128 or 256 bytes, binary or hex text")
      ->required()
      ->check(FilePath);
  CmosCommand->add_option("--format", Cmos.Format, "auto (default), binary or hex");
  CmosCommand
      ->add_option("--modules", Cmos.ModuleFiles,
                   "FFS files, firmware volumes or flash images whose file GUIDs name "
                   "the digests")
      ->expected(1, -1)
      ->check(FilePath);
  CmosCommand->add_option("--guid", Cmos.Guids, "NAME=GUID, a module to name; repeatable");
  CmosCommand->add_flag("--json", Cmos.Json, "print the decoded area as JSON");

  mcufw::MessageOptions Message;
  CLI::App *MessageCommand = App.add_subcommand(
      "message", "hand texts to McuCmosGuardPei's DebugMessage on a board, in order");
  MessageCommand->add_option("TEXT", Message.Texts, "the messages, as their caller formatted them")
      ->required();
  MessageCommand
      ->add_option("--board", Message.BoardFile, "board file (JSON); default: built-in board")
      ->check(FilePath);
  MessageCommand
      ->add_option("--cmos", Message.CmosFile,
                   "load CMOS from this file when it exists, save it afterwards")
      ->check(FilePath);
  MessageCommand
      ->add_option("--modules", Message.ModuleFiles,
                   "FFS files, firmware volumes or flash images whose file GUIDs name the digests")
      ->expected(1, -1)
      ->check(FilePath);
  MessageCommand->add_option("--guid", Message.Guids, "NAME=GUID, a module to name; repeatable");
  MessageCommand
      ->add_option("--gap", Message.GapSeconds,
                   "seconds of virtual time before each core entry but the first, the time "
                   "between two boots (default 0)")
      ->check(CLI::Range(uint64_t{0}, uint64_t{10'000'000'000}));
  MessageCommand->add_flag("--json", Message.Json, "print what each message did as JSON");

  if (const std::optional<int> Exit = toolfiles::ParseCommandLine(App, argc, argv, "mcufw")) {
    return *Exit;
  }

  try {
    if (BootCommand->parsed()) {
      return mcufw::RunBoot(Boot);
    }
    if (AsmCommand->parsed()) {
      return mcufw::RunTableAsm(Asm);
    }
    if (DisasmCommand->parsed()) {
      return mcufw::RunTableDisasm(DisasmFile);
    }
    if (CheckCommand->parsed()) {
      return mcufw::RunTableCheck(CheckFile);
    }
    if (RunCommand->parsed()) {
      return mcufw::RunTableRun(TableRun);
    }
    if (MessageCommand->parsed()) {
      return mcufw::RunMessage(Message);
    }
    if (CmosCommand->parsed()) {
      return mcufw::RunCmos(Cmos);
    }
    if (ImageCommand->parsed()) {
      return mcufw::RunImage(ImageFile, mcufw::ParseAddress(ImageBase, "--base"));
    }
    return mcufw::RunBoard(Board);
  } catch (const mcufw::UsageError &Error) {
    std::fprintf(stderr, "mcufw: %s\n", toolfiles::EscapeText(Error.what()).c_str());
    return mcufw::kExitUsage;
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "mcufw: %s\n", toolfiles::EscapeText(Error.what()).c_str());
    return mcufw::kExitFailure;
  }
}
