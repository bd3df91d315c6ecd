// PEI dependency expressions: the byte code of a PEIM's PEI_DEPEX section, evaluated against
// the PPIs installed so far. A PEIM is started once its expression is true.
#pragma once

#include <stdint.h>

#include "Harness/Qemu/PpiDatabase.h"
#include "Pi/FirmwareVolume.h"

namespace flashboot {

constexpr uint32_t kDepexStackDepth = 16;

enum class DepexResult : uint8_t {
  Satisfied,
  NotSatisfied,
  // Not a well-formed PEI expression: an unknown or DXE-only op code, a PUSH cut short, a
  // stack that underflows or overflows, no END, or END with other than one value. Such a
  // module can never be started.
  Malformed,
};

DepexResult EvaluateDepex(const uint8_t *Code, uint32_t Size, const PpiDatabase &Ppis);

// The GUID operand of the next PUSH at or after *Offset, for reports; moves *Offset past it.
// False when there is none before END or the end of the code.
bool NextDepexPush(const uint8_t *Code, uint32_t Size, uint32_t *Offset, EFI_GUID *Guid);

}  // namespace flashboot
