// mcufw table asm, disasm and check.
#include <array>
#include <filesystem>
#include <iostream>
#include <unordered_map>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Table/TableText.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

namespace fs = std::filesystem;

// The view points into Bytes and copies nothing, so the vector must outlive it and stay unchanged
// while the view is used.
std::string_view AsText(const std::vector<uint8_t> &Bytes) {
  return {reinterpret_cast<const char *>(Bytes.data()), Bytes.size()};
}

// Reads the file and assembles it while the text buffer is still alive. An error in the text
// leaves as the same exception type with the file name put in front, so both asm and check report
// which file it came from.
AssembledTable AssembleFile(const std::string &File) {
  std::vector<uint8_t> Text = ReadInputFile(File, kMaxTableFileBytes, "table");
  try {
    return AssembleTable(AsText(Text));
  } catch (const TableTextError &Error) {
    throw TableTextError(fmt::format("{}: {}", File, Error.what()));
  }
}

// A command that reads one file and writes none.
void CheckInput(const std::string &Option, const std::string &File) {
  FileArguments Files;
  Files.Input(Option, File);
  Files.Check();
}

}  // namespace

// The paths are checked before anything is read, and the table is assembled before anything is
// written. A text that does not assemble throws out of AssembleFile, so the write is never reached
// and an earlier output file stays as it was.
int RunTableAsm(const TableAsmOptions &Options) {
  std::string Output = Options.OutputFile;
  if (Output.empty()) {
    // Only the last extension is replaced: "a/b.rtbl" gives "a/b.bin", and a name without an
    // extension gets ".bin" appended. The result keeps the directory of the input.
    Output = fs::path(Options.InputFile).replace_extension(".bin").string();
  }
  FileArguments Files;
  Files.Input("asm FILE", Options.InputFile);
  Files.Output(Options.OutputFile.empty() ? "asm's default output" : "-o", Output);
  Files.Check();
  AssembledTable Table = AssembleFile(Options.InputFile);
  cli::WriteWholeFiles(std::array{cli::WholeFile{Output, "table", Table.Bytes}});
  std::cout << fmt::format("{}: {} records, {} bytes\n", EscapeText(Output), Table.Records.size(),
                           Table.Bytes.size());
  return kExitClean;
}

// The text goes to standard output even when the table could not be fully read, followed by the
// error on standard error. Redirected output therefore holds table text only, and the exit code
// tells whether it is complete.
int RunTableDisasm(const std::string &InputFile) {
  CheckInput("disasm FILE", InputFile);
  std::vector<uint8_t> Bytes = ReadTableFile(InputFile);
  Disassembly Result = DisassembleTable(Bytes);
  std::cout << Result.Text;
  if (!Result.Error.empty()) {
    std::cerr << fmt::format("mcufw: {}: {}\n", EscapeText(InputFile), Result.Error);
    return kExitFailure;
  }
  return kExitClean;
}

int RunTableCheck(const std::string &InputFile) {
  CheckInput("check FILE", InputFile);
  std::vector<uint8_t> Bytes;
  std::vector<AssembledRecord> Lines;
  // Only table text has source lines. For a file of bytes Lines stays empty, so the findings below
  // name just the file.
  if (IsTableText(InputFile)) {
    AssembledTable Table = AssembleFile(InputFile);
    Bytes = std::move(Table.Bytes);
    Lines = std::move(Table.Records);
  } else {
    Bytes = ReadTableFile(InputFile);
  }
  std::vector<TableFinding> Findings = CheckTable(Bytes);
  // Line of each record by its offset: a lookup per finding keeps the check linear in the
  // table, where every record of a large table may have a finding.
  std::unordered_map<uint32_t, unsigned> LineAt;
  for (const AssembledRecord &Record : Lines) {
    // Finding.Offset is looked up here, so the key must be the record's byte offset in the
    // assembled table. If two records had the same offset, emplace would keep the first one's
    // line.
    LineAt.emplace(Record.Offset, Record.Line);
  }
  bool Errors = false;
  const std::string Name = EscapeText(InputFile);
  for (const TableFinding &Finding : Findings) {
    std::string Where = Name;
    // A finding whose offset matches no record's start is still printed, without a line number.
    if (auto Found = LineAt.find(Finding.Offset); Found != LineAt.end()) {
      Where += fmt::format(": line {}", Found->second);
    }
    std::cout << fmt::format("{}: {}: {}\n", Where, Finding.Error ? "error" : "warning",
                             Finding.Text);
    // One error is enough for the failure exit code. Warnings are printed too, but a table with
    // warnings alone exits clean.
    Errors = Errors || Finding.Error;
  }
  if (Findings.empty()) {
    std::cout << fmt::format("{}: {} bytes, no findings\n", Name, Bytes.size());
  }
  return Errors ? kExitFailure : kExitClean;
}

// The returned group is the parent that the Add functions below take as Table, so it has to be
// created before them.
CLI::App &AddTableGroup(cli::CommandLine &Tool, CLI::App &Parent) {
  return *Tool.AddGroup(Parent, "table",
                        "assemble, disassemble, check and run RTBL register tables");
}

void AddTableAsmCommand(cli::CommandLine &Tool, CLI::App &Table) {
  // The parser stores into these fields by reference after this function has returned. The
  // callback's copy of the shared pointer keeps them alive until then, and a plain local would be
  // gone.
  auto Options = std::make_shared<TableAsmOptions>();
  CLI::App *Command = Tool.AddCommand(Table, "asm", "table text to packed bytes",
                                      [Options] { return RunTableAsm(*Options); });
  Command->add_option("FILE", Options->InputFile, "table text (.rtbl)")
      ->required()
      ->check(cli::FilePath());
  Command
      ->add_option("-o,--output", Options->OutputFile,
                   "output file (default: FILE with .bin in place of .rtbl)")
      ->check(cli::FilePath());
}

void AddTableDisasmCommand(cli::CommandLine &Tool, CLI::App &Table) {
  auto File = std::make_shared<std::string>();
  CLI::App *Command = Tool.AddCommand(Table, "disasm", "packed bytes to table text",
                                      [File] { return RunTableDisasm(*File); });
  Command->add_option("FILE", *File, "table bytes (.rtbl is assembled first)")
      ->required()
      ->check(cli::FilePath());
}

void AddTableCheckCommand(cli::CommandLine &Tool, CLI::App &Table) {
  // Shared for the same reason as the asm options: the option is bound to the string itself, and
  // the callback reads it only when the command runs.
  auto File = std::make_shared<std::string>();
  CLI::App *Command =
      Tool.AddCommand(Table, "check", "the limits a caller of the runners must keep",
                      [File] { return RunTableCheck(*File); });
  Command->add_option("FILE", *File, "table text (.rtbl) or bytes")
      ->required()
      ->check(cli::FilePath());
}

}  // namespace mcufw
