// mcufw boot --setup-from FILE: the board's "Setup" variable taken from a platform's flash image,
// the live copy of its variable store as the variable service would return it.
#pragma once

#include <string>

#include "Sim/Board.h"

namespace mcufw {

// Replaces the board's "Setup" with the live copy of Image's variable store, or removes it when
// the store holds none (the board then boots as one whose store lost it). Returns the line that
// says where the variable came from. Throws std::runtime_error when Image holds no variable
// store.
std::string TakeSetupFromImage(sim::BoardConfig &Board, const std::string &Image);

}  // namespace mcufw
