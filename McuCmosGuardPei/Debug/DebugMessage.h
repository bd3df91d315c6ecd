// The module's single debug-message entry. The board has no output device: the text is
// formatted, examined for a module-entry announcement (recorded in CMOS) and dropped.
#pragma once

#include <stdint.h>

#include "Pi/Types.h"

// Error level used by every caller; DebugMessage does not look at it.
constexpr uint32_t DEBUG_LEVEL_ALL = 0xFFFFFFFF;

BOOLEAN DebugMessage(uint32_t ErrorLevel, const char *Format, ...);
