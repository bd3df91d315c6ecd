// What each module did with the SMBus controller, watched entry by entry as the run goes: the
// PCI function its scan found and the I/O base it read there, the bus transactions its own port
// writes started and those the SMBus PPI's Execute started for it, the MCU register writes
// tried and acknowledged, and the status polls that ran to their bound. A board that differs
// from what the modules assume (a controller elsewhere, a base the fixed-base write misses)
// passes many verdicts while a module's part of the work went nowhere; these are the facts the
// report's warnings are made of. Memory is bounded: counts, not lists.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostPei/Boot.h"
#include "Sim/Machine.h"

namespace mcufw {

struct PciLocation {
  uint8_t Bus = 0;
  uint8_t Device = 0;
  uint8_t Function = 0;
  auto operator<=>(const PciLocation &) const = default;
};
std::string PciLocationText(const PciLocation &Location);  // "00:1F.3"

// A status poll that ended because it had read as often as it may, not on the event it waits
// for: its name in the module's definition, the port it read and how often that happened.
struct WaitAtBound {
  std::string Name;  // "completion wait", "settle wait", "status poll of the direct write"
  uint16_t Port = 0;
  uint32_t Limit = 0;  // reads of one wait
  uint64_t Count = 0;  // waits that ended so
};

// The accesses of one agent: a module itself, or the PEI service acting for it.
struct AgentActivity {
  uint64_t PortAccesses = 0;
  uint64_t ControllerAccesses = 0;  // of those, to ports the SMBus controller decoded
  uint16_t FirstControllerPort = 0;
  uint64_t ClassProbes = 0;                  // PCI class words read
  uint32_t FunctionsProbed = 0;              // distinct functions among them
  std::vector<bool> Probed;                  // by bus, device and function, once one is read
  std::optional<PciLocation> SmbusFound;     // where the class word 0x0C05 was read
  std::optional<PciLocation> BaseReadAt;     // where configuration register 0x20 was read
  uint16_t BaseRead = 0;                     // the word read there
  uint64_t Transactions = 0;                 // bus transactions its port writes started
  std::map<std::string, uint64_t> Outcomes;  // of those, by outcome ("ok", "no_ack", ...)
  std::vector<WaitAtBound> WaitsAtBound;
};

struct ModuleActivity {
  std::string Module;
  AgentActivity Own;
  AgentActivity Service;  // the SMBus PPI's Execute, acting for the module
};

// MCU register writes as the bus carried them: every write transaction to the MCU's address
// that reached the register's byte, and those the MCU acknowledged.
struct McuWriteTries {
  uint64_t Tried = 0;
  uint64_t Acknowledged = 0;
};

class ModuleActivityLog {
 public:
  // Every log entry of the run, in order, with the module running then ("" between modules).
  void Observe(const sim::Machine &Machine, const sim::IoLogEntry &Entry,
               const std::string &Module);

  // In the order the modules first ran.
  const std::vector<ModuleActivity> &Modules() const { return Modules_; }
  McuWriteTries McuWrites(uint8_t Register) const { return McuWrites_[Register]; }

 private:
  // A run of reads of one port by one agent, walked through the module's waits in order.
  struct PollRun {
    size_t Module = 0;
    bool Service = false;
    uint16_t Port = 0;
    size_t Wait = 0;     // index into the module's waits
    uint32_t Reads = 0;  // reads of the current wait
  };
  void ObservePoll(size_t Module, bool Service, const sim::IoLogEntry &Entry);
  AgentActivity &Agent(size_t Module, bool Service);
  size_t ModuleIndex(const std::string &Name);

  std::vector<ModuleActivity> Modules_;
  std::array<McuWriteTries, 256> McuWrites_{};
  std::optional<PollRun> Poll_;
};

// One line per module started, for the warnings at the head of the boot report: the
// controller it used and its transactions, then each thing that went half right. Failures are
// the parts that fail the boot (docs/mcufw.md, "Warnings"), each a reason.
struct ModuleWarning {
  std::string Module;
  std::string Text;
  std::vector<std::string> Failures;
};
std::vector<ModuleWarning> ModuleWarnings(const std::vector<hostpei::ModuleRun> &Runs,
                                          const ModuleActivityLog &Log,
                                          const sim::Machine &Machine);

nlohmann::ordered_json ModuleWarningsToJson(const std::vector<ModuleWarning> &Warnings);
std::string ModuleWarningsToText(const std::vector<ModuleWarning> &Warnings);

}  // namespace mcufw
