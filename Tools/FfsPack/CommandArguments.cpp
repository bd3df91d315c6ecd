// What the ffspack subcommands share: their GUID and number arguments, the PEIM check, the
// writing of an output.
#include <fmt/format.h>

#include <charconv>

#include "Tools/Common/Ffs.h"
#include "Tools/Common/FileArguments.h"
#include "Tools/Common/PeImage.h"
#include "Tools/FfsPack/Commands.h"

namespace ffspack {

Guid GuidArgument(const std::string &Text, const char *What) {
  auto Parsed = ParseGuid(Text);
  if (!Parsed) {
    throw toolfiles::UsageError(
        fmt::format("{} '{}' is not a GUID of the form 8-4-4-4-12", What, Text));
  }
  return *Parsed;
}

std::optional<uint64_t> ByteCount(std::string_view Text) {
  int Base = 10;
  if (Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    Text.remove_prefix(2);
    Base = 16;
  }
  uint64_t Value = 0;
  const auto [End, Error] = std::from_chars(Text.data(), Text.data() + Text.size(), Value, Base);
  if (Text.empty() || Error != std::errc() || End != Text.data() + Text.size()) {
    return std::nullopt;
  }
  return Value;
}

uint64_t AddressArgument(const std::string &Text, const char *What) {
  const std::optional<uint64_t> Value = ByteCount(Text);
  if (!Value || *Value > 0xFFFFFFFFu) {
    throw toolfiles::UsageError(
        fmt::format("{} '{}' is not a number below 4 GiB (decimal or 0x hex)", What, Text));
  }
  return *Value;
}

void CheckPeim(const std::string &Path, const std::vector<uint8_t> &Bytes) {
  std::vector<std::string> Problems;
  try {
    Problems = PeimProblems(ParsePe(Bytes));
  } catch (const FormatError &Error) {
    throw FormatError(fmt::format("{}: not a PE32 image: {}", Path, Error.what()));
  }
  if (!Problems.empty()) {
    std::string Text = fmt::format("{} is not a usable PEI module image: ", Path);
    for (size_t Index = 0; Index < Problems.size(); Index++) {
      Text += (Index == 0 ? "" : "; ") + Problems[Index];
    }
    throw FormatError(Text);
  }
}

}  // namespace ffspack
