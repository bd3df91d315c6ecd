// The virtual-time budget of a run (--max-time) and how a run stopped by it is reported.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sim/IoLog.h"

namespace mcufw {

constexpr uint64_t kNsPerSecond = 1'000'000'000;

// "10s", "250ms", "500us", "20000ns" in nanoseconds (a number and a unit, no blank); a bare
// number is seconds. None for zero, a number that does not fit and anything else.
std::optional<uint64_t> ParseDuration(const std::string &Text);
// Refuses (UsageError naming Options) Runs boots in a row, each of at most PartNs of virtual
// time, with GapSeconds between two of them, that could take the virtual clock to its end
// (2^64 - 1 ns, about 584 years): the clock neither saturates nor wraps, so two boots never
// share a stamp and a waveform's time only increases.
void CheckClockRange(uint64_t Runs, uint64_t PartNs, uint64_t GapSeconds,
                     const std::string &Options);
// The shortest exact form: "10 s", "250 ms", "1500 us", "20001 ns".
std::string DurationText(uint64_t Ns);

// The last accesses of a stopped run, one I/O log line each (the file's form), oldest first.
std::vector<std::string> LastAccessLines(const std::vector<sim::IoLogEntry> &Entries);
nlohmann::ordered_json LastAccessesToJson(const std::vector<sim::IoLogEntry> &Entries);

}  // namespace mcufw
