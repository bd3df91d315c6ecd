// Command-line parsing shared by ffspack and mcufw, so both speak alike: help on stdout, a
// usage error as one line "TOOL: ... (try --help)" on stderr with exit status 2.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdio>
#include <optional>

#include "Tools/Common/EscapeText.h"
#include "Tools/Common/FileArguments.h"

namespace toolfiles {

constexpr int kExitUsage = 2;

// Empty when the arguments parsed and the command should run; otherwise its exit status.
inline std::optional<int> ParseCommandLine(CLI::App &App, int argc, char **argv, const char *Tool) {
  try {
    App.parse(argc, argv);
  } catch (const CLI::CallForHelp &) {
    std::fputs(App.help().c_str(), stdout);
    return 0;
  } catch (const CLI::CallForAllHelp &) {
    std::fputs(App.help("", CLI::AppFormatMode::All).c_str(), stdout);
    return 0;
  } catch (const CLI::ParseError &Error) {
    std::fprintf(stderr, "%s: %s (try --help)\n", Tool, EscapeText(Error.what()).c_str());
    return kExitUsage;
  }
  return std::nullopt;
}

}  // namespace toolfiles
