#include "Tools/Mcufw/ToolFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Sim/Machine.h"
#include "Tools/Mcufw/TableText.h"

namespace mcufw {

namespace fs = std::filesystem;

bool IsTableText(const std::string &File) {
  return fs::path(File).extension() == ".rtbl";
}

std::vector<uint8_t> ReadTableFile(const std::string &File) {
  std::vector<uint8_t> Bytes = ReadInputFile(File, kMaxTableFileBytes, "table");
  if (!IsTableText(File)) {
    return Bytes;
  }
  try {
    return AssembleTable(
               std::string_view(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()))
        .Bytes;
  } catch (const TableTextError &Error) {
    throw TableTextError(fmt::format("{}: {}", File, Error.what()));
  }
}

OutputFile OpenOutputFile(const std::string &File, const char *What) {
  return OutputFile::Open(File, What);
}

void WriteTrace(std::ostream &Out, const std::vector<std::string> &Trace) {
  for (const std::string &Text : Trace) {
    // A message may hold bytes that are not UTF-8; they become U+FFFD rather than fail.
    Out << nlohmann::json(Text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
  }
}

sim::BoardConfig LoadBoardOrDefault(const std::string &File) {
  if (File.empty()) {
    return sim::DefaultBoard();
  }
  std::vector<uint8_t> Text = ReadInputFile(File, kMaxBoardFileBytes, "board file");
  try {
    return sim::ParseBoardText(
        std::string_view(reinterpret_cast<const char *>(Text.data()), Text.size()));
  } catch (const sim::BoardError &Error) {
    throw FileError(fmt::format("board file {}: {}", File, Error.what()));
  }
}

CmosFile::CmosFile(const std::string &Path, sim::Machine &Machine) {
  if (Path.empty()) {
    return;
  }
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) == 0 || errno != ENOENT) {
    const std::vector<uint8_t> Bytes = ReadInputFile(Path, kCmosFileBytes, "CMOS file");
    try {
      Machine.GetCmos().LoadImage(Bytes);
    } catch (const std::runtime_error &Error) {
      throw FileError(fmt::format("cannot read CMOS file {}: {}", Path, Error.what()));
    }
  }
  // Kept as it is until the boot is over: a boot that never gets to write leaves it whole.
  Out_ = OutputFile::Open(Path, "CMOS file", false);
}

void CmosFile::Save(const sim::Machine &Machine, std::vector<std::string> &Errors) {
  if (!Out_) {
    return;
  }
  const std::array<uint8_t, 256> Image = Machine.GetCmos().Image();
  try {
    Out_->Rewrite();
    Out_->Stream().write(reinterpret_cast<const char *>(Image.data()), Image.size());
    Out_->Close();
  } catch (const FileError &Error) {
    Errors.push_back(Error.what());
  }
  Out_.reset();
}

RunOutput::RunOutput(const std::string &File, const char *What) {
  if (!File.empty()) {
    Out_ = OutputFile::Open(File, What);
  }
}

void AddRunFiles(FileArguments &Files, const std::string &Board, const std::string &IoLog,
                 const std::string &Trace, const std::string &Vcd) {
  if (!Board.empty()) {
    Files.Input("--board", Board);
  }
  for (const auto &[Option, Path] :
       {std::pair{"--io-log", &IoLog}, {"--trace", &Trace}, {"--vcd", &Vcd}}) {
    if (!Path->empty()) {
      Files.Output(Option, *Path);
    }
  }
}

bool ReportWriteErrors(const std::vector<std::string> &Errors) {
  for (const std::string &Error : Errors) {
    std::cerr << "mcufw: " << EscapeText(Error) << '\n';
  }
  return Errors.empty();
}

}  // namespace mcufw
