#include "Harness/Qemu/PeiServices.h"

#include <stddef.h>

#include "Harness/Qemu/Console.h"
#include "Harness/Qemu/Ich9.h"
#include "Harness/Qemu/PlatformRecord.h"
#include "Pi/ReadOnlyVariable2.h"
#include "Pi/Smbus2.h"

extern "C" void *memcpy(void *Destination, const void *Source, size_t Count);

namespace flashboot {

namespace {

constexpr EFI_GUID SETUP_VARIABLE_GUID = {
    0xEC87D643, 0xEBA4, 0x4BB5, {0xA1, 0xE5, 0x3F, 0x3E, 0x36, 0xB2, 0x0D, 0xA9}};
constexpr CHAR16 SETUP_VARIABLE_NAME[] = u"Setup";
constexpr UINT32 SETUP_VARIABLE_ATTRIBUTES = 0x7;  // non-volatile, boot service, runtime

// The stand-in's state, in RAM: it is the harness, not a module, and may keep writable data.
struct ServiceState {
  uint16_t SmbusBase;
  uint32_t LowestStack;
  uint8_t Setup[SETUP_VARIABLE_SIZE];  // the built-in variable
  // What GetVariable serves: the built-in variable, the platform store's (in flash) or none.
  const uint8_t *SetupData;
  uint32_t SetupSize;
  uint32_t SetupAttributes;
  EFI_PEI_SERVICES Services;
  // Modules receive the address of this pointer, so it must stay in static storage and not on
  // InitializePeiServices' stack.
  const EFI_PEI_SERVICES *ServicesPointer;
  EFI_PEI_READ_ONLY_VARIABLE2_PPI VariablePpi;
  EFI_PEI_SMBUS2_PPI SmbusPpi;
  // The descriptors take a non-const GUID pointer and the database keeps only pointers, so
  // writable copies of both GUIDs live here as long as the descriptors do.
  EFI_GUID SmbusGuid;
  EFI_GUID VariableGuid;
  EFI_PEI_PPI_DESCRIPTOR SmbusDescriptor;
  EFI_PEI_PPI_DESCRIPTOR VariableDescriptor;
  PpiDatabase Ppis;
};
// constinit makes the compiler refuse an initializer that would need code at startup, so the state
// is usable without any constructor having run.
constinit ServiceState gState{};

// Must be inlined: __builtin_frame_address(0) then gives the frame of the service itself and not
// of this helper. The stack grows down, so the smaller address is the deeper one: after 0x7000 and
// 0x6F00 the mark is 0x6F00, and a later 0x6F80 leaves it there.
[[gnu::always_inline]] inline void MarkServiceStack() {
  const uint32_t Stack =
      static_cast<uint32_t>(reinterpret_cast<uintptr_t>(__builtin_frame_address(0)));
  if (gState.LowestStack == 0 || Stack < gState.LowestStack) {
    gState.LowestStack = Stack;
  }
}

void PutStatus(EFI_STATUS Status) {
  Put(" -> ");
  PutHex(Status, 8);
  Put("\n");
}

// The variadic signature lets one body stand behind slots whose real services take different
// arguments; it reads none of them.
EFI_STATUS EFIAPI UnusedService(const EFI_PEI_SERVICES **, ...) {
  MarkServiceStack();
  Put("  PEI service not offered by this stand-in -> EFI_UNSUPPORTED\n");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI NoNextVariableName(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, UINTN *, CHAR16 *,
                                     EFI_GUID *) {
  MarkServiceStack();
  Put("  NextVariableName not offered by this stand-in -> EFI_UNSUPPORTED\n");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI SmbusUnused(const EFI_PEI_SMBUS2_PPI *, ...) {
  MarkServiceStack();
  Put("  SMBus PPI service not offered by this stand-in -> EFI_UNSUPPORTED\n");
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI LocatePpi(const EFI_PEI_SERVICES **, const EFI_GUID *Guid, UINTN Instance,
                            EFI_PEI_PPI_DESCRIPTOR **Descriptor, VOID **Ppi) {
  MarkServiceStack();
  Put("  LocatePpi ");
  // Checked before the name is printed, because PutPpiName dereferences Guid. Descriptor may be
  // null, and QemuLatePei passes it so.
  if (Guid == nullptr || Ppi == nullptr) {
    Put("(null argument)");
    PutStatus(EFI_INVALID_PARAMETER);
    return EFI_INVALID_PARAMETER;
  }
  PutPpiName(*Guid);
  Put(" instance ");
  PutDecimal(Instance);
  // Stays the answer when FindPpi has no such instance; *Ppi and *Descriptor are then left as the
  // caller had them.
  EFI_STATUS Status = EFI_NOT_FOUND;
  const EFI_PEI_PPI_DESCRIPTOR *Entry = FindPpi(gState.Ppis, *Guid, Instance);
  if (Entry != nullptr) {
    *Ppi = Entry->Ppi;
    if (Descriptor != nullptr) {
      *Descriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Entry);
    }
    Status = EFI_SUCCESS;
  }
  PutStatus(Status);
  return Status;
}

EFI_STATUS EFIAPI InstallPpi(const EFI_PEI_SERVICES **, const EFI_PEI_PPI_DESCRIPTOR *List) {
  MarkServiceStack();
  Put("  InstallPpi");
  // This loop only logs; InstallPpiList does the checking afterwards. The names therefore appear
  // even for a refused list: if the second of two entries lacks the PPI flag, both are printed,
  // the status is EFI_INVALID_PARAMETER and neither is installed.
  for (const EFI_PEI_PPI_DESCRIPTOR *Entry = List; Entry != nullptr && Entry->Guid != nullptr;
       Entry++) {
    Put(" ");
    PutPpiName(*Entry->Guid);
    if (Entry->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) {
      break;
    }
  }
  const EFI_STATUS Status = InstallPpiList(&gState.Ppis, List);
  PutStatus(Status);
  return Status;
}

// A platform PPI, installed or left out as the platform record says.
void InstallPlatformPpi(const EFI_PEI_PPI_DESCRIPTOR &Descriptor, bool Wanted) {
  Put("platform PPI ");
  PutPpiName(*Descriptor.Guid);
  if (Wanted) {
    // Runs just after the database is emptied, with descriptors that carry both the PPI and the
    // terminate flag, so InstallPpiList has no reason to refuse.
    InstallPpiList(&gState.Ppis, &Descriptor);
    Put(" installed\n");
  } else {
    Put(" left out by the platform record\n");
  }
}

// Compares up to and including the terminator, so neither a prefix nor a longer name matches:
// "Set" differs at index 3 (0 against 'u') and "SetupX" at index 5 ('X' against 0). Returning at
// the first difference keeps the index inside both strings.
bool NameIsSetup(const CHAR16 *Name) {
  for (size_t Index = 0;; Index++) {
    if (Name[Index] != SETUP_VARIABLE_NAME[Index]) {
      return false;
    }
    if (Name[Index] == 0) {
      return true;
    }
  }
}

EFI_STATUS EFIAPI GetVariable(const EFI_PEI_READ_ONLY_VARIABLE2_PPI *, const CHAR16 *Name,
                              const EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize,
                              VOID *Data) {
  MarkServiceStack();
  Put("  GetVariable");
  EFI_STATUS Status = EFI_SUCCESS;
  if (Name == nullptr || Guid == nullptr || DataSize == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else if (!NameIsSetup(Name) || !GuidEqual(*Guid, SETUP_VARIABLE_GUID) ||
             gState.SetupData == nullptr) {
    Status = EFI_NOT_FOUND;
  } else if (*DataSize < gState.SetupSize) {
    *DataSize = gState.SetupSize;
    Status = EFI_BUFFER_TOO_SMALL;
  } else if (Data == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    memcpy(Data, gState.SetupData, gState.SetupSize);
    *DataSize = gState.SetupSize;
    if (Attributes != nullptr) {
      *Attributes = gState.SetupAttributes;
    }
  }
  Put(Status == EFI_SUCCESS ? " Setup, " : " ");
  if (Status == EFI_SUCCESS) {
    PutDecimal(gState.SetupSize);
    Put(" bytes");
  }
  PutStatus(Status);
  return Status;
}

// Byte-data and word-data operations only, without PEC: what the controller's byte and word
// protocols carry, and all that a PEI module of this board asks for.
EFI_STATUS EFIAPI Execute(const EFI_PEI_SMBUS2_PPI *, EFI_SMBUS_DEVICE_ADDRESS Address,
                          EFI_SMBUS_DEVICE_COMMAND Command, EFI_SMBUS_OPERATION Operation,
                          BOOLEAN PecCheck, UINTN *Length, VOID *Buffer) {
  MarkServiceStack();
  const bool Read = Operation == EfiSmbusReadByte || Operation == EfiSmbusReadWord;
  const bool Word = Operation == EfiSmbusReadWord || Operation == EfiSmbusWriteWord;
  // Read and Word together cover three of the four operations; a byte write is neither, so it is
  // named here.
  const bool Known = Read || Word || Operation == EfiSmbusWriteByte;
  EFI_STATUS Status = EFI_SUCCESS;
  Put("  SMBus Execute operation ");
  PutDecimal(Operation);
  Put(" address ");
  PutHex(Address.SmbusDeviceAddress, 2);
  Put(" command ");
  PutHex(Command, 2);
  // Unsupported requests are refused before Length and Buffer are looked at, so they get
  // EFI_UNSUPPORTED even with null pointers.
  if (!Known || PecCheck) {
    Status = EFI_UNSUPPORTED;
  } else if (Length == nullptr || Buffer == nullptr || *Length != (Word ? 2u : 1u) ||
             Command > 0xFF) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    uint8_t *Data = static_cast<uint8_t *>(Buffer);
    if (!Read) {
      Put(" data ");
      PutHex(Data[0], 2);
    }
    // The two POST codes bracket the bus transaction alone, and the closing one is sent whatever
    // the result.
    PostCode(POST_SERVICE_START);
    const SmbusResult Result =
        SmbusTransaction(gState.SmbusBase, static_cast<uint8_t>(Address.SmbusDeviceAddress),
                         static_cast<uint8_t>(Command), Read, Word, Data);
    PostCode(POST_SERVICE_END);
    // A result other than Done or DeviceError is reported as EFI_TIMEOUT.
    Status = Result == SmbusResult::Done          ? EFI_SUCCESS
             : Result == SmbusResult::DeviceError ? EFI_DEVICE_ERROR
                                                  : EFI_TIMEOUT;
  }
  PutStatus(Status);
  return Status;
}

}  // namespace

void PutPpiName(const EFI_GUID &Guid) {
  if (GuidEqual(Guid, EFI_PEI_SMBUS2_PPI_GUID)) {
    Put("EFI_PEI_SMBUS2_PPI");
  } else if (GuidEqual(Guid, EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID)) {
    Put("EFI_PEI_READ_ONLY_VARIABLE2_PPI");
  } else {
    PutGuid(Guid);
  }
}

namespace {

// The "Setup" the variable PPI serves: the built-in one, or what the image record took from the
// platform's variable store, said on the console with the byte the Setup module sends.
void ChooseSetup(ServiceState &State, const IMAGE_RECORD *Source) {
  for (uint8_t &Byte : State.Setup) {
    Byte = 0;
  }
  State.Setup[SETUP_MCU_OPTION_OFFSET] = SETUP_MCU_OPTION;
  State.SetupData = State.Setup;
  State.SetupSize = SETUP_VARIABLE_SIZE;
  State.SetupAttributes = SETUP_VARIABLE_ATTRIBUTES;
  if (Source == nullptr || !(Source->Flags & IMAGE_RECORD_SETUP_FROM_STORE)) {
    return;
  }
  Put("variable Setup: ");
  if (!(Source->Flags & IMAGE_RECORD_SETUP_FOUND) || Source->SetupSize > IMAGE_RECORD_SETUP_MAX) {
    State.SetupData = nullptr;
    Put(Source->SetupSize > IMAGE_RECORD_SETUP_MAX
            ? "the image record's copy is larger than its room, none is served\n"
            : "the platform's variable store holds no live copy, none is served\n");
    return;
  }
  State.SetupData = reinterpret_cast<const uint8_t *>(Source + 1);
  State.SetupSize = Source->SetupSize;
  State.SetupAttributes = Source->SetupAttributes;
  PutDecimal(State.SetupSize);
  Put(" bytes, the live copy of the platform's variable store (header at ");
  PutHex(Source->SetupSource, 8);
  Put(")");
  if (State.SetupSize > SETUP_MCU_OPTION_OFFSET) {
    Put(", MCU option byte ");
    PutHex(State.SetupData[SETUP_MCU_OPTION_OFFSET], 2);
    Put(" at ");
    PutHex(SETUP_MCU_OPTION_OFFSET, 3);
  }
  Put("\n");
}

}  // namespace

const EFI_PEI_SERVICES **InitializePeiServices(uint16_t SmbusBase, uint32_t PlatformPpis,
                                               const IMAGE_RECORD *Source) {
  ServiceState &State = gState;
  State.SmbusBase = SmbusBase;
  State.LowestStack = 0;
  ChooseSetup(State, Source);

  EFI_PEI_SERVICES &Services = State.Services;
  Services.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Services.Hdr.Revision = (1u << 16) | 70;  // PI 1.7
  Services.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  EFI_PEI_UNUSED_SERVICE *Unused[] = {
      &Services.InstallPpi,         &Services.ReInstallPpi,      &Services.NotifyPpi,
      &Services.GetBootMode,        &Services.SetBootMode,       &Services.GetHobList,
      &Services.CreateHob,          &Services.FfsFindNextVolume, &Services.FfsFindNextFile,
      &Services.FfsFindSectionData, &Services.InstallPeiMemory,  &Services.AllocatePages,
      &Services.AllocatePool,       &Services.CopyMem,           &Services.SetMem,
      &Services.ReportStatusCode,   &Services.ResetSystem,       &Services.FfsFindFileByName,
      &Services.FfsGetFileInfo,     &Services.FfsGetVolumeInfo,  &Services.RegisterForShadow,
      &Services.FindSectionData3,   &Services.FfsGetFileInfo2,   &Services.ResetSystem2,
      &Services.FreePages};
  for (EFI_PEI_UNUSED_SERVICE *Entry : Unused) {
    *Entry = UnusedService;
  }
  Services.LocatePpi = LocatePpi;
  // The table's entry is declared without its parameters (no module here calls it); the
  // function behind it has the service's own signature, which is what a caller passes.
  Services.InstallPpi = reinterpret_cast<EFI_PEI_UNUSED_SERVICE>(InstallPpi);
  Services.CpuIo = nullptr;
  Services.PciCfg = nullptr;
  State.ServicesPointer = &Services;

  State.VariablePpi.GetVariable = GetVariable;
  State.VariablePpi.NextVariableName = NoNextVariableName;
  State.SmbusPpi.Execute = Execute;
  State.SmbusPpi.ArpDevice = SmbusUnused;
  State.SmbusPpi.GetArpMap = SmbusUnused;
  State.SmbusPpi.Notify = SmbusUnused;
  State.SmbusPpi.Identifier = EFI_PEI_SMBUS2_PPI_GUID;
  State.SmbusGuid = EFI_PEI_SMBUS2_PPI_GUID;
  State.VariableGuid = EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID;
  constexpr UINTN kOne = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;
  State.SmbusDescriptor = {kOne, &State.SmbusGuid, &State.SmbusPpi};
  State.VariableDescriptor = {kOne, &State.VariableGuid, &State.VariablePpi};
  State.Ppis.Count = 0;
  InstallPlatformPpi(State.SmbusDescriptor, (PlatformPpis & PLATFORM_PPI_SMBUS2) != 0);
  InstallPlatformPpi(State.VariableDescriptor,
                     (PlatformPpis & PLATFORM_PPI_READ_ONLY_VARIABLE2) != 0);
  return &State.ServicesPointer;
}

// A reference to the live database, so PPIs a module installs later show through it without
// another call.
const PpiDatabase &InstalledPpis() {
  return gState.Ppis;
}

uint32_t LowestServiceStack() {
  return gState.LowestStack;
}
// With the mark at 0, the next service entered sets it whatever its address.
void ResetServiceStackMark() {
  gState.LowestStack = 0;
}

}  // namespace flashboot
