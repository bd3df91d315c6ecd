// JSON Lines form of the I/O log.
#include "Sim/IoLog.h"

#include <fmt/format.h>

namespace sim {

namespace {

std::string Hex(uint64_t Value, unsigned Digits) {
  return fmt::format("0x{:0{}X}", Value, Digits);
}

// Digits that fit the widest address of a space: 16-bit ports, 7-bit SMBus addresses, and 32 bits
// for memory and MSR indices.
unsigned AddressDigits(const std::string &Space) {
  if (Space == "io") {
    return 4;
  }
  if (Space == "smbus") {
    return 2;
  }
  return 8;
}

// The JSON type decides the member order: nlohmann::json sorts keys, ordered_json keeps the order
// of the assignments below.
template <typename Json>
Json BuildLine(const IoLogEntry &Entry) {
  Json Line;
  Line["seq"] = Entry.Seq;
  Line["t_ns"] = Entry.TimeNs;
  Line["space"] = Entry.Space;
  if (Entry.Space != "pei") {
    Line["op"] = Entry.Op;
    Line["width"] = Entry.Width;
    Line["addr"] = Hex(Entry.Address, AddressDigits(Entry.Space));
    // Four bits a digit: width 32 gives 8 digits. A width of 0, with no data moved, still prints
    // two.
    Line["value"] = Hex(Entry.Value, Entry.Width == 0 ? 2 : Entry.Width / 4);
    Line["dev"] = Entry.Device;
  }
  // Comes last, so a detail named like a field above replaces that field's value.
  for (const auto &[Key, Value] : Entry.Details.items()) {
    Line[Key] = Value;
  }
  return Line;
}

}  // namespace

nlohmann::json IoLogEntryToJson(const IoLogEntry &Entry) {
  return BuildLine<nlohmann::json>(Entry);
}

// Written in field order, so that a line reads seq, time, space, op, ... as documented.
void WriteIoLogLine(std::ostream &Out, const IoLogEntry &Entry) {
  Out << BuildLine<nlohmann::ordered_json>(Entry).dump() << '\n';
}

void WriteIoLog(std::ostream &Out, const std::vector<IoLogEntry> &Log) {
  for (const IoLogEntry &Entry : Log) {
    WriteIoLogLine(Out, Entry);
  }
}

}  // namespace sim
