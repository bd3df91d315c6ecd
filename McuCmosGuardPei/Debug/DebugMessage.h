// The module's single debug-message entry. The board has no output device: the text is
// formatted, examined for a module-entry announcement (recorded in CMOS) and dropped.
#pragma once

#include <stdint.h>

#include "Pi/Types.h"

// Error level used by every caller; DebugMessage does not look at it.
constexpr uint32_t DEBUG_LEVEL_ALL = 0xFFFFFFFF;

// The longest text DebugMessage formats, examines and records from; the rest is cut.
constexpr uint32_t DEBUG_TEXT_MAX_CHARS = 254;

// Formats into a 256-byte stack buffer (at most DEBUG_TEXT_MAX_CHARS characters), hands
// the text to CpuDebugText, and, when it contains ".ENTRY(" (any letter case), records the
// entry in CMOS (McuCmosGuardPei/Debug/ProgressRecorder.h). Returns TRUE for a null Format
// (which touches nothing) and for a recorded entry, FALSE otherwise; no caller reads it.
BOOLEAN DebugMessage(uint32_t ErrorLevel, const char *Format, ...);
