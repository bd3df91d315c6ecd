#include "Tools/Cli/NearestWord.h"

#include <algorithm>

namespace cli {
namespace {

// Edits between two words, a swap of neighbours counting as one (a typing slip).
size_t EditDistance(const std::string &From, const std::string &To) {
  std::vector<std::vector<size_t>> D(From.size() + 1, std::vector<size_t>(To.size() + 1));
  for (size_t I = 0; I <= From.size(); I++) {
    for (size_t J = 0; J <= To.size(); J++) {
      if (I == 0 || J == 0) {
        D[I][J] = I + J;
        continue;
      }
      D[I][J] = std::min(
          {D[I - 1][J] + 1, D[I][J - 1] + 1, D[I - 1][J - 1] + (From[I - 1] == To[J - 1] ? 0 : 1)});
      if (I > 1 && J > 1 && From[I - 1] == To[J - 2] && From[I - 2] == To[J - 1]) {
        D[I][J] = std::min(D[I][J], D[I - 2][J - 2] + 1);
      }
    }
  }
  return D[From.size()][To.size()];
}

}  // namespace

std::optional<std::string> NearestWord(const std::string &Word,
                                       const std::vector<std::string> &Candidates) {
  // Near enough: at most a third of the word's letters (at least one) and fewer than all of
  // them, so that "-x" is not taken for "-h".
  const size_t Letters = Word.size() - std::min(Word.find_first_not_of('-'), Word.size());
  const size_t Limit = std::min(std::max<size_t>(1, Letters / 3), Letters == 0 ? 0 : Letters - 1);
  std::optional<std::string> Best;
  size_t BestDistance = Limit + 1;
  for (const std::string &Candidate : Candidates) {
    const size_t Distance = EditDistance(Word, Candidate);
    if (Distance < BestDistance) {
      Best = Candidate;
      BestDistance = Distance;
    }
  }
  return Best;
}

}  // namespace cli
