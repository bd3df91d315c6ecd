// Runs the QEMU boot of a flash image and reads what QEMU recorded: the stand-in's debug
// console, its exit status, the flash file after the boot, and one log holding the trace of
// I/O accesses, PCI configuration accesses and I2C bus events (-trace 'memory_region_ops_*'
// 'pci_cfg_*' 'i2c_*') and every block of guest code as it is first translated (-d in_asm).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qemurun {

using Bytes = std::vector<uint8_t>;

struct QemuResult {
  int ExitStatus = -1;  // isa-debug-exit: stand-in value * 2 + 1; -1: killed by the time-out
  std::string Console;
  std::vector<std::string> Trace;
  Bytes FlashAfter;  // the pflash file as QEMU left it
};

// Writes Flash to WorkDir/flash.bin and boots it as q35's writable parallel flash on the machine
// that MachineArguments lists (Harness/Qemu/q35-machine.args: one argument per line, '#'
// comments); gives up after TimeoutSeconds. Returns nothing when QEMU cannot be started.
std::optional<QemuResult> RunQemu(const std::filesystem::path &Qemu,
                                  const std::filesystem::path &MachineArguments, const Bytes &Flash,
                                  const std::filesystem::path &WorkDir, int TimeoutSeconds);

Bytes ReadBytes(const std::filesystem::path &Path);

// Runs a program with arguments (no shell), waiting at most TimeoutSeconds. A program name
// without a slash is looked up in PATH now, when the test runs. Returns the exit
// status, or -1 when it could not run or was killed. Its standard output and error go to Output.
int RunProgram(const std::vector<std::string> &Arguments, int TimeoutSeconds,
               const std::filesystem::path &Output);

// One processor access to an I/O port, as QEMU traced it or as the host I/O log has it.
struct PortAccess {
  char Op;  // 'r' or 'w'
  uint16_t Port;
  unsigned Width;  // bits
  uint32_t Value;
  uint32_t Repeats = 1;  // consecutive identical reads folded into one (a poll)
  bool operator==(const PortAccess &) const = default;
};

// The trace between the stand-in's POST codes Start and End (port 0x80), with the stretches
// between the service POST codes 0x30 and 0x31 (the stand-in's own SMBus PPI at work) left out
// unless WithServices is set.
std::vector<std::string> TraceWindow(const std::vector<std::string> &Trace, uint8_t Start,
                                     uint8_t End, bool WithServices = false);

// The port accesses of a trace window (memory_region_ops_read/write).
std::vector<PortAccess> TracePortAccesses(const std::vector<std::string> &Window);

// The port accesses the host I/O log records between the start and the return of Module.
std::vector<PortAccess> HostPortAccesses(const std::filesystem::path &IoLog,
                                         const std::string &Module);

// Keeps accesses to ports in [First, Last] and folds runs of identical reads of one port.
std::vector<PortAccess> Select(const std::vector<PortAccess> &Accesses,
                               const std::vector<std::pair<uint16_t, uint16_t>> &Ranges);

// The I2C transactions of a trace window, one text each, for example "W36 00 00" (a write of
// two bytes to 7-bit address 0x36) or "W5D 0F R5D" (a command byte, then a repeated start and
// a read): what the bus carried, device by device.
std::vector<std::string> I2cTransactions(const std::vector<std::string> &Window);

std::string Describe(const PortAccess &Access);

// Port accesses as the comparisons with QEMU read them: each access once, and the reads of the
// 64-byte SMBus window at SmbusBase by port and width only, since QEMU's status values and
// completion timing are not the simulated controller's.
std::vector<std::string> ComparablePortAccesses(const std::vector<PortAccess> &Accesses,
                                                uint32_t SmbusBase);

// The guest addresses of the instructions QEMU translated in a trace window (-d in_asm lines
// "0xfffc011c:  55  pushl %ebp"), in order.
std::vector<uint64_t> InstructionAddresses(const std::vector<std::string> &Window);

// Trace lines of accesses that went to the flash device's own registers (region names
// "system.flash0", ...): reads in array mode never appear there, so every such line is a write
// or a read in a command mode that a write started.
std::vector<std::string> FlashDeviceAccesses(const std::vector<std::string> &Trace);

// What the console says of one dispatched module: where its TE image lies, its entry, the
// POST codes around its entry call, its status and stack figures.
struct ModuleRun {
  uint64_t Entry = 0;
  uint64_t ImageStart = 0, ImageEnd = 0;  // the TE image in flash
  uint8_t StartCode = 0, EndCode = 0;     // the POST codes around its entry call
  std::string Status;
  unsigned long StackBytes = 0;
  unsigned long ServiceDepth = 0;
};

// None when the console does not show the module found, started and reporting.
std::optional<ModuleRun> ModuleOf(const std::string &Console, const std::string &Name);

// What a module did on the I2C bus and the ports (PCI configuration, the SMBus block), in one
// list in the order of the boot, its SMBus PPI calls included: {"(not run)"} when the console
// does not show it run.
std::vector<std::string> ModuleTraffic(const QemuResult &Run, const std::string &Module);

}  // namespace qemurun
