// mcufw message: texts handed to McuCmosGuardPei's own DebugMessage on the simulated board, one
// after the other, with what each did to the boot-progress area.
#include <algorithm>
#include <array>
#include <iostream>
#include <set>

#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Debug/ProgressRecorder.h"
#include "Sim/Machine.h"
#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Mcufw/CommandOptions.h"
#include "Tools/Mcufw/Commands.h"
#include "Tools/Mcufw/Progress/ModuleFiles.h"
#include "Tools/Mcufw/Progress/ProgressArea.h"
#include "Tools/Mcufw/Run/BoardRun.h"
#include "Tools/Mcufw/Run/RunFindings.h"
#include "Tools/Mcufw/Run/TimeBudget.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

constexpr uint16_t kCmosIndexPort = CMOS_EXT_INDEX_PORT;
constexpr uint16_t kCmosDataPort = CMOS_EXT_DATA_PORT;

struct CmosWrite {
  uint8_t Address;
  uint8_t Value;
};

struct MessageRun {
  std::string Text;
  bool Returned = false;  // the recorder took the text for a module entry
  bool CoreEntry = false;
  bool Cut = false;
  uint64_t CmosAccesses = 0;  // port accesses to the extended bank and the clock
  std::vector<CmosWrite> Writes;
  CmosImage BeforeBytes{}, AfterBytes{};
  ProgressArea Before, After;
  // What the CMOS bytes show, judged from the writes and the bytes before and after rather
  // than from what the recorder was asked to do.
  bool Recorded = false;  // slot 0 holds the digest and stamp written to it
  std::string History;    // the history change a core entry made: "set up", "moved", ...
};

// The last value each address was given by the writes, and whether every address of Addresses
// was written and holds that value afterwards.
bool WrittenAndHeld(const MessageRun &Run, const std::vector<uint8_t> &Addresses) {
  for (uint8_t Address : Addresses) {
    const CmosWrite *Last = nullptr;
    for (const CmosWrite &Write : Run.Writes) {
      Last = Write.Address == Address ? &Write : Last;
    }
    if (Last == nullptr || Run.AfterBytes[Address] != Last->Value) {
      return false;
    }
  }
  return true;
}

std::vector<uint8_t> SlotAddresses(unsigned Slot, bool WithAux) {
  std::vector<uint8_t> Addresses;
  for (unsigned Index = 0; Index < PROGRESS_SLOT_BYTES; Index++) {
    if (WithAux || Index != PROGRESS_SLOT_AUX_INDEX) {
      Addresses.push_back(ProgressSlotAddress(Slot, Index));
    }
  }
  return Addresses;
}

// Slot To after the text holds what slot From held before it, and was written.
bool SlotMoved(const MessageRun &Run, unsigned From, unsigned To) {
  for (unsigned Index = 0; Index < PROGRESS_SLOT_BYTES; Index++) {
    if (Run.AfterBytes[ProgressSlotAddress(To, Index)] !=
        Run.BeforeBytes[ProgressSlotAddress(From, Index)]) {
      return false;
    }
  }
  return WrittenAndHeld(Run, SlotAddresses(To, true));
}

// What the bytes say the recorder did: slot 0 written with the entry (its aux byte is never
// written, only copied), and for a core entry the history moved first as the header said.
void JudgeFromBytes(MessageRun &Run) {
  Run.Recorded = Run.Returned && WrittenAndHeld(Run, SlotAddresses(0, false));
  if (!Run.Returned || !Run.CoreEntry) {
    return;
  }
  const uint8_t Count = Run.BeforeBytes[PROGRESS_HISTORY_COUNT];
  const bool Header = WrittenAndHeld(Run, {PROGRESS_HISTORY_COUNT});
  if (Run.BeforeBytes[PROGRESS_HISTORY_VALID] == 0) {
    const bool SetUp = WrittenAndHeld(Run, {PROGRESS_HISTORY_VALID}) &&
                       Run.AfterBytes[PROGRESS_HISTORY_VALID] != 0 && Header &&
                       Run.AfterBytes[PROGRESS_HISTORY_COUNT] == 0;
    Run.History = SetUp ? "the history set up (valid 0x98 := 0x01, count 0x99 := 0x00), nothing "
                          "moved: there is no earlier boot to keep"
                        : "";
  } else if (Count < PROGRESS_HISTORY_SLOTS) {
    const unsigned Next = Count + 1u;
    Run.History =
        Header && Run.AfterBytes[PROGRESS_HISTORY_COUNT] == Next && SlotMoved(Run, 0, Next)
            ? fmt::format("slot 0 moved into history slot {} (count 0x99 := 0x{:02X})", Next, Next)
            : "";
  } else {
    Run.History = SlotMoved(Run, 2, 1) && SlotMoved(Run, 3, 2) && SlotMoved(Run, 0, 3)
                      ? "the full history rotated: slots 2 and 3 moved into slots 1 and 2, slot 0 "
                        "into slot 3"
                      : "";
  }
  if (Run.History.empty()) {
    Run.History = "the history NOT moved: the CMOS does not hold what the recorder wrote";
  }
}

