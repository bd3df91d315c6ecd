// The nearest valid word to one that is not, for a "did you mean" in an error: a misspelt
// subcommand, option or board-file key.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cli {

// The word of Candidates nearest to Word (by edits: an insertion, a deletion, a change or two
// neighbours swapped), if it is near enough to be a slip rather than another word: at most a
// third of its letters (at least one) away, and fewer edits than it has letters.
std::optional<std::string> NearestWord(const std::string &Word,
                                       const std::vector<std::string> &Candidates);

}  // namespace cli
