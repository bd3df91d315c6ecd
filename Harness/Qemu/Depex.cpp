/*
 * Runs a dependency expression on a small stack of truth values: a PUSH yields whether its GUID is
 * among the installed PPIs, the operators combine the top values, and END returns the one left. A
 * separate scan extracts just the PUSH operands for reports and evaluates nothing.
 */
#include "Harness/Qemu/Depex.h"

#include "Harness/Qemu/FirmwareVolume.h"

namespace flashboot {

namespace {

constexpr uint32_t kGuidSize = 16;

}  // namespace

DepexResult EvaluateDepex(const uint8_t *Code, uint32_t Size, const PpiDatabase &Ppis) {
  bool Stack[kDepexStackDepth];
  uint32_t Depth = 0;
  for (uint32_t At = 0; At < Size;) {
    const uint8_t Op = Code[At++];
    switch (Op) {
      case DEPEX_PUSH:
      case DEPEX_TRUE:
      case DEPEX_FALSE: {
        if (Depth == kDepexStackDepth) {
          return DepexResult::Malformed;
        }
        bool Value = Op == DEPEX_TRUE;
        if (Op == DEPEX_PUSH) {
          // At is already past the op code and at most Size, so the subtraction cannot wrap. A
          // PUSH at offset 0 of 10 bytes has 9 left and is malformed.
          if (Size - At < kGuidSize) {
            return DepexResult::Malformed;
          }
          Value = FindPpi(Ppis, GuidAt(Code + At), 0) != nullptr;
          At += kGuidSize;
        }
        Stack[Depth++] = Value;
        break;
      }
      case DEPEX_AND:
      case DEPEX_OR:
        if (Depth < 2) {
          return DepexResult::Malformed;
        }
        // After the pop the upper operand is still readable at Stack[Depth]; the result replaces
        // the lower one.
        Depth--;
        Stack[Depth - 1] = Op == DEPEX_AND ? (Stack[Depth - 1] && Stack[Depth])
                                           : (Stack[Depth - 1] || Stack[Depth]);
        break;
      case DEPEX_NOT:
        if (Depth < 1) {
          return DepexResult::Malformed;
        }
        Stack[Depth - 1] = !Stack[Depth - 1];
        break;
      case DEPEX_END:
        if (Depth != 1) {
          return DepexResult::Malformed;
        }
        return Stack[0] ? DepexResult::Satisfied : DepexResult::NotSatisfied;
      default:
        return DepexResult::Malformed;
    }
  }
  return DepexResult::Malformed;  // no END
}

bool NextDepexPush(const uint8_t *Code, uint32_t Size, uint32_t *Offset, EFI_GUID *Guid) {
  uint32_t At = *Offset;
  while (At < Size && Code[At] != DEPEX_END) {
    if (Code[At] == DEPEX_PUSH) {
      if (Size - At - 1 < kGuidSize) {
        return false;
      }
      *Guid = GuidAt(Code + At + 1);
      *Offset = At + 1 + kGuidSize;
      return true;
    }
    // Stepping one byte is right only between op codes, so *Offset must come in at an op code, not
    // inside a GUID.
    At++;
  }
  return false;
}

}  // namespace flashboot
