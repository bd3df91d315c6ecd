// Board files: JSON to BoardConfig and back.
#include "Sim/Board.h"

namespace sim {

BoardConfig ParseBoardJson(const nlohmann::json &) {
  throw BoardError("board: not yet");
}
BoardConfig LoadBoardFile(const std::filesystem::path &) {
  throw BoardError("board: not yet");
}
nlohmann::json BoardToJson(const BoardConfig &) {
  return nlohmann::json::object();
}

}  // namespace sim
