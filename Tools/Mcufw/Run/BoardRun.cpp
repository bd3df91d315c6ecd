/*
 * Captures the state of a simulated board and condenses a finished run into one record that
 * reports can be made from. The caller takes a BoardState before the run; afterwards
 * RecordBoardRun takes a second one and copies in what the log and the machine counted. The
 * formatting functions work from such states and from single log entries, so they need no machine.
 */
#include "Tools/Mcufw/Run/BoardRun.h"
#include "Sim/IoLog.h"

#include <algorithm>
#include <iterator>

#include <fmt/format.h>

#include "Tools/Mcufw/Boot/BootVerdict.h"

namespace mcufw {
namespace {

std::string Hex8(unsigned Value) {
  return fmt::format("0x{:02X}", Value);
}

// Starts from the fixed list and adds the registers that differ, so a listed register that changed
// is in twice until the duplicates are removed.
std::vector<unsigned> McuRegistersShown(const BoardState &Before, const BoardState &After) {
  std::vector<unsigned> Shown(std::begin(kMcuModuleRegisters), std::end(kMcuModuleRegisters));
  for (unsigned Register = 0; Register < 256; Register++) {
    if (Before.Mcu[Register] != After.Mcu[Register]) {
      Shown.push_back(Register);
    }
  }
  std::sort(Shown.begin(), Shown.end());
  // std::unique drops adjacent duplicates only, which is why the sort has to come first.
  Shown.erase(std::unique(Shown.begin(), Shown.end()), Shown.end());
  return Shown;
}

// A logged detail as report text: "-" when the entry lacks it.
std::string DetailText(const sim::IoLogEntry &Entry, const char *Key) {
  nlohmann::json Value = Entry.Details.value(Key, nlohmann::json());
  return Value.is_null() ? "-" : Value.is_string() ? Value.get<std::string>() : Value.dump();
}

// Four bits make a hex digit, with at least two digits: a width of 8 gives 0x05, a width of 16
// gives 0x0005.
std::string DataText(const sim::IoLogEntry &Entry) {
  return fmt::format("0x{:0{}X}", Entry.Value, std::max(2u, Entry.Width / 4));
}

}  // namespace

nlohmann::ordered_json SmbusTransactionToJson(const sim::IoLogEntry &Entry) {
  // Details the entry lacks become JSON null, where the text form shows "-".
  return {{"address", Hex8(static_cast<unsigned>(Entry.Address))},
          {"op", Entry.Op},
          {"command", Entry.Details.value("command", nlohmann::json())},
          {"protocol", Entry.Details.value("protocol", nlohmann::json())},
          {"data", DataText(Entry)},
          {"outcome", Entry.Details.value("outcome", nlohmann::json())}};
}

std::string SmbusTransactionToText(const sim::IoLogEntry &Entry) {
  return fmt::format("0x{:02X} {:<5} cmd {:<4} {:<9} data {}  {}", Entry.Address,
                     Entry.Op == "r" ? "read" : "write", DetailText(Entry, "command"),
                     DetailText(Entry, "protocol"), DataText(Entry), DetailText(Entry, "outcome"));
}

nlohmann::ordered_json McuChangesToJson(const BoardState &Before, const BoardState &After) {
  nlohmann::ordered_json Json = nlohmann::ordered_json::object();
  for (unsigned Register : McuRegistersShown(Before, After)) {
    // An ordered_json keeps insertion order, so the registers appear in ascending order.
    Json[Hex8(Register)] = {{"before", Hex8(Before.Mcu[Register])},
                            {"after", Hex8(After.Mcu[Register])}};
  }
  return Json;
}

std::string McuChangesToText(const BoardState &Before, const BoardState &After) {
  std::string Out = "\nMCU registers (before -> after)\n";
  for (unsigned Register : McuRegistersShown(Before, After)) {
    Out += fmt::format("  0x{:02X}: 0x{:02X} -> 0x{:02X}{}\n", Register, Before.Mcu[Register],
                       After.Mcu[Register],
                       Before.Mcu[Register] == After.Mcu[Register] ? "  (unchanged)" : "");
  }
  return Out;
}

BoardState CaptureState(const sim::Machine &Machine) {
  BoardState State;
  State.Mcu = Machine.GetMcu().Registers();
  // The counter is wider than a byte because a uint8_t would wrap from 255 to 0 and never end the
  // loop.
  for (unsigned Address = 0; Address < 256; Address++) {
    State.Cmos[Address] = Machine.GetCmos().Get(static_cast<uint8_t>(Address));
  }
  return State;
}

// Call it before Log is attached to another machine, since Attach clears the lists and counts read
// here. The record holds copies and stays valid after that.
BoardRun RecordBoardRun(const sim::Machine &Machine, const BoardState &Before, const RunLog &Log) {
  BoardRun Run;
  Run.Board = Machine.Board().Name;
  Run.Before = Before;
  Run.After = CaptureState(Machine);
  Run.SmbusTransactions = Log.Smbus();
  Run.SmbusModules = Log.SmbusModules();
  Run.SmbusCount = Log.SmbusCount();
  Run.Counts = Machine.Count();
  Run.TimeNs = Machine.NowNs();
  Run.FaultCount = Machine.FaultCount();
  Run.Findings = Log.Findings();
  return Run;
}

}  // namespace mcufw
