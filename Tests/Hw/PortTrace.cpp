#include "Tests/Hw/PortTrace.h"
#include "Sim/IoLog.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace hwtest {

std::vector<std::string> PortAccesses(const sim::Machine &Machine) {
  std::vector<std::string> Texts;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space != "io") {
      continue;
    }
    if (Entry.Op == "w") {
      // The value is padded to the access width, four bits per digit: a width of 8 gives two
      // digits, 32 gives eight.
      Texts.push_back(fmt::format("w{} {:04X}={:0{}X}", Entry.Width, Entry.Address, Entry.Value,
                                  Entry.Width / 4));
    } else {
      Texts.push_back(fmt::format("r{} {:04X}", Entry.Width, Entry.Address));
    }
  }
  return Texts;
}

std::vector<std::string> FoldPolls(const std::vector<std::string> &Accesses, bool Counts) {
  std::vector<std::string> Folded;
  for (size_t Index = 0; Index < Accesses.size();) {
    size_t End = Index + 1;
    // Only reads fold; repeated writes stay separate, so a doubled write still shows. Each text
    // must be non-empty, as its first character is read here.
    if (Accesses[Index][0] == 'r') {
      while (End < Accesses.size() && Accesses[End] == Accesses[Index]) {
        End++;
      }
      size_t Run = End - Index;
      // Without Counts even a single read gets the star, so one poll and many compare equal.
      Folded.push_back(!Counts   ? Accesses[Index] + "*"
                       : Run > 1 ? fmt::format("{} x{}", Accesses[Index], Run)
                                 : Accesses[Index]);
    } else {
      Folded.push_back(Accesses[Index]);
    }
    Index = End;
  }
  return Folded;
}

size_t CountOf(const std::vector<std::string> &Accesses, const std::string &Text) {
  return static_cast<size_t>(std::count(Accesses.begin(), Accesses.end(), Text));
}

uint32_t ConfigAddress(uint8_t Device, uint8_t Function, uint8_t Register) {
  // Clearing the low two bits selects a whole dword: device 31, function 3, register 0x0A gives
  // 0x8000FB08, and the word at offset 2 is then read through port 0CFE.
  return 0x80000000u | (uint32_t{Device} << 11) | (uint32_t{Function} << 8) | (Register & 0xFCu);
}

void AppendDiscovery(std::vector<std::string> &Expected, const std::vector<PciFunctionId> &Probes,
                     bool Found) {
  for (const PciFunctionId &Probe : Probes) {
    Expected.push_back(
        fmt::format("w32 0CF8={:08X}", ConfigAddress(Probe.Device, Probe.Function, 0x0A)));
    Expected.push_back("r16 0CFE*");
  }
  // Probes must not be empty when Found is set, since its last entry is the controller.
  if (Found) {
    const PciFunctionId &Last = Probes.back();
    Expected.push_back(
        fmt::format("w32 0CF8={:08X}", ConfigAddress(Last.Device, Last.Function, 0x20)));
    Expected.push_back("r16 0CFC*");
  }
}

void AppendDefaultDiscovery(std::vector<std::string> &Expected) {
  // Adds ten texts, two for each of the four probes and two for the base read.
  AppendDiscovery(Expected, {{31, 0}, {31, 1}, {31, 2}, {31, 3}}, true);
}

void AppendTransaction(std::vector<std::string> &Expected, const Transaction &T) {
  auto Reg = [&](uint8_t Offset) { return fmt::format("{:04X}", T.Base + Offset); };
  auto Write = [&](uint8_t Offset, uint8_t Value) {
    Expected.push_back(fmt::format("w8 {}={:02X}", Reg(Offset), Value));
  };
  auto Read = [&](uint8_t Offset) { Expected.push_back(fmt::format("r8 {}*", Reg(Offset))); };

  Read(0x00);  // claim
  Write(0x00, 0xBE);
  Write(0x03, T.Command);
  Write(0x04, T.SlaveAddress);
  if (T.Read) {
    Write(0x04, T.SlaveAddress | 1);
  } else {
    Write(0x05, static_cast<uint8_t>(T.Value));
    Write(0x06, static_cast<uint8_t>(T.Value >> 8));
  }
  Write(0x02, T.Protocol);
  Write(0x02, T.Protocol | 0x40);
  Read(0x00);  // completion and settle polls, folded into one run
  if (T.Read) {
    Read(0x05);
    if (T.Protocol == 0x0C) {
      Read(0x06);
    }
    // The data reads in between keep this status read from folding into the earlier run.
    Read(0x00);
  }
  Write(0x00, 0xBE);
  Read(0x02);
  Write(0x02, T.Protocol);  // interrupt enable cleared; start reads back 0
  Write(0x00, 0x40);
  Expected.push_back("r32 1808*");
}

void AppendProbeTrace(std::vector<std::string> &Expected, uint16_t Word) {
  Expected.push_back("RTBL: Pci Read And Data : ");
  // The 16-bit word is padded to eight digits: 0x0C05 appears as 00000C05.
  Expected.push_back(fmt::format("Data = {:08X}, GetValue = 00000000", Word));
  Expected.push_back("\r\n");
}

std::vector<std::string> SmbusTransfers(const sim::Machine &Machine) {
  std::vector<std::string> Texts;
  for (const sim::IoLogEntry &Entry : Machine.IoLog()) {
    if (Entry.Space == "smbus") {
      std::string Text = fmt::format("{} {:02X}", Entry.Op, Entry.Address);
      const auto Command = Entry.Details.find("command");
      // An entry without a string command yields only direction and address.
      if (Command != Entry.Details.end() && Command->is_string()) {
        Text += fmt::format(" {}", Command->get_ref<const std::string &>());
      }
      Texts.push_back(Text);
    }
  }
  return Texts;
}

}  // namespace hwtest
