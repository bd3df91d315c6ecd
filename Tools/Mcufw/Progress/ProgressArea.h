// The boot-progress area of a CMOS image decoded: the history header, the four slots with their
// digests, stamps and aux bytes, and which known module each digest names. The layout and the
// digest are the recorder's own (McuCmosGuardPei/Debug/ProgressRecorder.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "McuCmosGuardPei/Debug/ProgressRecorder.h"

namespace mcufw {

using CmosImage = std::array<uint8_t, 256>;  // CMOS address order, standard bank first
using ProgressDigest = std::array<uint8_t, PROGRESS_DIGEST_BYTES>;

// A module the digests can be matched against.
struct KnownModule {
  std::string Name;
  std::string Guid;  // registry form, upper case
  bool operator==(const KnownModule &) const = default;
};

// The recorder's digest of a GUID in registry form (8-4-4-4-12), as a module-entry text holding
// "[GUID]" makes it.
ProgressDigest DigestOfGuid(const std::string &Guid);

// Digest -> every known module with that digest (two GUIDs can share one), kept only for the
// digests asked for: those the CMOS images to be decoded hold. The modules are added one by
// one as their inputs are read, so what is kept is what the report names, however many modules
// are given.
class ModuleDigests {
 public:
  ModuleDigests() = default;
  explicit ModuleDigests(std::set<ProgressDigest> Wanted) : Wanted_(std::move(Wanted)) {}
  // Kept when its digest is one asked for and it was not added before (the same file given
  // twice, a volume and its files).
  void Add(const KnownModule &Module);
  const std::vector<KnownModule> &Find(const ProgressDigest &Digest) const;
  size_t Kept() const { return Seen_.size(); }

 private:
  std::set<ProgressDigest> Wanted_;
  std::set<std::pair<std::string, std::string>> Seen_;  // name and GUID of each module kept
  std::map<ProgressDigest, std::vector<KnownModule>> ByDigest_;
};

struct ProgressSlot {
  unsigned Index = 0;
  ProgressDigest Digest{};
  uint8_t Aux = 0;
  std::array<uint8_t, PROGRESS_STAMP_BYTES> Stamp{};
  // The stamp unpacked.
  unsigned Month = 0, Day = 0, Hour = 0, Minute = 0;
  // Why the bytes cannot be a record the recorder wrote ("month 0", "hour 27", ...); empty for
  // a possible record. An all-zero slot is Empty instead.
  std::vector<std::string> Problems;
  bool Empty = false;
  // Slots 1..3: part of the history by HistoryValid and HistoryCount; slot 0 always.
  bool InHistory = false;
  std::string Role;  // "latest module entry", "oldest", "newest", ... or "not in the history"
  std::vector<KnownModule> Modules;
};

struct ProgressArea {
  uint8_t HistoryValid = 0;
  uint8_t HistoryCount = 0;
  std::string HistoryState;  // "not set up", "1 of 3 filled", "full", ...
  std::array<ProgressSlot, PROGRESS_HISTORY_SLOTS + 1> Slots;
  // Entry clear bytes that are not 0 (every recorded entry zeroes them all), as address/value.
  std::vector<std::pair<uint8_t, uint8_t>> EntryBytesSet;
};

// The digests of CMOS's slots, the ones DecodeProgress looks up.
std::set<ProgressDigest> SlotDigests(const CmosImage &Cmos);
ProgressArea DecodeProgress(const CmosImage &Cmos, const ModuleDigests &Names);

// The history as text, one line a slot; Indent before every line.
std::string ProgressToText(const ProgressArea &Area, const std::string &Indent = "  ");
nlohmann::ordered_json ProgressToJson(const ProgressArea &Area);
// One slot's bytes and meaning: "12 FA FB 62 7C  00   03 72 5A  03-14 09:26  Name (GUID)", the
// digest, aux byte, stamp, the stamp's time (or why it is no record) and the modules named.
std::string SlotSummary(const ProgressSlot &Slot);

}  // namespace mcufw
