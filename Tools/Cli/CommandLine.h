// Command-line parsing shared by ffspack and mcufw, so both speak alike: help and --version on
// stdout, a usage error as one line "TOOL: ... (try --help)" on stderr with exit status 2 (a
// misspelt subcommand or option named with the nearest valid one), any other error as one
// line "TOOL: ..." with exit status 1. An option given an empty value is a usage error, never
// the option left out.
//
// Each subcommand is one function, the callback that CLI11 runs once every option of the
// command line has parsed and passed its checks. A tool's main declares its subcommands and
// calls Run; a subcommand is declared by one function beside the one that runs it:
//
//   void AddFooCommand(cli::CommandLine &Tool, CLI::App &Parent) {
//     auto Options = std::make_shared<FooOptions>();
//     CLI::App *Command = Tool.AddCommand(Parent, "foo", "what foo does",
//                                         [Options] { return RunFoo(*Options); });
//     Command->add_option("FILE", Options->File, "...")->check(cli::FilePath());
//   }
//
// CLI11 is only declared here: it is header-only, and every file that includes it compiles
// its validators and formatters again (about 7 s a file). A file that only passes the App
// along (a tool's main) does without it; a file that declares options includes
// <CLI/CLI.hpp> itself.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tools/Cli/ExitStatus.h"
#include "Tools/Cli/NearestWord.h"

namespace CLI {
class App;
class ParseError;
class Validator;
}  // namespace CLI

namespace cli {

// For every file option: an empty path is a usage error rather than the option left out.
const CLI::Validator &FilePath();

// What an option given an empty value is told. Every option that takes a value refuses an
// empty one (CommandLine::Run adds the check); a transformer of its own says so first.
constexpr const char *kEmptyValue = "an empty value";
const CLI::Validator &NotEmpty();

// A transformer for a number option (ParseNumber's form: decimal or 0x hex digits) of at most
// Max; Range names the limit in the error ("below 4 GiB"). The option then holds the number.
CLI::Validator Number(uint64_t Max, const std::string &Range);

class CommandLine {
 public:
  // Version: the line --version prints.
  CommandLine(const char *Tool, const std::string &Description, const std::string &Version);
  CommandLine(const CommandLine &) = delete;
  CommandLine &operator=(const CommandLine &) = delete;
  ~CommandLine();

  CLI::App &App() { return *App_; }

  // A subcommand of Parent (the tool's App, or a group such as `mcufw table`). Run is called
  // once the whole command line has parsed and been checked; its result is the exit status.
  CLI::App *AddCommand(CLI::App &Parent, const std::string &Name, const std::string &Description,
                       std::function<int()> Run);
  // A group of subcommands, one of which must be given.
  CLI::App *AddGroup(CLI::App &Parent, const std::string &Name, const std::string &Description);

  // Parses the arguments and runs the subcommand they name. The exit status: the command's,
  // 0 after --help or --version, 2 for a usage error (CLI11's or a cli::UsageError), 1
  // for any other error; an error is printed as one line on stderr.
  int Run(int argc, char **argv);

 private:
  // CLI11's message, or for a word it did not know, which word and the nearest valid one.
  std::string UsageMessage(const CLI::ParseError &Error);

  const char *Tool_;
  std::unique_ptr<CLI::App> App_;
  int Exit_ = kExitClean;
};

}  // namespace cli