// Whether the recorder, which sees the first DEBUG_TEXT_MAX_CHARS characters, finds a core
// entry.
bool SeenAsCoreEntry(const std::string &Text) {
  const std::string Seen = Text.substr(0, DEBUG_TEXT_MAX_CHARS);
  return TextHasCoreEntry(Seen.c_str(), static_cast<uint32_t>(Seen.size())) == TRUE;
}

std::string Quoted(const std::string &Text) {
  return cli::QuotedText(Text);
}

std::string WhatItDid(const MessageRun &Run) {
  if (!Run.Returned) {
    return Run.CmosAccesses == 0 ? "dropped (no \".ENTRY(\" in it): no CMOS or clock access"
                                 : "dropped, yet the CMOS or the clock was accessed";
  }
  const std::string Entry =
      Run.Recorded
          ? fmt::format("recorded: a {} entry in slot 0", Run.CoreEntry ? "core" : "module")
          : fmt::format(
                "taken for a {} entry, but NOT recorded: the CMOS does not hold "
                "what the recorder wrote to slot 0",
                Run.CoreEntry ? "core" : "module");
  return Run.CoreEntry ? Entry + "; first " + Run.History : Entry;
}

std::string MessageToText(const MessageRun &Run, size_t Number, size_t Count) {
  std::string Out =
      fmt::format("Message {} of {}: {}\n  {}{}\n", Number, Count, Quoted(Run.Text), WhatItDid(Run),
                  Run.Cut ? " (the recorder saw its first 254 characters)" : "");
  if (Run.Writes.empty()) {
    return Out;
  }
  Out += fmt::format("  CMOS writes ({}, in order):", Run.Writes.size());
  for (size_t Index = 0; Index < Run.Writes.size(); Index++) {
    Out += fmt::format("{}{:02X}={:02X}", Index % 12 == 0 ? "\n    " : " ",
                       Run.Writes[Index].Address, Run.Writes[Index].Value);
  }
  Out += "\n";
  if (Run.Before.HistoryValid != Run.After.HistoryValid ||
      Run.Before.HistoryCount != Run.After.HistoryCount) {
    Out += fmt::format("  history valid 0x{:02X} -> 0x{:02X}, count 0x{:02X} -> 0x{:02X}: {}\n",
                       Run.Before.HistoryValid, Run.After.HistoryValid, Run.Before.HistoryCount,
                       Run.After.HistoryCount, Run.After.HistoryState);
  }
  for (unsigned Slot = 0; Slot < PROGRESS_SLOTS; Slot++) {
    const std::string Before = SlotSummary(Run.Before.Slots[Slot]);
    const std::string After = SlotSummary(Run.After.Slots[Slot]);
    if (Before == After) {
      continue;
    }
    Out += fmt::format("  slot {} before  {}\n         after   {}\n", Slot, Before, After);
  }
  return Out;
}

nlohmann::ordered_json MessageToJson(const MessageRun &Run) {
  nlohmann::ordered_json Json = {
      {"text", Run.Text},
      {"returned", Run.Returned},
      {"recorded", Run.Recorded},
      {"core_entry", Run.Returned && Run.CoreEntry},
      {"history_change",
       Run.History.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(Run.History)},
      {"cut", Run.Cut},
      {"cmos_accesses", Run.CmosAccesses}};
  Json["cmos_writes"] = nlohmann::ordered_json::array();
  for (const CmosWrite &Write : Run.Writes) {
    Json["cmos_writes"].push_back({{"address", fmt::format("0x{:02X}", Write.Address)},
                                   {"value", fmt::format("0x{:02X}", Write.Value)}});
  }
  Json["before"] = ProgressToJson(Run.Before);
  Json["after"] = ProgressToJson(Run.After);
  return Json;
}

