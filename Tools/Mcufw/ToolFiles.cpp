#include "Tools/Mcufw/ToolFiles.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Sim/Machine.h"
#include "Tools/Cli/NearestWord.h"
#include "Tools/Mcufw/Table/TableText.h"

namespace mcufw {

namespace fs = std::filesystem;

bool IsTableText(const std::string &File) {
  return fs::path(File).extension() == ".rtbl";
}

std::vector<uint8_t> ReadTableFile(const std::string &File, std::vector<AssembledRecord> *Records) {
  std::vector<uint8_t> Bytes = ReadInputFile(File, kMaxTableFileBytes, "table");
  if (!IsTableText(File)) {
    return Bytes;
  }
  try {
    AssembledTable Table =
        AssembleTable(std::string_view(reinterpret_cast<const char *>(Bytes.data()), Bytes.size()));
    // Records is filled only for table text; for packed bytes the caller's vector is left
    // untouched.
    if (Records != nullptr) {
      *Records = std::move(Table.Records);
    }
    return std::move(Table.Bytes);
  } catch (const TableTextError &Error) {
    throw TableTextError(fmt::format("{}: {}", File, Error.what()));
  }
}

void WriteTrace(std::ostream &Out, const std::vector<std::string> &Trace) {
  for (const std::string &Text : Trace) {
    // A message may hold bytes that are not UTF-8; they become U+FFFD rather than fail.
    Out << nlohmann::json(Text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
        << '\n';
  }
}

std::string KeyHint(const sim::BoardError &Error) {
  // A key longer than any the file takes is no slip of a known one (and would make the edit
  // table as large as the key).
  constexpr size_t kLongestSlip = 64;
  if (Error.UnknownKey.empty() || Error.UnknownKey.size() > kLongestSlip) {
    return "";
  }
  const std::optional<std::string> Nearest = cli::NearestWord(Error.UnknownKey, Error.KnownKeys);
  return Nearest ? fmt::format("; did you mean '{}'?", *Nearest) : "";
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
    throw FileError(fmt::format("board file {}: {}{}", File, Error.what(), KeyHint(Error)));
  }
}

CmosFile::CmosFile(const std::string &Path, sim::Machine &Machine) {
  if (Path.empty()) {
    return;
  }
  struct stat Status {};
  // Only ENOENT means there is nothing to load. Any other stat failure goes on to ReadInputFile
  // instead of being treated as a new file.
  if (::stat(Path.c_str(), &Status) == 0 || errno != ENOENT) {
    const std::vector<uint8_t> Bytes = ReadInputFile(Path, kCmosFileBytes, "CMOS file");
    try {
      Machine.GetCmos().LoadImage(Bytes);
    } catch (const std::runtime_error &Error) {
      throw FileError(fmt::format("cannot read CMOS file {}: {}", Path, Error.what()));
    }
  }
  // Opened after the load, so a file that was refused never reaches this point.
  Out_ = OutputFile::Open(Path, "CMOS file");
}

void CmosFile::Save(const sim::Machine &Machine) {
  if (Out_) {
    // The image is 256 bytes, equal to kCmosFileBytes, so a saved file stays within the cap when
    // it is read again.
    const std::array<uint8_t, 256> Image = Machine.GetCmos().Image();
    Out_->Stream().write(reinterpret_cast<const char *>(Image.data()), Image.size());
  }
}

RunOutput::RunOutput(const std::string &File, const char *What) {
  // Without a path Out_ stays empty: Given() is false and File() is null, but Stream()
  // dereferences Out_ unchecked, so ask Given() first.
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
