#include "HostPei/VariablePpi.h"

#include <cstring>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "HostPei/PpiCommon.h"
#include "HostPei/StatusName.h"

namespace hostpei {
namespace {

// The caller's UTF-16 name as UTF-8, or nothing when it is not terminated within the limit
// or holds a lone surrogate.
std::optional<std::string> NameToUtf8(const CHAR16 *Name) {
  std::string Out;
  // The terminator must be among the first 512 units, so the longest accepted name has 511 units;
  // a surrogate pair counts as two.
  for (size_t Index = 0; Index < kMaxVariableNameChars; Index++) {
    uint32_t Code = Name[Index];
    if (Code == 0) {
      return Out;
    }
    if (Code >= 0xD800 && Code <= 0xDBFF) {
      uint32_t Low = Name[Index + 1];
      if (Low < 0xDC00 || Low > 0xDFFF) {
        return std::nullopt;
      }
      // 0xD83D followed by 0xDE00 gives 0x1F600. The extra step of Index skips the low half, which
      // would otherwise be refused as a lone surrogate.
      Code = 0x10000 + ((Code - 0xD800) << 10) + (Low - 0xDC00);
      Index++;
    } else if (Code >= 0xDC00 && Code <= 0xDFFF) {
      return std::nullopt;
    }
    if (Code < 0x80) {
      Out += static_cast<char>(Code);
    } else if (Code < 0x800) {
      Out += static_cast<char>(0xC0 | (Code >> 6));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else if (Code < 0x10000) {
      Out += static_cast<char>(0xE0 | (Code >> 12));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    } else {
      Out += static_cast<char>(0xF0 | (Code >> 18));
      Out += static_cast<char>(0x80 | ((Code >> 12) & 0x3F));
      Out += static_cast<char>(0x80 | ((Code >> 6) & 0x3F));
      Out += static_cast<char>(0x80 | (Code & 0x3F));
    }
  }
  return std::nullopt;
}

EFI_STATUS Lookup(sim::Machine &Machine, const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                  UINT32 *Attributes, UINTN *DataSize, VOID *Data, nlohmann::json &Details) {
  if (VariableName == nullptr || VariableGuid == nullptr || DataSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  std::optional<std::string> Name = NameToUtf8(VariableName);
  if (!Name) {
    return EFI_INVALID_PARAMETER;
  }
  // Refusals before this point are logged with the status alone.
  Details["name"] = *Name;
  Details["guid"] = GuidText(*VariableGuid);
  Details["size_in"] = *DataSize;

  const sim::UefiVariable *Variable = Machine.Board().FindVariable(*Name, ToSimGuid(*VariableGuid));
  if (Variable == nullptr) {
    return EFI_NOT_FOUND;
  }
  UINTN Size = Variable->Data.size();
  // Also how a caller asks for the size: *DataSize 0 with a null Data comes back as 6 for a
  // six-byte variable. Data and Attributes stay untouched, and the null check on Data has to
  // follow this test for that to work.
  if (*DataSize < Size) {
    *DataSize = Size;
    Details["size_out"] = Size;
    return EFI_BUFFER_TOO_SMALL;
  }
  if (Data == nullptr && Size != 0) {
    return EFI_INVALID_PARAMETER;
  }
  // An empty variable may be read with a null Data, which memcpy must not be given.
  if (Size != 0) {
    std::memcpy(Data, Variable->Data.data(), Size);
  }
  *DataSize = Size;
  if (Attributes != nullptr) {
    *Attributes = Variable->Attributes;
  }
  Details["size_out"] = Size;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This,
                              const CHAR16 *VariableName, const EFI_GUID *VariableGuid,
                              UINT32 *Attributes, UINTN *DataSize, VOID *Data) {
  auto *Self = reinterpret_cast<const VariablePpi *>(This);
  nlohmann::json Details = nlohmann::json::object();
  EFI_STATUS Status =
      Lookup(*Self->Machine, VariableName, VariableGuid, Attributes, DataSize, Data, Details);
  Details["status"] = EfiStatusName(Status);
  Self->Machine->LogPei("GetVariable", std::move(Details));
  return Status;
}

EFI_STATUS EFIAPI NextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *This, UINTN *, CHAR16 *,
                                   EFI_GUID *) {
  auto *Self = reinterpret_cast<const VariablePpi *>(This);
  Self->Machine->LogPei("NextVariableName", {{"status", EfiStatusName(EFI_UNSUPPORTED)}});
  return EFI_UNSUPPORTED;
}

}  // namespace

void InitVariablePpi(VariablePpi &Out, sim::Machine &Machine) {
  Out.Ppi.GetVariable = GetVariable;
  Out.Ppi.NextVariableName = NextVariableName;
  Out.Machine = &Machine;
}

}  // namespace hostpei
