/*
 * Builds a tool's subcommand tree on CLI11 and runs the chosen command inside the parse itself.
 * AddCommand hangs each handler on its subcommand as a callback, so App_.parse reads the arguments
 * and then does the work. The handler's status travels through Exit_, while help and failures
 * arrive in Run as exceptions and become exit statuses there.
 */
#include "Tools/Common/CommandLine.h"

#include <cstdio>
#include <exception>

#include "Tools/Common/EscapeText.h"
#include "Tools/Common/FileArguments.h"

namespace toolfiles {

const CLI::Validator &FilePath() {
  static const CLI::Validator Check(PathProblem, "FILE");
  return Check;
}

CommandLine::CommandLine(const char *Tool, const std::string &Description)
    : Tool_(Tool), App_(Description, Tool) {
  App_.require_subcommand(1);
}

CLI::App *CommandLine::AddCommand(CLI::App &Parent, const std::string &Name,
                                  const std::string &Description, std::function<int()> Run) {
  CLI::App *Command = Parent.add_subcommand(Name, Description);
  // The callback holds this, so the CommandLine must stay at one address until Run has returned.
  Command->callback([this, Run = std::move(Run)] { Exit_ = Run(); });
  return Command;
}

CLI::App *CommandLine::AddGroup(CLI::App &Parent, const std::string &Name,
                                const std::string &Description) {
  CLI::App *Group = Parent.add_subcommand(Name, Description);
  Group->require_subcommand(1);
  return Group;
}

int CommandLine::Run(int argc, char **argv) {
  const auto Fail = [this](const char *Text, int Status) {
    std::fprintf(stderr, "%s: %s\n", Tool_, EscapeText(Text).c_str());
    return Status;
  };
  // Order matters: the help exceptions derive from ParseError, and it and UsageError from
  // std::exception, so a base caught earlier would swallow its special cases.
  try {
    App_.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(App_.help().c_str(), stdout);
    return kExitClean;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(App_.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitClean;
  } catch (const CLI::ParseError &Error) {
    std::fprintf(stderr, "%s: %s (try --help)\n", Tool_, EscapeText(Error.what()).c_str());
    return kExitUsage;
  } catch (const UsageError &Error) {
    return Fail(Error.what(), kExitUsage);
  } catch (const std::exception &Error) {
    return Fail(Error.what(), kExitFailure);
  }
  return Exit_;
}

}  // namespace toolfiles
