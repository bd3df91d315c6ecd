#include "Harness/Qemu/Host/QemuHarness.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

extern char **environ;

namespace qemurun {

namespace {

std::vector<std::string> ReadLines(const std::filesystem::path &Path) {
  std::vector<std::string> Lines;
  std::ifstream In(Path);
  for (std::string Line; std::getline(In, Line);) {
    Lines.push_back(Line);
  }
  return Lines;
}

std::string ReadText(const std::filesystem::path &Path) {
  std::ifstream In(Path);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

// QEMU splits -drive options at commas; a comma inside a file name is written twice.
std::string DriveFile(const std::filesystem::path &File) {
  std::string Text;
  for (char Character : File.string()) {
    Text += Character;
    if (Character == ',') {
      Text += ',';
    }
  }
  return Text;
}

uint32_t Hex(const std::string &Text) {
  return static_cast<uint32_t>(std::stoul(Text, nullptr, 16));
}

}  // namespace

Bytes ReadBytes(const std::filesystem::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(In), std::istreambuf_iterator<char>());
}

int RunProgram(const std::vector<std::string> &Arguments, int TimeoutSeconds,
               const std::filesystem::path &Output) {
  std::vector<char *> Argv;
  for (const auto &Argument : Arguments) {
    Argv.push_back(const_cast<char *>(Argument.c_str()));
  }
  Argv.push_back(nullptr);
  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Output.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&Actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t Child = 0;
  const int Spawned = posix_spawnp(&Child, Argv[0], &Actions, nullptr, Argv.data(), environ);
  posix_spawn_file_actions_destroy(&Actions);
  if (Spawned != 0) {
    return -1;
  }
  const auto Deadline = std::chrono::steady_clock::now() + std::chrono::seconds(TimeoutSeconds);
  int Status = 0;
  while (waitpid(Child, &Status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > Deadline) {
      kill(Child, SIGKILL);
      waitpid(Child, &Status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
}

std::optional<QemuResult> RunQemu(const std::filesystem::path &Qemu,
                                  const std::filesystem::path &MachineArguments, const Bytes &Flash,
                                  const std::filesystem::path &WorkDir, int TimeoutSeconds) {
  const auto Console = WorkDir / "console.log";
  const auto Trace = WorkDir / "trace.log";
  const auto FlashFile = WorkDir / "flash.bin";
  {
    std::ofstream Out(FlashFile, std::ios::binary | std::ios::trunc);
    Out.write(reinterpret_cast<const char *>(Flash.data()),
              static_cast<std::streamsize>(Flash.size()));
  }
  std::vector<std::string> Arguments = {Qemu.string()};
  std::ifstream Machine(MachineArguments);
  for (std::string Line; std::getline(Machine, Line);) {
    if (!Line.empty() && Line[0] != '#') {
      Arguments.push_back(Line);
    }
  }
  if (Arguments.size() == 1) {
    return std::nullopt;
  }
  const std::vector<std::string> Run = {
      "-drive",    "if=pflash,format=raw,file=" + DriveFile(FlashFile),
      "-debugcon", "file:" + Console.string(),
      "-trace",    "memory_region_ops_*",
      "-trace",    "pci_cfg_*",
      "-trace",    "i2c_*",
      "-d",        "in_asm",
      "-D",        Trace.string()};
  Arguments.insert(Arguments.end(), Run.begin(), Run.end());
  QemuResult Result;
  Result.ExitStatus = RunProgram(Arguments, TimeoutSeconds, WorkDir / "qemu.out");
  if (Result.ExitStatus == 127 || !std::filesystem::exists(Trace)) {
    return std::nullopt;
  }
  Result.Console = ReadText(Console);
  Result.Trace = ReadLines(Trace);
  Result.FlashAfter = ReadBytes(FlashFile);
  return Result;
}

std::vector<std::string> TraceWindow(const std::vector<std::string> &Trace, uint8_t Start,
                                     uint8_t End, bool WithServices) {
  auto PostCode = [](const std::string &Line) -> int {
    static const std::regex Post(
        R"(memory_region_ops_write .* addr 0x80 value 0x([0-9a-f]+) size 1 name 'ioport80')");
    std::smatch Match;
    return std::regex_search(Line, Match, Post) ? static_cast<int>(Hex(Match[1])) : -1;
  };
  std::vector<std::string> Window;
  bool Inside = false;
  bool InService = false;
  for (const auto &Line : Trace) {
    const int Code = Line.find("ioport80") == std::string::npos ? -1 : PostCode(Line);
    if (Code == Start) {
      Inside = true;
    } else if (Code == End) {
      break;
    } else if (Code == 0x30 || Code == 0x31) {
      InService = Code == 0x30 && !WithServices;
    } else if (Inside && !InService) {
      Window.push_back(Line);
    }
  }
  return Window;
}

std::vector<PortAccess> TracePortAccesses(const std::vector<std::string> &Window) {
  std::vector<PortAccess> Accesses;
  for (const auto &Line : Window) {
    // memory_region_ops_read cpu 0 mr 0x... addr 0xef80 value 0x2 size 1 name 'pm-smbus'
    // (sscanf: a poll leaves tens of thousands of these lines).
    char Op[8] = {};
    unsigned long long Address = 0, Read = 0;
    unsigned Size = 0;
    if (std::sscanf(Line.c_str(),
                    "memory_region_ops_%7s cpu %*d mr %*x addr %llx value %llx size %u", Op,
                    &Address, &Read, &Size) != 4 ||
        Address > 0xFFFF) {
      // Addresses above 0xFFFF are memory-mapped regions; every port is below.
      continue;
    }
    const unsigned Width = Size * 8;
    uint32_t Value = static_cast<uint32_t>(Read);
    if (Width < 32) {
      Value &= (1u << Width) - 1;  // QEMU logs an absent function's read as 0xffffffff
    }
    Accesses.push_back(
        {std::string_view(Op) == "read" ? 'r' : 'w', static_cast<uint16_t>(Address), Width, Value});
  }
  return Accesses;
}

std::vector<PortAccess> HostPortAccesses(const std::filesystem::path &IoLog,
                                         const std::string &Module) {
  std::vector<PortAccess> Accesses;
  bool Inside = false;
  for (const auto &Line : ReadLines(IoLog)) {
    const auto Entry = nlohmann::json::parse(Line);
    const std::string Space = Entry.value("space", "");
    if (Space == "pei" && Entry.value("service", "") == "_ModuleEntryPoint" &&
        Entry.value("module", "") == Module) {
      Inside = Entry.value("event", "") == "start";
      continue;
    }
    // Accesses a PEI service makes (the SMBus PPI's driver) are the platform's, as the
    // stand-in's service accesses are left out of the QEMU window.
    if (Inside && Space == "io" && !Entry.contains("service")) {
      Accesses.push_back({Entry.at("op").get<std::string>() == "r" ? 'r' : 'w',
                          static_cast<uint16_t>(Hex(Entry.at("addr").get<std::string>())),
                          Entry.at("width").get<unsigned>(),
                          Hex(Entry.at("value").get<std::string>())});
    }
  }
  return Accesses;
}

std::vector<PortAccess> Select(const std::vector<PortAccess> &Accesses,
                               const std::vector<std::pair<uint16_t, uint16_t>> &Ranges) {
  std::vector<PortAccess> Kept;
  for (const PortAccess &Access : Accesses) {
    bool Wanted = false;
    for (const auto &[First, Last] : Ranges) {
      Wanted = Wanted || (Access.Port >= First && Access.Port <= Last);
    }
    if (!Wanted) {
      continue;
    }
    if (!Kept.empty() && Access.Op == 'r' && Kept.back().Op == 'r' &&
        Kept.back().Port == Access.Port && Kept.back().Width == Access.Width) {
      Kept.back().Repeats++;
      continue;
    }
    Kept.push_back(Access);
  }
  return Kept;
}

std::vector<std::string> I2cTransactions(const std::vector<std::string> &Window) {
  // i2c_event start(addr:0x5d), start_async(...) (a repeated start), nack(...), finish(...);
  // i2c_send send(addr:0x5d) data:0x0f; i2c_recv recv(addr:0x5d) data:0x00
  static const std::regex Event(
      R"(^i2c_(?:event|send|recv) (\w+)\(addr:0x([0-9a-f]+)\)(?: data:0x([0-9a-f]+))?)");
  struct Segment {
    uint32_t Address;
    char Direction;  // 'W' once a byte is sent, 'R' once one is received
    std::string Bytes;
  };
  std::vector<std::string> Transactions;
  std::vector<Segment> Open;
  for (const auto &Line : Window) {
    std::smatch Match;
    if (Line.rfind("i2c_", 0) != 0 || !std::regex_search(Line, Match, Event)) {
      continue;
    }
    const std::string Kind = Match[1];
    if (Kind == "start" || Kind == "start_async") {
      Open.push_back({Hex(Match[2]), '?', ""});
    } else if (Kind == "send" && !Open.empty()) {
      Open.back().Direction = 'W';
      Open.back().Bytes += fmt::format(" {:02X}", Hex(Match[3]));
    } else if (Kind == "recv" && !Open.empty()) {
      Open.back().Direction = 'R';
    } else if (Kind == "finish") {
      std::string Text;
      for (const Segment &Part : Open) {
        Text += fmt::format("{}{}{:02X}{}", Text.empty() ? "" : " ", Part.Direction, Part.Address,
                            Part.Bytes);
      }
      Transactions.push_back(Text);
      Open.clear();
    }
  }
  return Transactions;
}

std::string Describe(const PortAccess &Access) {
  return fmt::format("{} {:04X} /{} = {:X}{}", Access.Op, Access.Port, Access.Width, Access.Value,
                     Access.Repeats > 1 ? fmt::format(" (x{})", Access.Repeats) : "");
}

std::vector<std::string> ComparablePortAccesses(const std::vector<PortAccess> &Accesses,
                                                uint32_t SmbusBase) {
  std::vector<std::string> Lines;
  for (PortAccess Access : Accesses) {
    Access.Repeats = 1;
    const bool SmbusRead =
        Access.Op == 'r' && Access.Port >= SmbusBase && Access.Port < SmbusBase + 64;
    Lines.push_back(SmbusRead ? fmt::format("r {:04X} /{}", Access.Port, Access.Width)
                              : Describe(Access));
  }
  return Lines;
}

std::vector<uint64_t> InstructionAddresses(const std::vector<std::string> &Window) {
  std::vector<uint64_t> Addresses;
  for (const auto &Line : Window) {
    unsigned long long Address = 0;
    char Colon = 0;
    if (Line.rfind("0x", 0) == 0 && std::sscanf(Line.c_str(), "0x%llx%c", &Address, &Colon) == 2 &&
        Colon == ':') {
      Addresses.push_back(Address);
    }
  }
  return Addresses;
}

std::vector<std::string> FlashDeviceAccesses(const std::vector<std::string> &Trace) {
  std::vector<std::string> Lines;
  for (const auto &Line : Trace) {
    if (Line.rfind("memory_region_ops_", 0) == 0 &&
        Line.find("name 'system.flash") != std::string::npos) {
      Lines.push_back(Line);
    }
  }
  return Lines;
}

std::optional<ModuleRun> ModuleOf(const std::string &Console, const std::string &Name) {
  const std::regex Image("PEIM " + Name + R"(, TE image 0x([0-9A-F]{8})\.\.0x([0-9A-F]{8}) )");
  const std::regex Start("module " + Name +
                         R"(: pass \d+, entry 0x([0-9A-F]{8}) in flash, )"
                         R"(POST 0x([0-9A-F]{2}))");
  const std::regex Report("module " + Name +
                          R"(: status (0x[0-9A-F]{8}), stack (\d+) bytes, )"
                          R"(services entered at depth (\d+))");
  std::smatch ImageMatch, StartMatch, ReportMatch;
  if (!std::regex_search(Console, ImageMatch, Image) ||
      !std::regex_search(Console, StartMatch, Start) ||
      !std::regex_search(Console, ReportMatch, Report)) {
    return std::nullopt;
  }
  ModuleRun Run;
  Run.ImageStart = std::stoull(ImageMatch[1], nullptr, 16);
  Run.ImageEnd = std::stoull(ImageMatch[2], nullptr, 16);
  Run.Entry = std::stoull(StartMatch[1], nullptr, 16);
  Run.StartCode = static_cast<uint8_t>(std::stoul(StartMatch[2], nullptr, 16));
  Run.EndCode = static_cast<uint8_t>(Run.StartCode + 0x10);
  Run.Status = ReportMatch[1];
  Run.StackBytes = std::stoul(ReportMatch[2]);
  Run.ServiceDepth = std::stoul(ReportMatch[3]);
  return Run;
}

std::vector<std::string> ModuleTraffic(const QemuResult &Run, const std::string &Module) {
  const auto Found = ModuleOf(Run.Console, Module);
  if (!Found) {
    return {"(not run)"};
  }
  const auto Window = TraceWindow(Run.Trace, Found->StartCode, Found->EndCode, true);
  std::vector<std::string> Seen = I2cTransactions(Window);
  for (const auto &Access : Select(TracePortAccesses(Window), {{0xCF8, 0xCFF}, {0xEF80, 0xEFBF}})) {
    Seen.push_back(Describe(Access));
  }
  return Seen;
}

}  // namespace qemurun
