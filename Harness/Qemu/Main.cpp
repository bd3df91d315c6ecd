// The stand-in for the PEI foundation, entered from the reset vector in flat 32-bit protected
// mode and running from flash: it prepares the chipset, installs the platform's PPIs, finds
// the firmware volume in flash, walks its files and dispatches the PEIMs by their dependency
// expressions, calling each where it lies in flash on a painted stack in RAM. It reports every
// step on the debug console and leaves through isa-debug-exit.
//
// The boot passes only when every PEIM the platform record requires was dispatched and returned
// EFI_SUCCESS, every other PEIM that ran did too (one that is not required may wait for a PPI
// nobody installs), nothing was skipped for a fault and the volumes' free space is erased. In a
// flash assembled from a platform's image (ImageRecord.h) only the required PEIMs run, and the
// platform's own files are shown but do not decide the verdict. An
// exception, or a module that the TCO watchdog stops, ends the run at once with a failing
// verdict that names the module.
//
// Console lines the QEMU test reads:
//   file <GUID> at <address>: <verdict>, skipped
//   file <GUID> at <address>: PEIM <name>, not one of the modules this boot runs (...), skipped
//   volume at <address>: <kind> (file system <GUID>), not FFS2: nothing is dispatched ..., skipped
//   module <name>: pass <n>, entry <address> in flash, POST <code>
//   module <name>: status 0x00000000, stack <bytes> bytes, services entered at depth <bytes>
//   module <name>: smbus: the module <n> starts at the controller[, ...][; Execute ...]
//   module <name>: not dispatched, <reason>
//   volume at <address>: free space not erased, <byte> at <address>
//   required PEIM <GUID>: <what went wrong>
//   exception: vector <n> (<name>), error code <code>, at <address> <where>
//   watchdog: <module> did not return within <ms> ms, stopped at <address> <where>
#include <stddef.h>
#include <stdint.h>

#include "Harness/Qemu/BusWatch.h"
#include "Harness/Qemu/Console.h"
#include "Harness/Qemu/Depex.h"
#include "Harness/Qemu/Dispatcher.h"
#include "Harness/Qemu/Exceptions.h"
#include "Harness/Qemu/FirmwareVolume.h"
#include "Harness/Qemu/Ich9.h"
#include "Harness/Qemu/ImageRecord.h"
#include "Harness/Qemu/PeiServices.h"
#include "Harness/Qemu/PlatformRecord.h"
#include "Harness/Qemu/TeImage.h"
#include "Pi/VariableStore.h"

extern "C" uint32_t CallOnStack(uint32_t Entry, uint32_t FileHandle, uint32_t PeiServices,
                                uint32_t StackTop);

// Flash.ld: the flash image from its base up to the stand-in, where volumes are looked for.
extern "C" const uint8_t __flash_start[];
extern "C" const uint8_t __standin_start[];

namespace flashboot {

namespace {

constexpr uint32_t kMaxPeims = 8;  // POST codes 0x10..0x17 and 0x20..0x27
constexpr uint32_t kMaxVolumes = 16;
constexpr uint32_t kModuleStackSize = 16 * 1024;  // far above any module's budget
constexpr uint32_t kStackPaint = 0x5AC3E1F0;      // unlikely to be stored by a module

// Exit values through isa-debug-exit (QEMU's status is value * 2 + 1).
constexpr uint8_t kExitSuccess = 0;  // every PEIM dispatched, each returned EFI_SUCCESS
constexpr uint8_t kExitFailed = 1;   // a PEIM failed, faulted, hung, left or missing; a file fault
constexpr uint8_t kExitNoBoot = 2;   // no chipset or no firmware volume

struct alignas(16) ModuleStack {
  uint32_t Words[kModuleStackSize / 4];
};

struct ModuleName {
  const uint8_t *Text;  // the USER_INTERFACE section's UCS-2 text, or null
  uint32_t Size;
};

// Where a PEIM's TE image lies in flash, and what its entry returned.
struct ModuleImage {
  uint32_t Start;
  uint32_t End;
  uint32_t Status;
};

// Everything the stand-in keeps lives here, in RAM (.bss).
struct StandInState {
  const EFI_PEI_SERVICES **Services;
  Peim Peims[kMaxPeims];
  ModuleName Names[kMaxPeims];
  ModuleImage Images[kMaxPeims];
  uint32_t PeimCount;
  uint32_t Running;  // 1 + the index of the PEIM whose entry is running, 0 between them
  bool Clean;        // no fault so far
  // The flash was assembled from a platform's image: only the required PEIMs run, and faults
  // of the platform's own files do not count (they are shown).
  const IMAGE_RECORD *Source;
  uint16_t SmbusBase;  // the I/O base the SMBus controller decodes, for the bus watch
  ModuleStack Stack;
};
constinit StandInState gStandIn{};

}  // namespace

}  // namespace flashboot

