/*
 * Registers the `capture` subcommand and runs it: the option texts become a capture request, the
 * system tree is read into a board, and the board is turned into text. The command line is settled
 * first, so a bad address, root or output path ends the run before CaptureBoard is called. The
 * text is parsed back before it goes to the output file or standard output. The report goes to
 * standard error, which keeps piped board text free of it.
 */
#include "Tools/Mcufw/CaptureCommand.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>

#include <fmt/format.h>

#include "Tools/Common/EscapeText.h"
#include "Tools/Common/FileArguments.h"
#include "Tools/Mcufw/Capture.h"

namespace mcufw {

namespace {

// The prefix alone picks the base: "0x50" is 80, while "50" is decimal and means 0x32.
uint8_t ParseSmbusAddress(const std::string &Text) {
  const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string Digits = IsHex ? Text.substr(2) : Text;
  // Checking the characters and allowing at most three digits means std::stoul below can neither
  // find nothing to convert nor overflow.
  const bool Valid = !Digits.empty() && Digits.size() <= 3 &&
                     std::all_of(Digits.begin(), Digits.end(), [&](char C) {
                       return IsHex ? std::isxdigit(static_cast<unsigned char>(C)) != 0
                                    : std::isdigit(static_cast<unsigned char>(C)) != 0;
                     });
  // Malformed text becomes 0x100, which is above 0x7F, so it meets the same refusal as a number
  // that is too large.
  const unsigned long Value = Valid ? std::stoul(Digits, nullptr, IsHex ? 16 : 10) : 0x100;
  if (Value > 0x7F) {
    throw toolfiles::UsageError(
        fmt::format("--smbus: '{}' is not a 7-bit address (0x00..0x7F)", Text));
  }
  return static_cast<uint8_t>(Value);
}

}  // namespace

void AddCaptureCommand(toolfiles::CommandLine &Tool, CLI::App &Parent) {
  // The callback holds its own copy of this pointer, which keeps the option fields alive after
  // this function returns, when parsing fills them.
  auto Options = std::make_shared<CaptureCommandOptions>();
  CLI::App *Command = Tool.AddCommand(
      Parent, "capture",
      "write a board file from what this Linux system shows of its board (read only)",
      [Options] { return RunCapture(*Options); });
  Command
      ->add_option("--root", Options->Root,
                   "read sys/ and dev/ under this directory, a copy of a system's trees "
                   "(default /)")
      ->check(toolfiles::FilePath());
  Command
      ->add_option("--smbus", Options->Smbus,
                   "7-bit SMBus addresses to probe with reads, comma-separated (default: the MCU "
                   "0x5D, the SPD page selects 0x36, 0x37 and SPD 0x50..0x57)")
      ->delimiter(',')
      ->expected(1, -1);
  Command
      ->add_option("-o,--output", Options->Output, "board file to write (default: standard output)")
      ->check(toolfiles::FilePath());
}

int RunCapture(const CaptureCommandOptions &Options) {
  capture::CaptureOptions Capture;
  if (!Options.Smbus.empty()) {
    // Addresses given by the user replace the default list; they do not extend it.
    Capture.SmbusAddresses.clear();
    for (const std::string &Text : Options.Smbus) {
      const uint8_t Address = ParseSmbusAddress(Text);
      // Compares parsed values, not texts, so "0x50,80" is probed once, and the order of first
      // mention is kept.
      if (std::find(Capture.SmbusAddresses.begin(), Capture.SmbusAddresses.end(), Address) ==
          Capture.SmbusAddresses.end()) {
        Capture.SmbusAddresses.push_back(Address);
      }
    }
  }
  std::error_code Error;
  if (!std::filesystem::is_directory(Options.Root, Error)) {
    throw toolfiles::FileError(
        fmt::format("--root {}: not a directory", toolfiles::EscapeText(Options.Root)));
  }
  toolfiles::FileArguments Files;
  if (!Options.Output.empty()) {
    Files.Output("--output", Options.Output);
  }
  Files.Check();
  std::optional<toolfiles::OutputFile> Out;
  if (!Options.Output.empty()) {
    // Opened before the capture but committed only after the text has parsed back, so an exception
    // in between skips Commit.
    Out = toolfiles::OutputFile::Open(Options.Output, "board file");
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
