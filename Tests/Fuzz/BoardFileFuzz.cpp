// libFuzzer target for the board-file reader: any text as a board file (sim::ParseBoardText,
// what LoadBoardFile runs on a file's bytes). The reader either gives a board or throws one
// sim::BoardError; any other exception or a crash is a finding. A board it accepts must survive
// the round trip through its JSON and text dumps unchanged, and a machine must be buildable
// from it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Sim/Board.h"
#include "Sim/Machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  sim::BoardConfig Board;
  try {
    Board = sim::ParseBoardText(std::string_view(reinterpret_cast<const char *>(Data), Size));
  } catch (const sim::BoardError &) {
    return 0;
  }
  if (sim::ParseBoardJson(sim::BoardToJson(Board)) != Board) {
    std::abort();
  }
  if (sim::ParseBoardText(sim::BoardToText(Board)) != Board) {
    std::abort();
  }
  sim::Machine Machine(Board);
  return 0;
}
