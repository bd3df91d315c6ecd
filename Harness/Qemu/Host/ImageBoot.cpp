/*
 * Boots a firmware image under QEMU and judges whether our modules in it behave as the built ones
 * do. RunImageBoot reads the image and the built files, has AssembleImageFlash make two flash
 * contents from them, and runs QEMU once on each: the reference and the image under test.
 * JudgeModule then compares the two runs for each placed module, using the console, the
 * instruction trace and the bus traffic. Every check appends to one shared fault list, and once
 * both runs have taken place that list alone decides between passed and failed. Input that cannot
 * be used, or a QEMU that does not start, ends earlier as refused.
 */
#include "Harness/Qemu/Host/ImageBoot.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <ostream>

#include "Harness/Qemu/Host/ImageFlash.h"
#include "Harness/Qemu/Host/QemuHarness.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Flash/Ffs.h"
#include "Tools/Flash/FlashImage.h"

namespace qemuimage {

namespace {

namespace fs = std::filesystem;

// Our modules, in the order the verdict names them.
constexpr const char *kModules[] = {"McuCmosGuardPei", "McuSetupPei"};

// The size is checked before anything is read, so an oversized file is never loaded. Failures are
// thrown as FormatError, the one type RunImageBoot turns into a refusal.
Bytes ReadFile(const fs::path &Path, const char *What) {
  std::error_code Error;
  const auto Size = fs::file_size(Path, Error);
  // On failure file_size returns the largest value of its type, so both conditions hold then; the
  // message tests Error first to give the real reason.
  if (Error || Size > flash::kMaxFlashImageBytes) {
    throw flash::FormatError(fmt::format("{} {}: {}", What, Path.string(),
                                         Error ? Error.message() : "larger than 64 MiB"));
  }
  return qemurun::ReadBytes(Path);
}

// Takes each module's Name from its parsed .ffs and its code from the .te beside it. Both files
// must be readable for every entry of kModules, even if the image holds only one of the modules.
std::vector<BuiltModule> BuiltModules(const fs::path &Images) {
  std::vector<BuiltModule> Modules;
  for (const char *Name : kModules) {
    const Bytes Ffs = ReadFile(Images / (std::string(Name) + ".ffs"), "built module");
    Modules.push_back(
        {Name, flash::ParseFile(Ffs).Name, ReadFile(Images / (std::string(Name) + ".te"), "")});
  }
  return Modules;
}

// The byte McuSetupPei sent to MCU register 0x20, as the bus carried it.
std::optional<std::string> SetupByteOnTheBus(const std::vector<std::string> &Traffic) {
  // The prefix is seven characters long, so "W5D 20 1A" gives "1A". The first matching write wins;
  // later ones are ignored.
  for (const std::string &Each : Traffic) {
    if (Each.rfind("W5D 20 ", 0) == 0) {
      return Each.substr(7);
    }
  }
  return std::nullopt;
}

// The verdict on one module: where it ran from, what ran, what it did. Faults go to Faults.
std::string JudgeModule(const PlacedModule &Module, const qemurun::QemuResult &Run,
                        const qemurun::QemuResult &Reference, std::optional<uint8_t> SetupOption,
                        std::vector<std::string> &Faults) {
  // Faults already holds those of the run and of earlier modules, so the count at entry is what
  // tells this module's own faults apart at the end.
  const size_t Before = Faults.size();
  const auto Fault = [&](std::string Text) { Faults.push_back(Module.Name + ": " + Text); };
  if (Module.Mismatch) {
    Fault("not the built module: " + *Module.Mismatch);
  }
  const auto Found = qemurun::ModuleOf(Run.Console, Module.ConsoleName);
  if (!Found) {
    Fault("the stand-in did not run it");
    // The empty line makes the caller print no verdict for this module; the fault just recorded
    // still fails the run.
    return "";
  }
  if (Found->Status != "0x00000000") {
    Fault("returned " + Found->Status);
  }
  if (Found->ImageStart != Module.TeAddress) {
    Fault(fmt::format("ran from a TE image at 0x{:08X}, not from the image's at 0x{:08X}",
                      Found->ImageStart, Module.TeAddress));
  }
  const auto Addresses = qemurun::InstructionAddresses(
      qemurun::TraceWindow(Run.Trace, Found->StartCode, Found->EndCode, true));
  const auto Inside = [&](uint64_t At) { return At >= Found->ImageStart && At < Found->ImageEnd; };
  const size_t Own = static_cast<size_t>(std::count_if(Addresses.begin(), Addresses.end(), Inside));
  if (std::find(Addresses.begin(), Addresses.end(), Found->Entry) == Addresses.end()) {
    Fault(fmt::format("QEMU's trace shows no instruction at its entry 0x{:08X}", Found->Entry));
  }
  for (uint64_t At : Addresses) {
    if (!Inside(At) && At < kStandInStart) {
      Fault(fmt::format("an instruction ran at 0x{:08X}, outside its image and the stand-in", At));
      break;
    }
  }
  const auto Traffic = qemurun::ModuleTraffic(Run, Module.ConsoleName);
  // The reference is looked up by Name and the tested run by ConsoleName, as the console may call
  // the module differently in the two boots.
  const auto Expected = qemurun::ModuleTraffic(Reference, Module.Name);
  if (Traffic != Expected) {
    // The four-iterator mismatch stops at the shorter list, so a missing tail is found too: three
    // matching accesses where five are expected report access 4 of 5 as "nothing".
    const auto Differ =
        std::mismatch(Traffic.begin(), Traffic.end(), Expected.begin(), Expected.end());
    Fault(
        fmt::format("its bus and port accesses differ from the built image's boot at access "
                    "{} of {}: {} where the built image's boot has {}",
                    Differ.first - Traffic.begin() + 1, Expected.size(),
                    Differ.first == Traffic.end() ? "nothing" : *Differ.first,
                    Differ.second == Expected.end() ? "nothing" : *Differ.second));
  }
  std::string Line = fmt::format(
      "{} ran from the image's bytes at offset 0x{:X} (flash 0x{:08X}), entry 0x{:08X}: {} "
      "instructions translated in its TE image, the rest in the stand-in; {} bus and port "
      "accesses {}",
      Module.Name, Module.TeOffset, Module.TeAddress, Found->Entry, Own, Traffic.size(),
      Traffic == Expected ? "as in the built image's boot" : "NOT as in the built image's boot");
  if (const auto Sent = SetupByteOnTheBus(Traffic)) {
    Line += fmt::format("; sent 0x{} to MCU register 0x20", *Sent);
    if (SetupOption) {
      // The comparison is between texts, so the option is formatted as two upper-case digits: 0x0A
      // becomes "0A", not "A".
      const std::string Live = fmt::format("{:02X}", *SetupOption);
      Line += Live == *Sent ? ", the live \"Setup\"'s byte at 0xD3F" : "";
      if (Live != *Sent) {
        Fault(
            fmt::format("sent 0x{} to MCU register 0x20, the live \"Setup\"'s byte at 0xD3F is "
                        "0x{}",
                        *Sent, Live));
      }
    }
  }
  return Line + (Faults.size() == Before ? "" : " (with faults)");
}

}  // namespace

// Returns kImageBootRefused when no comparison took place, otherwise passed or failed. Only
// FormatError is caught; other exceptions reach the caller.
int RunImageBoot(const ImageBootOptions &Options, std::ostream &Out) {
  ImageFlash Flash;
  try {
    const Bytes Image = ReadFile(Options.Image, "image");
    const Bytes StandIn = ReadFile(Options.ImagesDir / "McuQemuFlash.bin", "built flash image");
    Flash = AssembleImageFlash(Image, Options.Base, StandIn, BuiltModules(Options.ImagesDir));
  } catch (const flash::FormatError &Error) {
    fmt::print(Out, "qemu image: {}: {}, stopped\n", cli::EscapeText(Options.Image.string()),
               cli::EscapeText(Error.what()));
    return kImageBootRefused;
  }
  fmt::print(Out, "image: {}, flash 0x{:08X}..0xFFFFFFFF of QEMU's {} bytes from 0x{:08X}\n",
             cli::EscapeText(Options.Image.string()), Flash.FileBase, Flash.Flash.size(),
             Flash.FlashBase);
  for (const std::string &Line : Flash.Report) {
    fmt::print(Out, "{}\n", Line);
  }
  // Each run gets its own directory, so the records of one do not overwrite those of the other.
  fs::create_directories(Options.WorkDir / "image");
  fs::create_directories(Options.WorkDir / "reference");
  // Both runs share the QEMU binary, machine arguments and timeout, so that a difference in
  // behaviour comes from the flash contents.
  const auto Reference = qemurun::RunQemu(Options.Qemu, Options.MachineArguments, Flash.Reference,
                                          Options.WorkDir / "reference", Options.TimeoutSeconds);
  const auto Run = qemurun::RunQemu(Options.Qemu, Options.MachineArguments, Flash.Flash,
                                    Options.WorkDir / "image", Options.TimeoutSeconds);
  if (!Run || !Reference) {
    fmt::print(Out, "qemu image: {} could not be started\n", Options.Qemu.string());
    return kImageBootRefused;
  }
  Out << Run->Console;

  std::vector<std::string> Faults;
  // isa-debug-exit turns a written value V into status (V << 1) | 1, so success is 1, from V = 0,
  // and not the usual 0. A failed reference does not stop the judging; it only adds a fault.
  if (Reference->ExitStatus != 1) {
    Faults.push_back(
        fmt::format("the built image's boot with the same \"Setup\" failed (QEMU "
                    "status {}, {}): nothing to compare with",
                    Reference->ExitStatus, (Options.WorkDir / "reference").string()));
  }
  if (Run->ExitStatus != 1) {
    Faults.push_back(
        fmt::format("the stand-in's verdict is a failure (QEMU status {})", Run->ExitStatus));
  }
  // The contents alone would miss a write that stored the same bytes again, so the trace must also
  // show no accesses to the flash device.
  if (Run->FlashAfter != Flash.Flash || !qemurun::FlashDeviceAccesses(Run->Trace).empty()) {
    Faults.push_back("the flash was written during the boot");
  }
  for (const PlacedModule &Module : Flash.Modules) {
    const std::string Line = JudgeModule(Module, *Run, *Reference, Flash.SetupOption, Faults);
    if (!Line.empty()) {
      fmt::print(Out, "verdict: {}\n", Line);
    }
  }
  // An absent module is reported but adds no fault, so an image need not contain both.
  for (const char *Name : kModules) {
    if (std::none_of(Flash.Modules.begin(), Flash.Modules.end(),
                     [&](const PlacedModule &Module) { return Module.Name == Name; })) {
      fmt::print(Out, "verdict: {} is not in the image, not booted\n", Name);
    }
  }
  for (const std::string &Fault : Faults) {
    fmt::print(Out, "verdict: FAULT {}\n", Fault);
  }
  fmt::print(Out, "verdict: {}\n",
             Faults.empty()
                 ? "every module of ours in the image ran from its bytes and did "
                   "what the built images do"
                 : fmt::format("FAILED, {} fault{} (QEMU's records in {})", Faults.size(),
                               Faults.size() == 1 ? "" : "s", Options.WorkDir.string()));
  return Faults.empty() ? kImageBootPassed : kImageBootFailed;
}

}  // namespace qemuimage
