// The I/O log: one entry per processor access, SMBus transaction and PEI service call, in
// order, written as JSON Lines.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace sim {

struct IoLogEntry {
  uint64_t Seq = 0;      // 1, 2, 3, ... in order of the accesses
  uint64_t TimeNs = 0;   // virtual time when the access happened
  std::string Space;     // "io", "mem", "msr", "smbus" or "pei"
  std::string Op;        // "r" or "w" (io, mem, msr, smbus); empty for pei
  unsigned Width = 0;    // 8, 16, 32, 64 (smbus: bits of data moved)
  uint64_t Address = 0;  // port, memory address, MSR index, or 7-bit SMBus address
  uint64_t Value = 0;    // data read or written
  std::string Device;    // the device that answered; "none" for an unclaimed access
  // smbus: command, protocol, ack, outcome; pei: service and its own details.
  nlohmann::json Details = nlohmann::json::object();
};

// One JSON object: {"seq":1,"t_ns":1000,"space":"io","op":"w","width":32,"addr":"0x0CF8",
// "value":"0x8000FB08","dev":"pci"}, hex values as strings, then the details' members.
nlohmann::json IoLogEntryToJson(const IoLogEntry &Entry);
void WriteIoLog(std::ostream &Out, const std::vector<IoLogEntry> &Log);
// One line of the log file: the entry as above, fields in their documented order.
void WriteIoLogLine(std::ostream &Out, const IoLogEntry &Entry);

}  // namespace sim