namespace flashboot {

namespace {

uint32_t AddressOf(const void *Pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(Pointer));
}

void PutModuleName(uint32_t Index) {
  const ModuleName &Name = gStandIn.Names[Index];
  if (Name.Text != nullptr) {
    PutName(Name.Text, Name.Size);
  } else {
    PutGuid(static_cast<const FFS_FILE_HEADER *>(gStandIn.Peims[Index].File)->Name);
  }
}

void PutModule(const Peim &Module) {
  Put("module ");
  PutModuleName(Module.Index);
  Put(": ");
}

void PutFile(const FileEntry &File) {
  Put("file ");
  PutGuid(File.Header->Name);
  Put(" at ");
  PutHex(AddressOf(File.Header), 8);
  Put(": ");
}

// Bytes between the top of the stack and the deepest word the module changed.
uint32_t StackUsed(const ModuleStack &Stack) {
  for (uint32_t Index = 0; Index < kModuleStackSize / 4; Index++) {
    if (Stack.Words[Index] != kStackPaint) {
      return kModuleStackSize - Index * 4;
    }
  }
  return 0;
}

void StartPeim(Peim &Module, void *) {
  const uint8_t Post = static_cast<uint8_t>(Module.Index);
  PutModule(Module);
  Put("pass ");
  PutDecimal(Module.Pass);
  Put(", entry ");
  PutHex(Module.Entry, 8);
  Put(" in flash, POST ");
  PutHex(POST_MODULE_START + Post, 2);
  Put("\n");

  ModuleStack &Stack = gStandIn.Stack;
  for (uint32_t &Word : Stack.Words) {
    Word = kStackPaint;
  }
  const uint32_t Top = AddressOf(&Stack.Words[kModuleStackSize / 4]);
  ResetServiceStackMark();
  PetWatchdog();
  gStandIn.Running = Module.Index + 1;
  PostCode(static_cast<uint8_t>(POST_MODULE_START + Post));
  // No copy, no relocation: the entry is called where the build placed it.
  const ModuleImage &Image = gStandIn.Images[Module.Index];
  BusWatchBegin(gStandIn.SmbusBase, Image.Start, Image.End);
  const uint32_t Status =
      CallOnStack(Module.Entry, AddressOf(Module.File), AddressOf(gStandIn.Services), Top);
  BusWatchEnd();
  PostCode(static_cast<uint8_t>(POST_MODULE_END + Post));
  gStandIn.Running = 0;
  gStandIn.Images[Module.Index].Status = Status;
  const uint32_t Lowest = LowestServiceStack();

  PutModule(Module);
  Put("status ");
  PutHex(Status, 8);
  Put(", stack ");
  PutDecimal(StackUsed(Stack));
  Put(" bytes, services entered at depth ");
  PutDecimal(Lowest == 0 ? 0 : Top - Lowest);
  Put("\n");
  PutModule(Module);
  PutBusWatch();
  gStandIn.Clean = gStandIn.Clean && Status == 0;
}

void PutDependencies(const uint8_t *Depex, uint32_t Size) {
  if (Depex == nullptr) {
    Put("no dependency expression");
    return;
  }
  Put("depends on");
  uint32_t Offset = 0;
  EFI_GUID Guid;
  const char *Separator = " ";
  while (NextDepexPush(Depex, Size, &Offset, &Guid)) {
    Put(Separator);
    PutPpiName(Guid);
    Separator = ", ";
  }
}

bool RequiredOnly() {
  return gStandIn.Source != nullptr && (gStandIn.Source->Flags & IMAGE_RECORD_REQUIRED_ONLY);
}

// A fault of the flash's files or volumes. In a platform's image only what concerns our modules
// decides the verdict, and that is judged by the required PEIMs.
void FileFault() {
  gStandIn.Clean = gStandIn.Clean && RequiredOnly();
}

bool IsRequiredFile(const EFI_GUID &Name);

// A valid PEIM file: its TE image must run where it lies; it joins the dispatch.
void AddPeim(const FileEntry &File) {
  PutFile(File);
  ModuleName Name{};
  FindSection(File, SECTION_USER_INTERFACE, &Name.Text, &Name.Size);
  Put("PEIM ");
  if (Name.Text != nullptr) {
    PutName(Name.Text, Name.Size);
  }
  if (RequiredOnly() && !IsRequiredFile(File.Header->Name)) {
    Put(", not one of the modules this boot runs (built for its own board), skipped\n");
    return;
  }
  const uint8_t *Body = nullptr;
  uint32_t Size = 0;
  TeImage Image{};
  const char *Fault = nullptr;
  if (!FindSection(File, SECTION_TE, &Body, &Size)) {
    Fault = FindSection(File, SECTION_PE32, &Body, &Size)
                ? "a PE32 image, which needs a loader: not run in place"
                : "no TE image";
  } else {
    const TeFault Check = CheckTeImage(Body, Size, AddressOf(Body), &Image);
    Fault = Check == TeFault::None ? nullptr : TeFaultText(Check);
  }
  if (Fault == nullptr && gStandIn.PeimCount == kMaxPeims) {
    Fault = "more PEIMs than the stand-in dispatches";
  }
  if (Fault != nullptr) {
    Put(", ");
    Put(Fault);
    Put(", skipped\n");
    FileFault();
    return;
  }
  const uint8_t *Depex = nullptr;
  uint32_t DepexSize = 0;
  FindSection(File, SECTION_PEI_DEPEX, &Depex, &DepexSize);
  Put(", TE image ");
  PutHex(AddressOf(Body), 8);
  Put("..");
  PutHex(Image.End, 8);
  Put(" rebased for it, entry ");
  PutHex(Image.Entry, 8);
  Put(", ");
  PutDependencies(Depex, DepexSize);
  Put("\n");

  const uint32_t Index = gStandIn.PeimCount++;
  gStandIn.Peims[Index] = {File.Header, Depex, DepexSize, Image.Entry, Index, 0};
  gStandIn.Names[Index] = Name;
  gStandIn.Images[Index] = {AddressOf(Body), Image.End, 0};
}

void WalkVolume(const Volume &Fv) {
  uint32_t Offset = Fv.FilesStart;
  FileEntry File{};
  WalkEnd End{};
  while (NextFile(Fv, &Offset, &File, &End)) {
    if (File.Verdict != FileVerdict::Valid) {
      PutFile(File);
      Put(FileVerdictText(File.Verdict));
      Put(", skipped\n");
      // Deleted files and files still being written are a volume's normal states; a checksum
      // that does not match is a fault.
      const bool Normal = File.Verdict == FileVerdict::Deleted ||
                          File.Verdict == FileVerdict::DataNotValid ||
                          File.Verdict == FileVerdict::HeaderInvalid;
      if (!Normal) {
        FileFault();
      }
    } else if (File.Header->Type == FV_FILETYPE_PEIM) {
      AddPeim(File);
    } else if (File.Header->Type != FV_FILETYPE_PAD) {
      PutFile(File);
      Put("type ");
      PutHex(File.Header->Type, 2);
      Put(", not a PEIM, left alone\n");
    }
  }
  if (End == WalkEnd::BadSize) {
    Put("volume: file at offset ");
    PutHex(Offset, 8);
    Put(" has a size outside the volume, walk ends there\n");
    FileFault();
    return;
  }
  const uint32_t Unerased = FirstUnerasedByte(Fv, Offset);
  if (Unerased != Fv.Size) {
    Put("volume at ");
    PutHex(AddressOf(Fv.Base), 8);
    Put(": free space not erased, ");
    PutHex(Fv.Base[Unerased], 2);
    Put(" at ");
    PutHex(AddressOf(Fv.Base + Unerased), 8);
    Put("\n");
    FileFault();
  }
}

// What a volume of another file system holds, for the console.
const char *FileSystemName(const EFI_GUID &Guid) {
  if (GuidEqual(Guid, NV_STORE_FILE_SYSTEM_GUID)) {
    return "a variable store";
  }
  return GuidEqual(Guid, FFS3_FILE_SYSTEM_GUID) ? "FFSv3" : "another file system";
}

// Where the volumes are looked for: from the flash's first byte (the platform image's, when the
// flash was assembled from one) up to the stand-in.
uint32_t FlashStart() {
  const uint32_t Linked = AddressOf(__flash_start);
  if (gStandIn.Source == nullptr) {
    return Linked;
  }
  const uint32_t Base = gStandIn.Source->FlashBase;
  if (Base % FFS_FILE_ALIGNMENT != 0 || Base >= AddressOf(__standin_start)) {
    Put("image record: flash base ");
    PutHex(Base, 8);
    Put(" is not below the stand-in on an 8-byte boundary, the linked base is used\n");
    gStandIn.Clean = false;
    return Linked;
  }
  return Base;
}

// Looks for volume headers from the flash base up to the stand-in, 8-byte aligned; walks each
// FFS2 volume and passes over the others (a variable store, FFSv3): nothing is dispatched from
// them, and they are no fault.
uint32_t FindAndWalkVolumes() {
  const uint32_t First = FlashStart();
  const uint32_t Last = AddressOf(__standin_start);
  uint32_t Found = 0;
  for (uint32_t At = First; At < Last && Found < kMaxVolumes; At += FFS_FILE_ALIGNMENT) {
    const auto *Header = reinterpret_cast<const FV_HEADER *>(static_cast<uintptr_t>(At));
    if (Header->Signature != FV_SIGNATURE) {
      continue;
    }
    Volume Fv{};
    const VolumeFault Fault =
        CheckVolume(reinterpret_cast<const uint8_t *>(Header), Last - At, &Fv);
    Put("volume at ");
    PutHex(At, 8);
    Put(": ");
    if (Fault == VolumeFault::NotFfs2) {
      Put(FileSystemName(Header->FileSystemGuid));
      Put(" (file system ");
      PutGuid(Header->FileSystemGuid);
      Put("), not FFS2: nothing is dispatched from it, skipped\n");
      if (Header->FvLength > FFS_FILE_ALIGNMENT && Header->FvLength <= Last - At) {
        At += static_cast<uint32_t>(Header->FvLength & ~uint64_t{FFS_FILE_ALIGNMENT - 1}) -
              FFS_FILE_ALIGNMENT;
      }
      continue;
    }
    if (Fault != VolumeFault::None) {
      Put(VolumeFaultText(Fault));
      Put(", ignored\n");
      FileFault();
      continue;
    }
    PutDecimal(Fv.Size);
    Put(" bytes, ");
    PutDecimal(Fv.BlockCount);
    Put(" blocks of ");
    PutDecimal(Fv.BlockLength);
    Put(Fv.ErasedByte == 0xFF ? ", erase polarity 1\n" : ", erase polarity 0\n");
    WalkVolume(Fv);
    Found++;
    At += Fv.Size - FFS_FILE_ALIGNMENT;  // the next volume can only start after this one
  }
  return Found;
}

void ReportUndispatched(const Peim &Module) {
  PutModule(Module);
  Put("not dispatched, ");
  const DepexResult Result = EvaluateDepex(Module.Depex, Module.DepexSize, InstalledPpis());
  if (Result == DepexResult::Malformed) {
    Put("its dependency expression is malformed\n");
    return;
  }
  Put("its dependency expression was never satisfied; not installed:");
  uint32_t Offset = 0;
  EFI_GUID Guid;
  while (NextDepexPush(Module.Depex, Module.DepexSize, &Offset, &Guid)) {
    if (FindPpi(InstalledPpis(), Guid, 0) == nullptr) {
      Put(" ");
      PutPpiName(Guid);
    }
  }
  Put("\n");
}

// Every PEIM the platform record requires, found among the volumes' PEIMs by its file GUID,
// was dispatched and returned EFI_SUCCESS. Says what went wrong for each one that did not.
bool IsRequiredFile(const EFI_GUID &Name) {
  const PLATFORM_RECORD *Record = PlatformRecord();
  if (Record == nullptr || Record->RequiredCount > PLATFORM_REQUIRED_MAX) {
    return true;  // nothing says which PEIMs may be left: every one is needed
  }
  for (uint32_t Required = 0; Required < Record->RequiredCount; Required++) {
    if (GuidEqual(Name, Record->Required[Required])) {
      return true;
    }
  }
  return false;
}

bool IsRequired(const Peim &Module) {
  return IsRequiredFile(static_cast<const FFS_FILE_HEADER *>(Module.File)->Name);
}

bool RequiredPeimsRan() {
  const PLATFORM_RECORD *Record = PlatformRecord();
  if (Record == nullptr || Record->RequiredCount > PLATFORM_REQUIRED_MAX) {
    Put(Record == nullptr ? "platform record: none, so no PEIM is known to be required\n"
                          : "platform record: more required PEIMs than it has room for\n");
    return false;
  }
  uint32_t Ran = 0;
  for (uint32_t Required = 0; Required < Record->RequiredCount; Required++) {
    const EFI_GUID &Guid = Record->Required[Required];
    uint32_t Index = 0;
    while (
        Index < gStandIn.PeimCount &&
        !GuidEqual(static_cast<const FFS_FILE_HEADER *>(gStandIn.Peims[Index].File)->Name, Guid)) {
      Index++;
    }
    const char *Fault = nullptr;
    if (Index == gStandIn.PeimCount) {
      Fault = ": not among the PEIMs found in the volumes";
    } else if (gStandIn.Peims[Index].Pass == 0) {
      Fault = ": not dispatched";
    } else if (gStandIn.Images[Index].Status != 0) {
      Fault = ": returned ";
    }
    if (Fault == nullptr) {
      Ran++;
      continue;
    }
    Put("required PEIM ");
    PutGuid(Guid);
    if (Index != gStandIn.PeimCount) {
      Put(" (");
      PutModuleName(Index);
      Put(")");
    }
    Put(Fault);
    if (Index != gStandIn.PeimCount && gStandIn.Peims[Index].Pass != 0) {
      PutHex(gStandIn.Images[Index].Status, 8);
    }
    Put("\n");
  }
  Put("required PEIMs: ");
  PutDecimal(Ran);
  Put(" of ");
  PutDecimal(Record->RequiredCount);
  Put(" dispatched and returned EFI_SUCCESS\n");
  return Ran == Record->RequiredCount;
}

// Where an instruction address lies: in a PEIM's TE image, in the stand-in, or elsewhere.
void PutWhere(uint32_t Address) {
  for (uint32_t Index = 0; Index < gStandIn.PeimCount; Index++) {
    const ModuleImage &Image = gStandIn.Images[Index];
    if (Address >= Image.Start && Address < Image.End) {
      Put("in ");
      PutModuleName(Index);
      Put(" (TE image offset ");
      PutHex(Address - Image.Start, 4);
      Put(")");
      return;
    }
  }
  const bool StandIn = Address >= AddressOf(__standin_start) && Address < PLATFORM_RECORD_ADDRESS;
  Put(StandIn ? "in the stand-in" : "outside every image");
}

void PutChipset(const ChipsetState &Chipset) {
  Put("chipset: PMBASE ");
  PutHex(Chipset.PmBase, 8);
  Put(", ACPI_CNTL ");
  PutHex(Chipset.AcpiControl, 2);
  Put(Chipset.TimerCounts ? ", PM timer at 0x1808 counts" : ", PM timer at 0x1808 does NOT count");
  Put("; SMBus base register ");
  PutHex(Chipset.SmbusBar, 4);
  Put(" (written ");
  PutHex(SMBUS_PLATFORM_BASE | 1u, 4);
  Put("), controller at ");
  PutHex(Chipset.SmbusBase, 4);
  Put("\n");
}

}  // namespace

}  // namespace flashboot