// A machine the texts run on, one after the other: each text's CMOS and clock accesses are
// taken from the log as they happen, and the machine keeps no log, so that the memory of a run
// is that of one text however many are given.
class MessageMachine {
 public:
  MessageMachine(const sim::BoardConfig &Board, const CmosImage &Cmos, uint64_t GapSeconds)
      : Machine_(Board), GapSeconds_(GapSeconds) {
    Machine_.GetCmos().LoadImage(Cmos);
    Machine_.SetIoLogEnabled(false);
    Machine_.AddIoLogObserver([this](const sim::IoLogEntry &Entry) { Observe(Entry); });
  }
  sim::Machine &Machine() { return Machine_; }

  MessageRun Run(const std::string &Text) {
    MessageRun Run;
    Run.Text = Text;
    Run.Cut = Text.size() > DEBUG_TEXT_MAX_CHARS;
    Run.CoreEntry = SeenAsCoreEntry(Text);
    // A core entry is the start of a boot: the time between boots passes before it.
    if (Run.CoreEntry && SeenCoreEntry_) {
      Machine_.Advance(GapSeconds_ * kNsPerSecond);
    }
    SeenCoreEntry_ = SeenCoreEntry_ || Run.CoreEntry;
    Run.BeforeBytes = Machine_.GetCmos().Image();
    Current_ = &Run;
    {
      sim::ScopedMachine Use(Machine_);
      // The text is the message as its caller formatted it: "%a" hands it over as it is, so
      // a '%' in it is not taken for a conversion with no argument behind it.
      Run.Returned = DebugMessage(DEBUG_LEVEL_ALL, "%a", Text.c_str()) == TRUE;
    }
    Current_ = nullptr;
    Run.AfterBytes = Machine_.GetCmos().Image();
    JudgeFromBytes(Run);
    return Run;
  }

 private:
  // The extended-bank writes: the index, then the data byte.
  void Observe(const sim::IoLogEntry &Entry) {
    if (Current_ == nullptr || Entry.Space != "io" ||
        (Entry.Device != "cmos" && Entry.Device != "rtc")) {
      return;
    }
    Current_->CmosAccesses++;
    if (Entry.Op == "w" && Entry.Address == kCmosIndexPort) {
      Index_ = static_cast<uint8_t>(Entry.Value | 0x80);  // the bank ignores index bit 7
    } else if (Entry.Op == "w" && Entry.Address == kCmosDataPort) {
      Current_->Writes.push_back({Index_, static_cast<uint8_t>(Entry.Value)});
    }
  }

  sim::Machine Machine_;
  uint64_t GapSeconds_;
  bool SeenCoreEntry_ = false;
  MessageRun *Current_ = nullptr;
  uint8_t Index_ = 0;
};

// JSON as dump(2) writes it at Depth levels of nesting: what a whole document would hold there.
std::string Nested(const nlohmann::ordered_json &Json, unsigned Depth) {
  std::string Text = Json.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  const std::string Indent(2 * Depth, ' ');
  for (size_t At = 0; (At = Text.find('\n', At)) != std::string::npos; At += 1 + Indent.size()) {
    Text.insert(At + 1, Indent);
  }
  return Text;
}

}  // namespace

