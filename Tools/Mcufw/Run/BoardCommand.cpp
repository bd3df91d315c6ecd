// mcufw board: a board file checked and printed in its normalised form, or the built-in default
// board.
#include <iostream>
#include <memory>

#include <CLI/CLI.hpp>

#include "Sim/Board.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {

int RunBoard(const BoardOptions &Options) {
  if (Options.Default == !Options.BoardFile.empty()) {
    throw UsageError("board: give either --default or a board FILE");
  }
  FileArguments Files;
  if (!Options.BoardFile.empty()) {
    Files.Input("board FILE", Options.BoardFile);
  }
  Files.Check();
  sim::BoardConfig Board = LoadBoardOrDefault(Options.BoardFile);
  std::cout << sim::BoardToJson(Board).dump(2) << '\n';
  return kExitClean;
}

void AddBoardCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<BoardOptions>();
  CLI::App *Command = Tool.AddCommand(Parent, "board", "print a board file, normalised",
                                      [Options] { return RunBoard(*Options); });
  Command->add_option("FILE", Options->BoardFile, "board file to check and print")
      ->check(cli::FilePath());
  Command->add_flag("--default", Options->Default, "print the built-in default board");
}

}  // namespace mcufw
