// libFuzzer target for DebugMessage and the boot-progress recorder, on a fresh simulated board
// per input. The input is
//
//   byte 0       bit 0: the text is the format itself (every argument slot then points at one
//                object that serves any conversion); clear: the text is the argument of "%a";
//                bit 1: the board has no extended CMOS bank (its ports are unclaimed)
//   bytes 1..3   extended CMOS before the call: PROGRESS_HISTORY_VALID, PROGRESS_HISTORY_COUNT, and
//   a seed that
//                fills the progress slots
//   the rest     the text, in a heap block of exactly its size plus the terminator
//
// Checked: when the formatted text (as the board's trace received it) holds no ".ENTRY(" in
// any letter case, DebugMessage touches no port at all; otherwise it uses only the RTC and
// extended CMOS ports, writes the RTC index with the four clock registers alone, never writes
// the RTC data port or the standard bank, and writes extended CMOS only at the recorder's
// addresses (history count and flag, slots 0 to 3 with their aux bytes 1 to 3, the entry clear
// list; never slot 0's aux byte 0xCF).
//
// The entry searches and the digest are also called on the raw text in a block of exactly its
// length with no terminator, so any read outside the text is an ASan report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "McuCmosGuardPei/Debug/DebugMessage.h"
#include "McuCmosGuardPei/Debug/ProgressRecorder.h"
#include "Sim/IoLog.h"
#include "Sim/Machine.h"

namespace {

constexpr size_t kHeaderBytes = 4;

// One object that is a valid argument for every conversion (as in format_text_fuzz).
struct Argument {
  char16_t Text[24] = u"argument";
};
Argument kArgument;
constexpr unsigned kArgumentSlots = 40;

BOOLEAN FormatMessage(const char *Format) {
  const void *A = &kArgument;
  return DebugMessage(DEBUG_LEVEL_ALL, Format, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A,
                      A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A, A);
}

// ".ENTRY(" in any letter case, searched independently of the recorder.
bool HasEntry(const std::string &Text) {
  static constexpr char kPattern[] = ".ENTRY(";
  for (size_t Start = 0; Start + 7 <= Text.size(); Start++) {
    size_t Index = 0;
    while (Index < 7 && (Text[Start + Index] == kPattern[Index] ||
                         (kPattern[Index] >= 'A' && Text[Start + Index] == kPattern[Index] + 32))) {
      Index++;
    }
    if (Index == 7) {
      return true;
    }
  }
  return false;
}

bool RecorderAddress(uint8_t Address) {
  return Address == PROGRESS_HISTORY_VALID || Address == PROGRESS_HISTORY_COUNT ||
         Address == 0x90 || Address == 0x91 || (Address >= 0xA0 && Address <= 0xCE) ||
         Address == 0xDF || Address == 0xEF || Address == 0xFF;
}

bool ClockRegister(uint8_t Index) {
  return Index == RTC_MONTH || Index == RTC_DAY_OF_MONTH || Index == RTC_HOURS ||
         Index == RTC_MINUTES;
}

void CheckAccesses(const sim::Machine &Machine, bool Entry) {
  if (!Entry) {
    if (Machine.Count().PortAccesses != 0) {
      std::abort();
    }
    return;
  }
  unsigned CmosIndex = 0x100;  // none written yet
  for (const sim::IoLogEntry &Access : Machine.IoLog()) {
    if (Access.Space != "io" || Access.Width != 8) {
      std::abort();
    }
    const bool Write = Access.Op == "w";
    switch (Access.Address) {
      case RTC_INDEX_PORT:
        if (!Write || !ClockRegister(static_cast<uint8_t>(Access.Value))) {
          std::abort();
        }
        break;
      case RTC_DATA_PORT:
        if (Write) {
          std::abort();
        }
        break;
      case CMOS_EXT_INDEX_PORT:
        if (!Write) {
          std::abort();
        }
        CmosIndex = static_cast<unsigned>(Access.Value);
        break;
      case CMOS_EXT_DATA_PORT:
        if (CmosIndex > 0xFF || (Write && !RecorderAddress(static_cast<uint8_t>(CmosIndex)))) {
          std::abort();
        }
        break;
      default:
        std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < kHeaderBytes) {
    return 0;
  }
  const bool AsFormat = (Data[0] & 1) != 0;
  const uint8_t *Text = Data + kHeaderBytes;
  const size_t Length = Size - kHeaderBytes;

  // The raw text, unterminated, to the searches and the digest.
  {
    std::vector<char> Raw(Text, Text + Length);
    const uint32_t Length32 = static_cast<uint32_t>(Length);
    TextHasModuleEntry(Raw.data(), Length32);
    TextHasCoreEntry(Raw.data(), Length32);
    GuidDigest Digest;
    ProgressGuidDigest(Raw.data(), Length32, Digest);
  }

  if (AsFormat) {
    unsigned Takers = 0;  // each "%" and "*" takes at most one argument
    for (size_t Index = 0; Index < Length; Index++) {
      Takers += Text[Index] == '%' || Text[Index] == '*';
    }
    if (Takers > kArgumentSlots) {
      return 0;
    }
  }
  std::vector<char> Terminated(Text, Text + Length);
  Terminated.push_back(0);

  sim::BoardConfig Board = sim::DefaultBoard();
  Board.CmosExtended[PROGRESS_HISTORY_VALID - 0x80] = Data[1];
  Board.CmosExtended[PROGRESS_HISTORY_COUNT - 0x80] = Data[2];
  for (unsigned Address = 0xA0; Address <= 0xFF; Address++) {
    Board.CmosExtended[Address - 0x80] = static_cast<uint8_t>(Data[3] * Address);
  }
  Board.Faults.CmosExtendedMissing = (Data[0] & 2) != 0;
  sim::Machine Machine(Board);
  sim::ScopedMachine Use(Machine);
  const BOOLEAN Recorded = AsFormat ? FormatMessage(Terminated.data())
                                    : DebugMessage(DEBUG_LEVEL_ALL, "%a", Terminated.data());

  if (Machine.Trace().size() != 1 || Machine.Trace()[0].size() > 254) {
    std::abort();
  }
  const bool Entry = HasEntry(Machine.Trace()[0]);
  if ((Recorded == TRUE) != Entry) {
    std::abort();
  }
  CheckAccesses(Machine, Entry);
  return 0;
}
