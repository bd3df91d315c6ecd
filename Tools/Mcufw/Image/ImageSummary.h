// mcufw image --summary and --json: one row per descriptor region, range between volumes,
// volume and file (nested volumes and their files under the file that holds them), read up to
// the first fault, which ends the rows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mcufw {

struct SummaryRow {
  std::string Kind;  // "region", "gap", "volume", "file"
  unsigned Depth;    // 0 for what the image holds, one more inside a file's nested volume
  uint64_t Offset;   // in the image; for a nested row, in the bytes that hold it
  std::optional<uint64_t> Flash;
  uint64_t Size;
  std::string Guid;                      // a file's name, a volume's name from its extended header
  std::string Name;                      // a file's user-interface name, a region's name
  std::string Type;                      // a file's type, a volume's file system, a gap's fill
  std::string State;                     // a file's state
  std::optional<unsigned> ControlValue;  // the build record of one of our modules
  std::string InPlace;                   // "yes", "NO", "unknown"; empty for what does not run
};

struct ImageSummary {
  uint64_t Size;
  std::optional<uint64_t> Base;
  std::vector<SummaryRow> Rows;
  std::string Fault;  // what stopped the reading; empty when the whole image reads
  uint64_t FaultOffset = 0;
};

// The summary of a whole flash image whose first byte lies at Base.
ImageSummary SummarizeFlashImage(std::span<const uint8_t> Bytes, uint64_t Base);

// The summary of a bare volume lying at Base (none: not known).
ImageSummary SummarizeVolume(std::span<const uint8_t> Bytes, std::optional<uint64_t> Base);

// One line per row under a heading; the fault, when there is one, as a last line.
std::string SummaryText(const ImageSummary &Summary);

// The same content as a JSON document, with the problems found.
std::string SummaryJson(const ImageSummary &Summary, const std::vector<std::string> &Problems);

}  // namespace mcufw
