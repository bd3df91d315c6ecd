// libFuzzer target for the variable-store reader. The input is what follows a variable-store
// volume's header: the harness puts a valid 72-byte header of the system NV file system in front
// (FvLength the whole), so that every input reaches the store. Byte 0 chooses repairs: bit 0 sets
// the store header's Size to the rest of the volume, bit 1 writes the authenticated signature,
// bit 2 the plain one. ReadVariableStore never throws; every variable it gives lies inside the
// store, after the one before, with its name and data; the walk ends inside the volume; the live
// copy of each name is one of its added or in-transition copies; the stores found in the same
// bytes as an image are the one read here; mcufw image's report takes whatever was read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Pi/VariableStore.h"
#include "Tools/Flash/ByteOrder.h"
#include "Tools/Flash/VariableStore.h"
#include "Tools/Mcufw/Image/StoreReport.h"

namespace {

constexpr size_t kHeader = 72;

std::vector<uint8_t> Volume(const uint8_t *Data, size_t Size) {
  std::vector<uint8_t> Bytes(kHeader, 0);
  const flash::Guid System = flash::GuidBytes(NV_STORE_FILE_SYSTEM_GUID);
  std::copy(System.begin(), System.end(), Bytes.begin() + offsetof(FV_HEADER, FileSystemGuid));
  flash::PutLe(&Bytes[offsetof(FV_HEADER, Signature)], FV_SIGNATURE, 4);
  flash::PutLe(&Bytes[offsetof(FV_HEADER, HeaderLength)], kHeader, 2);
  Bytes[offsetof(FV_HEADER, Revision)] = FV_REVISION;
  Bytes.insert(Bytes.end(), Data + 1, Data + Size);
  flash::PutLe(&Bytes[offsetof(FV_HEADER, FvLength)], Bytes.size(), 8);
  const size_t Store = kHeader;
  if (Bytes.size() >= Store + sizeof(VARIABLE_STORE_HEADER)) {
    if (Data[0] & 1) {
      flash::PutLe(&Bytes[Store + offsetof(VARIABLE_STORE_HEADER, Size)], Bytes.size() - Store, 4);
    }
    const EFI_GUID *Signature = (Data[0] & 2)   ? &AUTHENTICATED_VARIABLE_STORE_GUID
                                : (Data[0] & 4) ? &VARIABLE_STORE_GUID
                                                : nullptr;
    if (Signature != nullptr) {
      const flash::Guid Stored = flash::GuidBytes(*Signature);
      std::copy(Stored.begin(), Stored.end(), Bytes.begin() + Store);
    }
  }
  return Bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 1) {
    return 0;
  }
  const std::vector<uint8_t> Bytes = Volume(Data, Size);
  const flash::VariableStore Store = flash::ReadVariableStore(Bytes);
  const uint64_t StoreEnd = static_cast<uint64_t>(Store.StoreOffset) + Store.StoreSize;
  // StoreSize is the header's field as it stands; variables are read only from a store that fits.
  if (Store.End > Bytes.size() || (!Store.Variables.empty() && StoreEnd > Bytes.size())) {
    std::abort();
  }
  uint64_t After = Store.StoreOffset;
  for (const flash::StoreVariable &Variable : Store.Variables) {
    const uint64_t End = static_cast<uint64_t>(Variable.DataOffset) + Variable.Data.size();
    if (Variable.Offset < After || Variable.Offset % VARIABLE_ALIGNMENT != 0 ||
        Variable.DataOffset < Variable.Offset + Variable.NameSize || End > StoreEnd) {
      std::abort();
    }
    After = End;
    const flash::StoreVariable *Live =
        flash::LiveVariable(Store, Variable.Name, Variable.VendorGuid);
    if (Live != nullptr &&
        (Live->Name != Variable.Name || Live->VendorGuid != Variable.VendorGuid ||
         (Live->State != flash::VariableState::Added &&
          Live->State != flash::VariableState::InDeletedTransition))) {
      std::abort();
    }
    flash::VariableNameText(Variable.Name);
  }
  const auto Found = flash::FindVariableStores(Bytes);
  if (Found.size() != 1 || Found[0].Store.Variables.size() != Store.Variables.size()) {
    std::abort();
  }
  std::vector<std::string> Problems;
  mcufw::VariableStoreReport(Bytes, 0xFFF00000, Problems);
  if (Problems.empty() == Store.Stop.has_value()) {
    std::abort();
  }
  return 0;
}