// Every exception and the watchdog's NMI end here (Exceptions.S), on the stack that was in use.
extern "C" [[noreturn]] void StandInException(const flashboot::EXCEPTION_FRAME *Frame) {
  using namespace flashboot;
  const uint32_t Running = gStandIn.Running;
  if (Frame->Vector == EXCEPTION_NMI && WatchdogExpired()) {
    Put("watchdog: ");
    if (Running != 0) {
      PutModuleName(Running - 1);
    } else {
      Put("the stand-in");
    }
    Put(" did not return within ");
    PutDecimal(WATCHDOG_BOUND_MS);
    Put(" ms, stopped at ");
  } else {
    Put("exception: vector ");
    PutDecimal(Frame->Vector);
    Put(" (");
    Put(ExceptionName(Frame->Vector));
    Put("), error code ");
    PutHex(Frame->ErrorCode, 4);
    Put(", at ");
  }
  PutHex(Frame->Eip, 8);
  Put(" ");
  PutWhere(Frame->Eip);
  Put("\nMcuQemuBoot: stopped");
  if (Running != 0) {
    Put(" while ");
    PutModuleName(Running - 1);
    Put(" ran");
  }
  Put(", with failures\n");
  ExitQemu(kExitFailed);
}

extern "C" [[noreturn]] void StandInMain() {
  using namespace flashboot;
  InstallExceptionTable();
  Put("McuQemuBoot: reset vector and PEI stand-in, running from flash at ");
  PutHex(AddressOf(__standin_start), 8);
  Put("\n");
  ChipsetState Chipset{};
  if (!PrepareChipset(&Chipset)) {
    Put("McuQemuBoot: no ICH9 LPC bridge at 00:1F.0 or SMBus controller at 00:1F.3\n");
    ExitQemu(kExitNoBoot);
  }
  PutChipset(Chipset);
  PostCode(POST_CHIPSET_READY);
  const bool Watchdog = StartWatchdog();
  Put(Watchdog ? "watchdog: TCO stops a module after "
               : "watchdog: NO_REBOOT stays set, the TCO "
                 "cannot stop a module after ");
  PutDecimal(WATCHDOG_BOUND_MS);
  Put(" ms\n");

  gStandIn.Clean = Chipset.TimerCounts && Watchdog;
  gStandIn.Source = ImageRecord();
  if (gStandIn.Source != nullptr) {
    Put("flash: assembled from a platform image starting at ");
    PutHex(gStandIn.Source->FlashBase, 8);
    Put(RequiredOnly() ? ", only the required PEIMs are dispatched\n" : "\n");
  }
  gStandIn.SmbusBase = Chipset.SmbusBase;
  gStandIn.Services = InitializePeiServices(Chipset.SmbusBase, PlatformPpis(), gStandIn.Source);
  if (FindAndWalkVolumes() == 0) {
    Put("McuQemuBoot: no firmware volume in flash\n");
    ExitQemu(kExitNoBoot);
  }

  const uint32_t Started =
      DispatchPeims(gStandIn.Peims, gStandIn.PeimCount, InstalledPpis(), StartPeim, nullptr);
  StopWatchdog();
  for (uint32_t Index = 0; Index < gStandIn.PeimCount; Index++) {
    const Peim &Module = gStandIn.Peims[Index];
    if (Module.Pass == 0) {
      ReportUndispatched(Module);
      // A platform's PEIM may wait for a PPI that this boot never installs, as on a board
      // without that part: only a required PEIM left waiting, or an expression that is
      // malformed, is a fault.
      gStandIn.Clean =
          gStandIn.Clean && !IsRequired(Module) &&
          EvaluateDepex(Module.Depex, Module.DepexSize, InstalledPpis()) != DepexResult::Malformed;
    }
  }
  gStandIn.Clean = RequiredPeimsRan() && gStandIn.Clean;
  Put("McuQemuBoot: ");
  PutDecimal(Started);
  Put(" of ");
  PutDecimal(gStandIn.PeimCount);
  Put(" PEIMs dispatched");
  Put(gStandIn.Clean ? ", every one returned EFI_SUCCESS\n" : ", with failures\n");
  ExitQemu(gStandIn.Clean ? kExitSuccess : kExitFailed);
}
