// libFuzzer target for the board-file reader: any text as a board file. The reader either
// gives a board or throws one sim::BoardError; any other exception or a crash is a finding.
// A board it accepts must survive the round trip through its JSON and text dumps unchanged,
// and a machine must be buildable from it.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Sim/Board.h"
#include "Sim/Machine.h"

namespace {

// The reader takes a path, so each input is written to one file of this process.
std::filesystem::path InputPath() {
  static const std::filesystem::path Path =
      std::filesystem::temp_directory_path() /
      ("board-file-fuzz-" + std::to_string(getpid()) + ".json");
  return Path;
}

void RemoveInput() {
  std::error_code Ignored;
  std::filesystem::remove(InputPath(), Ignored);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  InputPath();  // made before the handler is registered, so it is destroyed after it has run
  std::atexit(RemoveInput);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  {
    std::ofstream Out(InputPath(), std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  }
  sim::BoardConfig Board;
  try {
    Board = sim::LoadBoardFile(InputPath());
  } catch (const sim::BoardError &) {
    return 0;
  }
  if (sim::ParseBoardJson(sim::BoardToJson(Board)) != Board) {
    std::abort();
  }
  if (sim::ParseBoardJson(nlohmann::json::parse(sim::BoardToText(Board))) != Board) {
    std::abort();
  }
  sim::Machine Machine(Board);
  return 0;
}
