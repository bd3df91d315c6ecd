// The value forms of a board file (numbers, byte data, texts, named states, the clock's time)
// read and written for the key tables of Sim/BoardKeys.cpp. Every error is a BoardError that
// names the field's path: "pci[2].class: expected a number from 0 to 0xFFFF".
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Sim/Board.h"

namespace sim::boardfile {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

[[noreturn]] void Fail(const std::string &Path, const std::string &What);
std::string Join(const std::string &Path, const std::string &Key);  // "pci[0]" + "device"
std::string Index(const std::string &Path, size_t At);              // "pci" + 2: "pci[2]"
std::string Hex(uint64_t Value, int Digits = 0);                    // "0x00EF", upper case

const Json &Array(const Json &Value, const std::string &Path);
// A JSON object whose keys are data (offsets, MSR indices).
const Json &Map(const Json &Value, const std::string &Path);

// A number from 0 to Max: a JSON integer, or a string in decimal or 0x hex.
uint64_t Number(const Json &Value, const std::string &Path, uint64_t Max);
// A number from Min to Max that may be negative: a JSON integer, or a decimal string with an
// optional sign ("-250", "+500").
int64_t SignedNumber(const Json &Value, const std::string &Path, int64_t Min, int64_t Max);
bool Boolean(const Json &Value, const std::string &Path);
std::string Text(const Json &Value, const std::string &Path);

// Keys that are numbers (register offsets, MSR indices): "0x1B" and "27" are two spellings of
// one key, which JSON alone cannot see.
class SpelledKeys {
 public:
  uint64_t Take(const std::string &Key, const std::string &Path, uint64_t Max);

 private:
  std::map<uint64_t, std::string> Seen_;
};

// Bytes: a hex string ("0A1B..", blanks allowed between bytes), an array of byte values, or
// {"size": N, "set": {"0x10": "0xFF", ...}} (every other byte 0). Size, when given, is the
// exact length a fixed-size field needs.
std::vector<uint8_t> Bytes(const Json &Value, const std::string &Path, std::optional<size_t> Size);
// The dump side: the sparse form while few bytes are set, a hex string otherwise.
OrderedJson BytesToJson(std::span<const uint8_t> Data);

// A state of a device that the file names by a word ("stopped").
template <typename State>
using StateNames = std::span<const std::pair<State, const char *>>;
[[noreturn]] void FailChoice(const std::string &Path, std::span<const char *const> Names);
template <typename State>
State Choice(const Json &Value, const std::string &Path, StateNames<State> Names) {
  if (Value.is_string()) {
    for (const auto &[Known, Name] : Names) {
      if (Value.get<std::string>() == Name) {
        return Known;
      }
    }
  }
  std::vector<const char *> Words;
  for (const auto &Entry : Names) {
    Words.push_back(Entry.second);
  }
  FailChoice(Path, Words);
}
template <typename State>
const char *ChoiceName(State Value, StateNames<State> Names) {
  for (const auto &[Known, Name] : Names) {
    if (Known == Value) {
      return Name;
    }
  }
  return Names[0].second;
}

// "YYYY-MM-DDTHH:MM:SS", year 2000..2099, digits exactly where the pattern has them.
RtcTime ParseRtc(const Json &Value, const std::string &Path);
std::string RtcText(const RtcTime &Time);

std::string PciName(const PciFunction &F);  // "00:1F.3"

}  // namespace sim::boardfile
