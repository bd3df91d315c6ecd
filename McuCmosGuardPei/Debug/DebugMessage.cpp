// DebugMessage: format, hand the text to the platform (dropped on the board, which has no debug
// output device), and record module entries in CMOS.
#include "McuCmosGuardPei/Debug/DebugMessage.h"

#include <stdarg.h>

#include "Cpu/CpuAccess.h"
#include "McuCmosGuardPei/Debug/FormatText.h"
#include "McuCmosGuardPei/Debug/ProgressRecorder.h"

namespace {

// DEBUG_TEXT_MAX_CHARS characters and the terminator; the last byte is never written by the
// formatter.
constexpr uint32_t DEBUG_TEXT_BUFFER_BYTES = 256;
constexpr uint32_t DEBUG_TEXT_BUFFER_SIZE = 255;
static_assert(DEBUG_TEXT_MAX_CHARS + 1 == DEBUG_TEXT_BUFFER_SIZE);

}  // namespace

BOOLEAN DebugMessage(uint32_t ErrorLevel, const char *Format, ...) {
  (void)ErrorLevel;
  if (Format == nullptr) {
    return TRUE;
  }
  char Text[DEBUG_TEXT_BUFFER_BYTES];
  // A refused format leaves the buffer untouched; keep it a terminated empty text.
  Text[0] = 0;
  va_list Arguments;
  va_start(Arguments, Format);
  const uint32_t Length = FormatTextList(Text, DEBUG_TEXT_BUFFER_SIZE, 0, Format, Arguments);
  va_end(Arguments);
  CpuDebugText(Text, Length);

  if (!TextHasModuleEntry(Text, Length)) {
    return FALSE;
  }
  if (TextHasCoreEntry(Text, Length)) {
    ProgressArchive();
  }
  GuidDigest Digest;
  ProgressGuidDigest(Text, Length, Digest);
  ProgressWriteDigest(Digest);

  uint8_t Clock[4];
  ProgressStamp Stamp;
  RtcReadStamp(Clock);
  ProgressPackStamp(Clock, Stamp);
  ProgressWriteStamp(Stamp);
  ProgressClearEntryBytes();
  return TRUE;
}
