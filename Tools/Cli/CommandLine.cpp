#include "Tools/Cli/CommandLine.h"

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Cli/Number.h"

namespace cli {
namespace {

// Every option that takes a value refuses an empty one: `--max-time ''` is a slip, not a wish
// for the default. Positional arguments keep their own rules (a message text may be empty).
void RefuseEmptyValues(CLI::App &Command) {
  for (CLI::Option *Option : Command.get_options()) {
    if (Option->get_type_size() != 0 && !Option->get_positional()) {
      Option->check(NotEmpty());
    }
  }
  for (CLI::App *Sub : Command.get_subcommands([](CLI::App *) { return true; })) {
    RefuseEmptyValues(*Sub);
  }
}

std::vector<std::string> SubcommandNames(const CLI::App &Command) {
  std::vector<std::string> Names;
  for (const CLI::App *Sub : Command.get_subcommands([](const CLI::App *) { return true; })) {
    Names.push_back(Sub->get_name());
  }
  return Names;
}

std::vector<std::string> OptionNames(const CLI::App &Command) {
  std::vector<std::string> Names;
  for (const CLI::Option *Option : Command.get_options()) {
    for (const std::string &Long : Option->get_lnames()) {
      Names.push_back("--" + Long);
    }
    for (const std::string &Short : Option->get_snames()) {
      Names.push_back("-" + Short);
    }
  }
  return Names;
}

// "table run: ", the subcommand whose words the user was typing; nothing for the tool itself,
// whose name starts the line.
std::string CommandPrefix(const CLI::App &Command) {
  if (Command.get_parent() == nullptr) {
    return "";
  }
  std::string Path = Command.get_name();
  for (const CLI::App *Up = Command.get_parent(); Up->get_parent() != nullptr;
       Up = Up->get_parent()) {
    Path = fmt::format("{} {}", Up->get_name(), Path);
  }
  return Path + ": ";
}

}  // namespace

const CLI::Validator &NotEmpty() {
  static const CLI::Validator Check(
      [](std::string &Text) {
        return Text.empty() ? std::string("an empty value") : std::string();
      },
      "");
  return Check;
}

const CLI::Validator &FilePath() {
  static const CLI::Validator Check(PathProblem, "FILE");
  return Check;
}

CLI::Validator Number(uint64_t Max, const std::string &Range) {
  return CLI::Validator(
      [Max, Range](std::string &Text) {
        if (Text.empty()) {
          return std::string(kEmptyValue);
        }
        const std::optional<uint64_t> Value = ParseNumber(Text);
        if (!Value || *Value > Max) {
          return fmt::format("'{}' is not a number {} (decimal or 0x hex)", Text, Range);
        }
        Text = std::to_string(*Value);
        return std::string();
      },
      "NUMBER");
}

CommandLine::CommandLine(const char *Tool, const std::string &Description,
                         const std::string &Version)
    : Tool_(Tool), App_(std::make_unique<CLI::App>(Description, Tool)) {
  App_->require_subcommand(1);
  App_->set_version_flag("--version", Version);
}

CommandLine::~CommandLine() = default;

CLI::App *CommandLine::AddCommand(CLI::App &Parent, const std::string &Name,
                                  const std::string &Description, std::function<int()> Run) {
  CLI::App *Command = Parent.add_subcommand(Name, Description);
  Command->callback([this, Run = std::move(Run)] { Exit_ = Run(); });
  return Command;
}

CLI::App *CommandLine::AddGroup(CLI::App &Parent, const std::string &Name,
                                const std::string &Description) {
  CLI::App *Group = Parent.add_subcommand(Name, Description);
  Group->require_subcommand(1);
  return Group;
}

std::string CommandLine::UsageMessage(const CLI::ParseError &Error) {
  // The deepest subcommand given is the one whose words were being typed.
  CLI::App *Command = App_.get();
  while (!Command->get_subcommands().empty()) {
    Command = Command->get_subcommands().front();
  }
  const std::vector<std::string> Left = App_->remaining(true);
  const std::vector<std::string> Subcommands = SubcommandNames(*Command);
  const bool WantsSubcommand = !Subcommands.empty();
  if (Left.empty()) {
    if (WantsSubcommand) {
      return fmt::format("{}a subcommand is needed: {}", CommandPrefix(*Command),
                         fmt::join(Subcommands, ", "));
    }
    return Error.what();
  }
  const std::string &Word = Left.front();
  if (Word.size() > 1 && Word[0] == '-') {
    const std::string Name = Word.substr(0, Word.find('='));
    const std::vector<std::string> Options = OptionNames(*Command);
    if (std::find(Options.begin(), Options.end(), Name) != Options.end()) {
      return Error.what();  // a known option in the wrong place: CLI11 says where it stands
    }
    const std::optional<std::string> Nearest = NearestWord(Name, Options);
    return Nearest ? fmt::format("{}unknown option '{}'; did you mean '{}'?",
                                 CommandPrefix(*Command), Name, *Nearest)
                   : fmt::format("{}unknown option '{}'", CommandPrefix(*Command), Name);
  }
  if (WantsSubcommand) {
    const std::optional<std::string> Nearest = NearestWord(Word, Subcommands);
    return Nearest ? fmt::format("{}unknown subcommand '{}'; did you mean '{}'?",
                                 CommandPrefix(*Command), Word, *Nearest)
                   : fmt::format("{}unknown subcommand '{}' (one of {})", CommandPrefix(*Command),
                                 Word, fmt::join(Subcommands, ", "));
  }
  return Error.what();
}

int CommandLine::Run(int argc, char **argv) {
  const auto Usage = [this](const std::string &Text) {
    std::fprintf(stderr, "%s: %s (try --help)\n", Tool_, EscapeText(Text).c_str());
    return kExitUsage;
  };
  RefuseEmptyValues(*App_);
  try {
    App_->parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(App_->help().c_str(), stdout);
    return kExitClean;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(App_->help("", CLI::AppFormatMode::All).c_str(), stdout);
    return kExitClean;
  } catch (const CLI::CallForVersion &Version) {
    std::printf("%s\n", Version.what());
    return kExitClean;
  } catch (const CLI::ParseError &Error) {
    return Usage(UsageMessage(Error));
  } catch (const UsageError &Error) {
    return Usage(Error.what());
  } catch (const std::exception &Error) {
    std::fprintf(stderr, "%s: %s\n", Tool_, EscapeText(Error.what()).c_str());
    return kExitFailure;
  }
  return Exit_;
}

}  // namespace cli
