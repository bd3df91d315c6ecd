// Small helpers shared by the host PPIs.
#pragma once

#include <string>

#include "Pi/Types.h"
#include "Sim/Board.h"

namespace hostpei {

// Copied field by field because the two GUID types are separate structs; the eight Data4 bytes
// keep their order, so equal EFI GUIDs give equal results.
inline sim::Guid ToSimGuid(const EFI_GUID &Value) {
  sim::Guid Out;
  Out.Data1 = Value.Data1;
  Out.Data2 = Value.Data2;
  Out.Data3 = Value.Data3;
  for (int Index = 0; Index < 8; Index++) {
    Out.Data4[Index] = Value.Data4[Index];
  }
  return Out;
}

inline std::string GuidText(const EFI_GUID &Value) {
  return sim::FormatGuid(ToSimGuid(Value));
}

}  // namespace hostpei
