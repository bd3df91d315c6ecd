/*
 * Plays the PEI foundation for a module: the constructor fills a services table in which LocatePpi
 * is the one working service, and Start calls the module's entry with a pointer to that table. A
 * service receives the same pointer back, FoundationOf turns it into the PeiFoundation, and a
 * member function there does the work and logs the outcome on the machine. LocatePpi hands out the
 * SMBus and variable PPIs held in the object, as far as the board's switches allow.
 */
#include "HostPei/PeiFoundation.h"

#include <cstdarg>
#include <cstring>
#include <nlohmann/json.hpp>

#include "HostPei/PpiCommon.h"
#include "HostPei/StatusName.h"

namespace hostpei {
namespace {

// The PI revision this table claims: 1.70.
constexpr UINT32 kPeiServicesRevision = (1u << 16) | 70;

// Services() returns the address of Host_.Table, the first member of HostServices, so the cast
// gets back to Host_ and its Foundation pointer. It holds only for a pointer that came from
// Services().
PeiFoundation &FoundationOf(const EFI_PEI_SERVICES **PeiServices) {
  return *reinterpret_cast<const HostServices *>(PeiServices)->Foundation;
}

// One refusing function per unused table entry, so that the log can name the service called.
template <size_t Index>
EFI_STATUS EFIAPI Refuse(const EFI_PEI_SERVICES **PeiServices, ...) {
  // The order must match the indexes the constructor assigns: Refuse<15> sits in ReportStatusCode
  // and logs kNames[15]. The assertion below catches an index past the end, but not two names
  // swapped.
  static constexpr const char *kNames[] = {
      "InstallPpi",         "ReInstallPpi",      "NotifyPpi",
      "GetBootMode",        "SetBootMode",       "GetHobList",
      "CreateHob",          "FfsFindNextVolume", "FfsFindNextFile",
      "FfsFindSectionData", "InstallPeiMemory",  "AllocatePages",
      "AllocatePool",       "CopyMem",           "SetMem",
      "ReportStatusCode",   "ResetSystem",       "FfsFindFileByName",
      "FfsGetFileInfo",     "FfsGetVolumeInfo",  "RegisterForShadow",
      "FindSectionData3",   "FfsGetFileInfo2",   "ResetSystem2",
      "FreePages"};
  static_assert(Index < std::size(kNames));
  return FoundationOf(PeiServices).Unsupported(kNames[Index]);
}

}  // namespace

PeiFoundation::PeiFoundation(sim::Machine &Machine)
    : Machine_(Machine),
      Table_{},
      Host_{&Table_, this},
      Smbus_{},
      Variable_{},
      SmbusGuid_(EFI_PEI_SMBUS2_PPI_GUID),
      VariableGuid_(EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID) {
  Table_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  Table_.Hdr.Revision = kPeiServicesRevision;
  Table_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  Table_.InstallPpi = Refuse<0>;
  Table_.ReInstallPpi = Refuse<1>;
  Table_.LocatePpi = LocatePpi;
  Table_.NotifyPpi = Refuse<2>;
  Table_.GetBootMode = Refuse<3>;
  Table_.SetBootMode = Refuse<4>;
  Table_.GetHobList = Refuse<5>;
  Table_.CreateHob = Refuse<6>;
  Table_.FfsFindNextVolume = Refuse<7>;
  Table_.FfsFindNextFile = Refuse<8>;
  Table_.FfsFindSectionData = Refuse<9>;
  Table_.InstallPeiMemory = Refuse<10>;
  Table_.AllocatePages = Refuse<11>;
  Table_.AllocatePool = Refuse<12>;
  Table_.CopyMem = Refuse<13>;
  Table_.SetMem = Refuse<14>;
  Table_.ReportStatusCode = Refuse<15>;
  Table_.ResetSystem = Refuse<16>;
  // These two are interface pointers, not functions, so no Refuse entry can stand here; a module
  // that reads them finds null.
  Table_.CpuIo = nullptr;
  Table_.PciCfg = nullptr;
  Table_.FfsFindFileByName = Refuse<17>;
  Table_.FfsGetFileInfo = Refuse<18>;
  Table_.FfsGetVolumeInfo = Refuse<19>;
  Table_.RegisterForShadow = Refuse<20>;
  Table_.FindSectionData3 = Refuse<21>;
  Table_.FfsGetFileInfo2 = Refuse<22>;
  Table_.ResetSystem2 = Refuse<23>;
  Table_.FreePages = Refuse<24>;

  InitSmbusPpi(Smbus_, Machine);
  InitVariablePpi(Variable_, Machine);
  // The descriptors point at GUIDs and PPIs inside this object, and Host_ points at Table_, so
  // what a module is given stays valid only while the foundation lives and stays in place.
  SmbusDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI, &SmbusGuid_, &Smbus_.Ppi};
  VariableDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                         &VariableGuid_, &Variable_.Ppi};
}

