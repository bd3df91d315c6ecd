#include "Tools/Mcufw/Progress/ProgressArea.h"

#include <algorithm>
#include <set>
#include <utility>

#include <fmt/format.h>

#include "Tools/Cli/EscapeText.h"

namespace mcufw {
namespace {

std::string HexBytes(const uint8_t *Bytes, size_t Count) {
  std::string Text;
  for (size_t Index = 0; Index < Count; Index++) {
    Text += fmt::format("{}{:02X}", Index == 0 ? "" : " ", Bytes[Index]);
  }
  return Text;
}

// Slot n of the history as the recorder fills it: slot 1 first, so with c slots filled slot 1
// is the oldest and slot c the newest.
std::string HistoryRole(unsigned Index, unsigned Filled) {
  if (Filled == 1) {
    return "history, only";
  }
  if (Index == 1) {
    return "history, oldest";
  }
  return Index == Filled ? "history, newest" : "history";
}

void UnpackStamp(ProgressSlot &Slot) {
  const uint8_t *Stamp = Slot.Stamp.data();
  Slot.Month = ProgressStampField(PROGRESS_STAMP_MONTH, Stamp);
  Slot.Day = ProgressStampField(PROGRESS_STAMP_DAY, Stamp);
  Slot.Hour = ProgressStampField(PROGRESS_STAMP_HOUR_HIGH, Stamp) |
              ProgressStampField(PROGRESS_STAMP_HOUR_LOW, Stamp);
  Slot.Minute = ProgressStampField(PROGRESS_STAMP_MINUTE, Stamp);
  const bool AllZero =
      std::all_of(Slot.Digest.begin(), Slot.Digest.end(), [](uint8_t B) { return B == 0; }) &&
      std::all_of(Slot.Stamp.begin(), Slot.Stamp.end(), [](uint8_t B) { return B == 0; });
  if (AllZero) {
    Slot.Empty = true;
    return;
  }
  // The clock gives months 1..12, days 1..31, hours 0..23 and minutes 0..59; a stamp outside
  // that was not packed from a working clock (or the bytes are not a stamp at all).
  if (Slot.Month == 0 || Slot.Month > 12) {
    Slot.Problems.push_back(fmt::format("month {}", Slot.Month));
  }
  if (Slot.Day == 0) {
    Slot.Problems.push_back("day 0");
  }
  if (Slot.Hour > 23) {
    Slot.Problems.push_back(fmt::format("hour {}", Slot.Hour));
  }
  if (Slot.Minute > 59) {
    Slot.Problems.push_back(fmt::format("minute {}", Slot.Minute));
  }
}

std::string ModuleText(const std::vector<KnownModule> &Modules) {
  std::string Text;
  for (const KnownModule &Module : Modules) {
    Text += fmt::format("{}{} ({})", Text.empty() ? "" : " or ", cli::EscapeText(Module.Name),
                        Module.Guid);
  }
  return Text;
}

std::string StampText(const ProgressSlot &Slot) {
  if (Slot.Empty) {
    return "empty";
  }
  if (!Slot.Problems.empty()) {
    std::string Text = "NOT A RECORD:";
    for (const std::string &Problem : Slot.Problems) {
      Text += (Text.back() == ':' ? " " : ", ") + Problem;
    }
    return Text;
  }
  return fmt::format("{:02}-{:02} {:02}:{:02}", Slot.Month, Slot.Day, Slot.Hour, Slot.Minute);
}

}  // namespace

ProgressDigest DigestOfGuid(const std::string &Guid) {
  const std::string Text = "[" + Guid + "]";
  ProgressDigest Digest{};
  ProgressGuidDigest(Text.c_str(), static_cast<uint32_t>(Text.size()), Digest.data());
  return Digest;
}

void ModuleDigests::Add(const KnownModule &Module) {
  // Looked up in sets, so many modules of one name or digest cost no more than many of
  // different ones.
  const ProgressDigest Digest = DigestOfGuid(Module.Guid);
  if (Wanted_.contains(Digest) && Seen_.emplace(Module.Name, Module.Guid).second) {
    ByDigest_[Digest].push_back(Module);
  }
}

const std::vector<KnownModule> &ModuleDigests::Find(const ProgressDigest &Digest) const {
  static const std::vector<KnownModule> kNone;
  auto Found = ByDigest_.find(Digest);
  return Found == ByDigest_.end() ? kNone : Found->second;
}

std::set<ProgressDigest> SlotDigests(const CmosImage &Cmos) {
  std::set<ProgressDigest> Digests;
  for (unsigned Index = 0; Index < PROGRESS_SLOTS; Index++) {
    ProgressDigest Digest{};
    for (unsigned Byte = 0; Byte < PROGRESS_DIGEST_BYTES; Byte++) {
      Digest[Byte] = Cmos[ProgressSlotAddress(Index, Byte)];
    }
    Digests.insert(Digest);
  }
  return Digests;
}

ProgressArea DecodeProgress(const CmosImage &Cmos, const ModuleDigests &Names) {
  ProgressArea Area;
  Area.HistoryValid = Cmos[PROGRESS_HISTORY_VALID];
  Area.HistoryCount = Cmos[PROGRESS_HISTORY_COUNT];
  // An out-of-range count counts as full, as the recorder treats it.
  const unsigned Filled =
      Area.HistoryValid == 0 ? 0 : std::min<unsigned>(Area.HistoryCount, PROGRESS_HISTORY_SLOTS);
  if (Area.HistoryValid == 0) {
    Area.HistoryState = "not set up (the next core entry sets it up and copies nothing)";
  } else if (Area.HistoryCount < PROGRESS_HISTORY_SLOTS) {
    Area.HistoryState = fmt::format("{} of {} slots filled", Filled, PROGRESS_HISTORY_SLOTS);
  } else if (Area.HistoryCount == PROGRESS_HISTORY_SLOTS) {
    Area.HistoryState = "full (the next core entry rotates it)";
  } else {
    Area.HistoryState = "full (count out of range, taken as full: the next core entry rotates it)";
  }

  for (unsigned Index = 0; Index < Area.Slots.size(); Index++) {
    ProgressSlot &Slot = Area.Slots[Index];
    Slot.Index = Index;
    for (unsigned Byte = 0; Byte < PROGRESS_SLOT_BYTES; Byte++) {
      const uint8_t Value = Cmos[ProgressSlotAddress(Index, Byte)];
      if (Byte < PROGRESS_SLOT_AUX_INDEX) {
        Slot.Digest[Byte] = Value;
      } else if (Byte == PROGRESS_SLOT_AUX_INDEX) {
        Slot.Aux = Value;
      } else {
        Slot.Stamp[Byte - PROGRESS_SLOT_AUX_INDEX - 1] = Value;
      }
    }
    UnpackStamp(Slot);
    Slot.InHistory = Index == 0 || Index <= Filled;
    Slot.Role = Index == 0       ? "latest module entry"
                : Slot.InHistory ? HistoryRole(Index, Filled)
                                 : "not in the history";
    // A slot never written holds the all-zero digest that a GUID of zeros, or a text without
    // a GUID in brackets, would give: an empty slot names no module.
    if (!Slot.Empty) {
      Slot.Modules = Names.Find(Slot.Digest);
    }
  }
  for (uint32_t Index = 0; Index < PROGRESS_CLEAR_COUNT; Index++) {
    const uint8_t Address = EntryClearAddress(Index);
    if (Cmos[Address] != 0) {
      Area.EntryBytesSet.emplace_back(Address, Cmos[Address]);
    }
  }
  return Area;
}

std::string SlotSummary(const ProgressSlot &Slot) {
  const bool Record = !Slot.Empty && Slot.Problems.empty();
  std::string Module = !Slot.Modules.empty() ? ModuleText(Slot.Modules)
                       : Record              ? "unknown module"
                                             : "";
  std::string Text = fmt::format(
      "{}  {:02X}   {}  {:<11}  {}", HexBytes(Slot.Digest.data(), Slot.Digest.size()), Slot.Aux,
      HexBytes(Slot.Stamp.data(), Slot.Stamp.size()), StampText(Slot), Module);
  Text.erase(Text.find_last_not_of(' ') + 1);
  return Text;
}

std::string ProgressToText(const ProgressArea &Area, const std::string &Indent) {
  std::string Out = fmt::format("{}history valid 0x{:02X}, count 0x{:02X}: {}\n", Indent,
                                Area.HistoryValid, Area.HistoryCount, Area.HistoryState);
  Out += fmt::format("{}slot  {:<20}  digest          aux  stamp     time         module\n", Indent,
                     "role");
  for (const ProgressSlot &Slot : Area.Slots) {
    Out += fmt::format("{}{:<4}  {:<20}  {}\n", Indent, Slot.Index, Slot.Role, SlotSummary(Slot));
  }
  if (!Area.EntryBytesSet.empty()) {
    Out += Indent + "entry clear bytes not 0 (no entry recorded since they were written):";
    for (const auto &[Address, Value] : Area.EntryBytesSet) {
      Out += fmt::format(" 0x{:02X}=0x{:02X}", Address, Value);
    }
    Out += "\n";
  }
  return Out;
}

nlohmann::ordered_json ProgressToJson(const ProgressArea &Area) {
  nlohmann::ordered_json Json = {{"history_valid", fmt::format("0x{:02X}", Area.HistoryValid)},
                                 {"history_count", fmt::format("0x{:02X}", Area.HistoryCount)},
                                 {"history_state", Area.HistoryState}};
  Json["slots"] = nlohmann::ordered_json::array();
  for (const ProgressSlot &Slot : Area.Slots) {
    nlohmann::ordered_json S = {{"slot", Slot.Index},
                                {"role", Slot.Role},
                                {"in_history", Slot.InHistory},
                                {"digest", HexBytes(Slot.Digest.data(), Slot.Digest.size())},
                                {"aux", fmt::format("0x{:02X}", Slot.Aux)},
                                {"stamp", HexBytes(Slot.Stamp.data(), Slot.Stamp.size())},
                                {"month", Slot.Month},
                                {"day", Slot.Day},
                                {"hour", Slot.Hour},
                                {"minute", Slot.Minute},
                                {"empty", Slot.Empty},
                                {"record", !Slot.Empty && Slot.Problems.empty()},
                                {"problems", Slot.Problems},
                                {"modules", nlohmann::ordered_json::array()}};
    for (const KnownModule &Module : Slot.Modules) {
      S["modules"].push_back({{"name", Module.Name}, {"guid", Module.Guid}});
    }
    Json["slots"].push_back(std::move(S));
  }
  Json["entry_clear_bytes_set"] = nlohmann::ordered_json::object();
  for (const auto &[Address, Value] : Area.EntryBytesSet) {
    Json["entry_clear_bytes_set"][fmt::format("0x{:02X}", Address)] =
        fmt::format("0x{:02X}", Value);
  }
  return Json;
}

}  // namespace mcufw
