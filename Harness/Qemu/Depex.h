// PEI dependency expressions: the byte code of a PEIM's PEI_DEPEX section, evaluated against
// the PPIs installed so far. A PEIM is started once its expression is true.
#pragma once

#include <stdint.h>

#include "Harness/Qemu/PpiDatabase.h"

namespace flashboot {

constexpr uint8_t DEPEX_BEFORE = 0x00;  // DXE only, not valid in a PEI expression
constexpr uint8_t DEPEX_AFTER = 0x01;   // DXE only
constexpr uint8_t DEPEX_PUSH = 0x02;    // followed by a 16-byte GUID
constexpr uint8_t DEPEX_AND = 0x03;
constexpr uint8_t DEPEX_OR = 0x04;
constexpr uint8_t DEPEX_NOT = 0x05;
constexpr uint8_t DEPEX_TRUE = 0x06;
constexpr uint8_t DEPEX_FALSE = 0x07;
constexpr uint8_t DEPEX_END = 0x08;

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
