#include "Tools/Mcufw/ToolFiles.h"

#include <filesystem>
#include <iterator>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "Tools/Mcufw/TableText.h"

namespace mcufw {

namespace fs = std::filesystem;

// A table's size is a u32; text tables are far smaller than this.
constexpr uint64_t kMaxTableFileBytes = 16u << 20;

std::vector<uint8_t> ReadInputFile(const std::string &File, uint64_t MaxBytes) {
  std::error_code Error;
  fs::file_status Status = fs::status(File, Error);
  if (Error || !fs::exists(Status)) {
    throw std::runtime_error(fmt::format("cannot read {}: no such file", File));
  }
  if (!fs::is_regular_file(Status)) {
    throw std::runtime_error(fmt::format("cannot read {}: not a regular file", File));
  }
  uint64_t Size = fs::file_size(File, Error);
  if (Error || Size > MaxBytes) {
    throw std::runtime_error(fmt::format("cannot read {}: larger than {} bytes", File, MaxBytes));
  }
  std::ifstream In(File, std::ios::binary);
  std::vector<uint8_t> Bytes(std::istreambuf_iterator<char>(In), {});
  if (!In && !In.eof()) {
    throw std::runtime_error(fmt::format("cannot read {}", File));
  }
  return Bytes;
}

bool IsTableText(const std::string &File) {
  return fs::path(File).extension() == ".rtbl";
}

std::vector<uint8_t> ReadTableFile(const std::string &File) {
  std::vector<uint8_t> Bytes = ReadInputFile(File, kMaxTableFileBytes);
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

std::ofstream OpenOutputFile(const std::string &File, const char *What) {
  std::ofstream Out(File, std::ios::binary | std::ios::trunc);
  if (!Out) {
    throw std::runtime_error(fmt::format("cannot write the {} to {}", What, File));
  }
  return Out;
}

void WriteTraceFile(const std::string &File, const std::vector<std::string> &Trace) {
  std::ofstream Out = OpenOutputFile(File, "trace");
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
  try {
    return sim::LoadBoardFile(File);
  } catch (const sim::BoardError &Error) {
    throw std::runtime_error(std::string("board file ") + Error.what());
  }
}

}  // namespace mcufw
