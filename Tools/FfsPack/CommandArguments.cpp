// What the ffspack subcommands share: their GUID arguments, where a file lies in flash, the
// PEIM check, the writing of an output.
#include <fmt/format.h>

#include "Tools/Cli/FileArguments.h"
#include "Tools/FfsPack/Commands.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashAddress.h"
#include "Tools/Flash/PeImage.h"

namespace ffspack {

// The packer is built on the flash-format library.
using namespace flash;

Guid GuidArgument(const std::string &Text, const char *What) {
  auto Parsed = ParseGuid(Text);
  if (!Parsed) {
    throw cli::UsageError(fmt::format("{} '{}' is not a GUID of the form 8-4-4-4-12", What, Text));
  }
  return *Parsed;
}

flash::FlashPlacement Placement(const std::string &Path, std::span<const uint8_t> Bytes,
                                std::optional<uint64_t> Base) {
  try {
    return PlaceInFlash(Bytes, Base);
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: {}", Path, Error.what()));
  }
}

// Returns quietly when the image fits. Otherwise it throws, with the path in the message either
// way: once for bytes that do not parse, once for an image that parses but has problems.
void CheckPeim(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::vector<std::string> Problems;
  try {
    Problems = PeimProblems(ParsePe(Bytes));
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: not a PE32 image: {}", Path, Error.what()));
  }
  if (!Problems.empty()) {
    std::string Text = fmt::format("{} is not a usable PEI module image: ", Path);
    // Reports all problems in one message, separated by semicolons.
    for (size_t Index = 0; Index < Problems.size(); Index++) {
      Text += (Index == 0 ? "" : "; ") + Problems[Index];
    }
    throw FormatError(Text);
  }
}

}  // namespace ffspack