EFI_STATUS PeiFoundation::Start(const ModuleImage &Image) {
  sim::ScopedMachine Use(Machine_);
  Machine_.LogPei("_ModuleEntryPoint", {{"module", Image.Name()}, {"event", "start"}});
  // The file handle is null. If the deadline exception leaves the entry, the "return" record below
  // is not written and the caller logs the hang.
  EFI_STATUS Status = Image.Entry()(nullptr, Services());
  Machine_.LogPei(
      "_ModuleEntryPoint",
      {{"module", Image.Name()}, {"event", "return"}, {"status", EfiStatusName(Status)}});
  return Status;
}

EFI_STATUS PeiFoundation::Unsupported(const char *Service) {
  Machine_.LogPei(Service, {{"status", EfiStatusName(EFI_UNSUPPORTED)}});
  return EFI_UNSUPPORTED;
}

EFI_STATUS EFIAPI PeiFoundation::LocatePpi(const EFI_PEI_SERVICES **PeiServices,
                                           const EFI_GUID *Guid, UINTN Instance,
                                           EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  return FoundationOf(PeiServices).Locate(Guid, Instance, PpiDescriptor, Ppi);
}

EFI_STATUS PeiFoundation::Locate(const EFI_GUID *Guid, UINTN Instance,
                                 EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  nlohmann::json Details = nlohmann::json::object();
  EFI_STATUS Status = EFI_NOT_FOUND;
  if (Guid == nullptr || Ppi == nullptr) {
    Status = EFI_INVALID_PARAMETER;
  } else {
    Details["guid"] = GuidText(*Guid);
    Details["instance"] = Instance;
    // The switches are read at each call. A PPI switched off falls through both tests and ends as
    // EFI_NOT_FOUND, just like an unknown GUID.
    const sim::PeiSwitches &Switches = Machine_.Board().Pei;
    EFI_PEI_PPI_DESCRIPTOR *Found = nullptr;
    if (GuidEqual(*Guid, SmbusGuid_) && Switches.SmbusPpiPresent) {
      Found = &SmbusDescriptor_;
    } else if (GuidEqual(*Guid, VariableGuid_) && Switches.VariablePpiPresent) {
      Found = &VariableDescriptor_;
    }
    // Each PPI is installed once: only instance 0 exists.
    if (Found != nullptr && Instance == 0) {
      *Ppi = Found->Ppi;
      // The descriptor is optional for the caller, unlike Ppi; on failure neither output is
      // written.
      if (PpiDescriptor != nullptr) {
        *PpiDescriptor = Found;
      }
      Status = EFI_SUCCESS;
    }
  }
  // Reached on every path, so failed lookups are logged too; with a null argument the entry has a
  // status but no GUID or instance.
  Details["status"] = EfiStatusName(Status);
  Machine_.LogPei("LocatePpi", std::move(Details));
  return Status;
}

}  // namespace hostpei