int RunMessage(const MessageOptions &Options) {
  // Each core entry but the first is a boot after a gap; a text itself takes well under a
  // second of virtual time.
  const uint64_t CoreEntries = static_cast<uint64_t>(
      std::count_if(Options.Texts.begin(), Options.Texts.end(), SeenAsCoreEntry));
  CheckClockRange(std::max<uint64_t>(CoreEntries, 1), Options.Texts.size() * kNsPerSecond,
                  Options.GapSeconds, "--gap");
  FileArguments Files;
  if (!Options.BoardFile.empty()) {
    Files.Input("--board", Options.BoardFile);
  }
  if (!Options.CmosFile.empty()) {
    Files.Update("--cmos", Options.CmosFile);
  }
  for (const std::string &File : Options.ModuleFiles) {
    Files.Input("--modules", File);
  }
  Files.Check();
  // The module inputs are read now for their faults, before anything runs or is written.
  ForEachKnownModule(Options.ModuleFiles, Options.Guids, [](const KnownModule &) {});

  const sim::BoardConfig Board = LoadBoardOrDefault(Options.BoardFile);
  sim::Machine Loaded(Board);
  CmosFile Cmos(Options.CmosFile, Loaded);
  const CmosImage Start = Loaded.GetCmos().Image();

  // The texts run twice on the same board from the same CMOS, which gives the same bytes: first
  // for the digests the slots hold at any point, so that only the modules those name are kept,
  // then for the report, each text printed as it is done.
  std::set<ProgressDigest> Digests = SlotDigests(Start);
  {
    MessageMachine First(Board, Start, Options.GapSeconds);
    for (const std::string &Text : Options.Texts) {
      Digests.merge(SlotDigests(First.Run(Text).AfterBytes));
    }
  }
  const ModuleDigests Names =
      KnownModules(Options.ModuleFiles, WithOwnModules(Options.Guids), std::move(Digests));

  MessageMachine Second(Board, Start, Options.GapSeconds);
  sim::Machine &Machine = Second.Machine();
  // Faults and unclaimed accesses counted and grouped as a boot report's are.
  RunFindings Findings;
  Machine.AddIoLogObserver(
      [&](const sim::IoLogEntry &Entry) { Findings.Observe(Machine, Entry, ""); });
  Machine.AddFaultObserver([&](const std::string &Text) { Findings.ObserveFault(Text, ""); });
  if (Options.Json) {
    std::cout << "{\n  \"board\": " << Nested(Board.Name, 1) << ",\n  \"messages\": [";
  }
  for (size_t Index = 0; Index < Options.Texts.size(); Index++) {
    MessageRun Run = Second.Run(Options.Texts[Index]);
    Run.Before = DecodeProgress(Run.BeforeBytes, Names);
    Run.After = DecodeProgress(Run.AfterBytes, Names);
    if (Options.Json) {
      std::cout << (Index == 0 ? "\n    " : ",\n    ") << Nested(MessageToJson(Run), 2);
    } else {
      std::cout << MessageToText(Run, Index + 1, Options.Texts.size()) << "\n";
    }
  }

  Cmos.Save(Machine);
  std::vector<std::string> WriteErrors;
  CommitOutputs(std::array{Cmos.File()}, WriteErrors);

  const ProgressArea Final = DecodeProgress(Machine.GetCmos().Image(), Names);
  const bool Clean = Machine.FaultCount() == 0 && Machine.Count().UnclaimedAccesses == 0;
  if (Options.Json) {
    std::cout << (Options.Texts.empty() ? "]" : "\n  ]")
              << ",\n  \"history\": " << Nested(ProgressToJson(Final), 1)
              << ",\n  \"faults\": " << Nested(FaultGroupsToJson(Findings), 1)
              << ",\n  \"unclaimed\": " << Nested(UnclaimedToJson(Findings), 1) << "\n}\n";
  } else {
    std::cout << fmt::format("Boot progress after the last message (board {})\n",
                             cli::QuotedText(Machine.Board().Name))
              << ProgressToText(Final)
              << FindingsFaultsToText(Findings, Machine.FaultCount(),
                                      Machine.Count().UnclaimedAccesses);
  }
  return ReportWriteErrors(WriteErrors) && Clean ? kExitClean : kExitFailure;
}

void AddMessageCommand(cli::CommandLine &Tool, CLI::App &Parent) {
  auto Options = std::make_shared<MessageOptions>();
  CLI::App *Command = Tool.AddCommand(
      Parent, "message", "hand texts to McuCmosGuardPei's DebugMessage on a board, in order",
      [Options] { return RunMessage(*Options); });
  Command->add_option("TEXT", Options->Texts, "the messages, as their caller formatted them")
      ->required();
  AddBoardOption(*Command, Options->BoardFile);
  AddCmosFileOption(*Command, Options->CmosFile, "afterwards");
  AddModuleNameOptions(*Command, Options->ModuleFiles, Options->Guids);
  AddGapOption(*Command, Options->GapSeconds,
               "before each core entry but the first, the time between two boots");
  Command->add_flag("--json", Options->Json, "print what each message did as JSON");
}

}  // namespace mcufw
