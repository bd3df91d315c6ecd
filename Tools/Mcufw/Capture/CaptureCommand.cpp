#include "Tools/Mcufw/Capture/CaptureCommand.h"

#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Mcufw/Capture/Capture.h"

namespace mcufw {

namespace {

uint8_t ParseSmbusAddress(const std::string &Text) {
  const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string Digits = IsHex ? Text.substr(2) : Text;
  const bool Valid = !Digits.empty() && Digits.size() <= 3 &&
                     std::all_of(Digits.begin(), Digits.end(), [&](char C) {
                       return IsHex ? std::isxdigit(static_cast<unsigned char>(C)) != 0
                                    : std::isdigit(static_cast<unsigned char>(C)) != 0;
                     });
  const unsigned long Value = Valid ? std::stoul(Digits, nullptr, IsHex ? 16 : 10) : 0x100;
  if (Value > 0x7F) {
    throw cli::UsageError(fmt::format("--smbus: '{}' is not a 7-bit address (0x00..0x7F)", Text));
  }
  return static_cast<uint8_t>(Value);
}

// The addresses of --smbus: each value a comma-separated list, every element an address. An
// empty element ("0x5D,,0x36", a trailing comma) is refused rather than dropped, so that a typo
// cannot shorten the list unnoticed.
std::vector<uint8_t> ParseSmbusList(const std::vector<std::string> &Values) {
  std::vector<uint8_t> Addresses;
  for (const std::string &Value : Values) {
    size_t Start = 0;
    while (true) {
      const size_t Comma = Value.find(',', Start);
      const std::string Element = Value.substr(Start, Comma - Start);
      if (Element.empty()) {
        throw cli::UsageError(
            fmt::format("--smbus: '{}' has an empty element", cli::EscapeText(Value)));
      }
      const uint8_t Address = ParseSmbusAddress(Element);
      if (std::find(Addresses.begin(), Addresses.end(), Address) == Addresses.end()) {
        Addresses.push_back(Address);
      }
      if (Comma == std::string::npos) {
        break;
      }
      Start = Comma + 1;
    }
  }
  return Addresses;
}

// The capture reads ROOT/sys and ROOT/dev: an output there (or a link to a file there) would
// overwrite what it reads, on a copied tree a file of the copy, on a board a sysfs or device
// file. Compared with every link of the output's existing part resolved.
void RefuseOutputInTree(const std::string &Output, const std::filesystem::path &Root) {
  namespace fs = std::filesystem;
  std::error_code Error;
  const fs::path Target = fs::weakly_canonical(fs::absolute(Output, Error), Error);
  for (const char *Tree : {"sys", "dev"}) {
    const fs::path Read = fs::weakly_canonical(fs::absolute(Root / Tree, Error), Error);
    const auto [End, Inside] =
        std::mismatch(Read.begin(), Read.end(), Target.begin(), Target.end());
    if (End == Read.end()) {
      throw cli::UsageError(fmt::format(
          "--output {}: a file of {}, which the capture reads; write the board file elsewhere",
          cli::EscapeText(Output), cli::EscapeText(Read.string())));
    }
  }
}

}  // namespace

void AddCaptureCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<CaptureCommandOptions>();
  CLI::App *Command = Tool.AddCommand(
      Parent, "capture",
      "write a board file from what this Linux system shows of its board (read only)",
      [Options] { return RunCapture(*Options); });
  Command
      ->add_option("--root", Options->Root,
                   "read sys/ and dev/ under this directory, a copy of a system's trees "
                   "(default /)")
      ->check(cli::FilePath());
  Command
      ->add_option("--smbus", Options->Smbus,
                   fmt::format("7-bit SMBus addresses to probe with reads, comma-separated "
                               "(default: the MCU 0x{:02X}, the SPD page selects 0x{:02X}, "
                               "0x{:02X} and SPD 0x{:02X}..0x{:02X})",
                               capture::kMcuAddress, capture::kSpdPageSelect0,
                               capture::kSpdPageSelect1, capture::kSpdFirst, capture::kSpdLast))
      ->expected(1, -1);
  Command
      ->add_option("-o,--output", Options->Output, "board file to write (default: standard output)")
      ->check(cli::FilePath());
}

int RunCapture(const CaptureCommandOptions &Options) {
  capture::CaptureOptions Capture;
  if (!Options.Smbus.empty()) {
    Capture.SmbusAddresses = ParseSmbusList(Options.Smbus);
  }
  std::error_code Error;
  if (!std::filesystem::is_directory(Options.Root, Error)) {
    throw cli::FileError(fmt::format("--root {}: not a directory", cli::EscapeText(Options.Root)));
  }
  cli::FileArguments Files;
  if (!Options.Output.empty()) {
    RefuseOutputInTree(Options.Output, Options.Root);
    Files.Output("--output", Options.Output);
  }
  Files.Check();
  std::optional<cli::OutputFile> Out;
  if (!Options.Output.empty()) {
    Out = cli::OutputFile::Open(Options.Output, "board file");
  }

  const capture::SystemTree Tree(Options.Root);
  const capture::CaptureResult Result = capture::CaptureBoard(Tree, Capture);
  const std::string Text = sim::BoardToText(Result.Board);
  // What is written must load: a board the board file reader refuses is the capture's fault.
  sim::ParseBoardText(Text);
  if (Out) {
    Out->Stream() << Text;
    Out->Commit();
  } else {
    std::cout << Text << std::flush;
  }
  // The report's texts from the tree are escaped already, one line per entry.
  std::cerr << capture::CaptureReportText(Result);
  return 0;
}

}  // namespace mcufw
