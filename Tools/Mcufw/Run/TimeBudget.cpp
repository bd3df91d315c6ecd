/*
 * Turns duration texts into nanoseconds and back, checks that a series of boots stays inside the
 * 64-bit virtual clock, and renders logged accesses as text lines or JSON.
 */
#include "Tools/Mcufw/Run/TimeBudget.h"

#include <charconv>
#include <sstream>
#include <utility>

#include <fmt/format.h>

#include "Tools/Mcufw/Commands.h"

namespace mcufw {

std::optional<uint64_t> ParseDuration(const std::string &Text) {
  static constexpr std::pair<const char *, uint64_t> kUnits[] = {
      {"ns", 1}, {"us", 1'000}, {"ms", 1'000'000}, {"s", 1'000'000'000}};
  uint64_t Value = 0;
  const char *End = Text.data() + Text.size();
  // For an unsigned value from_chars takes no sign and no leading blank, and it stops at the first
  // character that is no digit. A number too large for 64 bits sets Error, so Scale stays 0 and
  // the text is refused below.
  const auto [Rest, Error] = std::from_chars(Text.data(), End, Value);
  uint64_t Scale = 0;
  if (Error == std::errc() && Rest != Text.data()) {
    const std::string Unit(Rest, End);
    Scale = Unit.empty() ? 1'000'000'000 : 0;
    for (const auto &[Name, Ns] : kUnits) {
      if (Unit == Name) {
        Scale = Ns;
      }
    }
  }
  // Scale is tested first because the last test divides by it. That division finds an overflow
  // before the multiplication could wrap.
  if (Scale == 0 || Value == 0 || Value > UINT64_MAX / Scale) {
    return std::nullopt;
  }
  return Value * Scale;
}

void CheckClockRange(uint64_t Runs, uint64_t PartNs, uint64_t GapSeconds,
                     const std::string &Options) {
  // Runs * PartNs can exceed 64 bits, hence the wider type. Three boots have two gaps; zero boots
  // have none, and without that case Runs - 1 would wrap.
  const unsigned __int128 Total =
      static_cast<unsigned __int128>(Runs) * PartNs +
      static_cast<unsigned __int128>(Runs == 0 ? 0 : Runs - 1) * GapSeconds * kNsPerSecond;
  if (Total >= UINT64_MAX) {
    throw UsageError(fmt::format(
        "{}: {} boots of up to {} of virtual time and {} s between two of them would take the "
        "virtual clock past its end (2^64 ns, about 584 years)",
        Options, Runs, DurationText(PartNs), GapSeconds));
  }
}

std::string DurationText(uint64_t Ns) {
  static constexpr std::pair<const char *, uint64_t> kUnits[] = {
      {"s", 1'000'000'000}, {"ms", 1'000'000}, {"us", 1'000}};
  // The largest unit that divides exactly wins: 1,500,000 ns leaves a remainder for s and ms, so
  // it becomes "1500 us". Zero gives "0 s".
  for (const auto &[Name, Scale] : kUnits) {
    if (Ns % Scale == 0) {
      return std::to_string(Ns / Scale) + " " + Name;
    }
  }
  return std::to_string(Ns) + " ns";
}

std::vector<std::string> LastAccessLines(const std::vector<sim::IoLogEntry> &Entries) {
  std::vector<std::string> Lines;
  for (const sim::IoLogEntry &Entry : Entries) {
    std::ostringstream Line;
    sim::WriteIoLogLine(Line, Entry);
    Lines.push_back(Line.str().substr(0, Line.str().size() - 1));
  }
  return Lines;
}

nlohmann::ordered_json LastAccessesToJson(const std::vector<sim::IoLogEntry> &Entries) {
  nlohmann::ordered_json List = nlohmann::ordered_json::array();
  for (const std::string &Line : LastAccessLines(Entries)) {
    List.push_back(nlohmann::ordered_json::parse(Line));
  }
  return List;
}

}  // namespace mcufw
