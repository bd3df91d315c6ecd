#include "Harness/Qemu/TeImage.h"

namespace flashboot {

namespace {

// The PE headers a TE header replaces hold at least the PE signature, the COFF header and a
// PE32 optional header of 96 bytes before its directories.
constexpr uint32_t kMinimumStripped = 4 + 20 + 96;

}  // namespace

const char *TeFaultText(TeFault Fault) {
  switch (Fault) {
    case TeFault::None:
      return "valid";
    case TeFault::TooSmall:
      return "TE image too small for its headers";
    case TeFault::NoSignature:
      return "no TE signature";
    case TeFault::NotI386:
      return "TE machine is not i386";
    case TeFault::BadStrippedSize:
      return "TE stripped size impossible";
    case TeFault::NotRebasedHere:
      return "image not rebased for its flash address";
    case TeFault::SectionOutside:
      return "a section lies outside the TE image";
    case TeFault::NeedsLoader:
      return "section layout needs a loader";
    case TeFault::WritableSection:
      return "writable section";
    case TeFault::EntryOutside:
      return "entry point outside the code";
  }
  return "unknown";
}

TeFault CheckTeImage(const uint8_t *Body, uint32_t Size, uint32_t Address, TeImage *Out) {
  if (Size < sizeof(TE_HEADER)) {
    return TeFault::TooSmall;
  }
  const auto *Header = reinterpret_cast<const TE_HEADER *>(Body);
  if (Header->Signature != TE_SIGNATURE) {
    return TeFault::NoSignature;
  }
  if (Header->Machine != TE_MACHINE_I386) {
    return TeFault::NotI386;
  }
  const uint32_t Sections = Header->NumberOfSections;
  if (Size - sizeof(TE_HEADER) < Sections * sizeof(TE_SECTION_HEADER)) {
    return TeFault::TooSmall;
  }
  const uint32_t Stripped = Header->StrippedSize;
  if (Stripped < kMinimumStripped) {
    return TeFault::BadStrippedSize;
  }
  // Byte N of the TE image is byte N + Stripped - 40 of the PE32 file it came from; a PE32
  // file whose file and memory layouts agree then runs here at this base.
  const uint64_t Base = static_cast<uint64_t>(Address) + sizeof(TE_HEADER) - Stripped;
  if (Header->ImageBase != Base) {
    return TeFault::NotRebasedHere;
  }
  const uint32_t Delta = Stripped - static_cast<uint32_t>(sizeof(TE_HEADER));
  const auto *Table = reinterpret_cast<const TE_SECTION_HEADER *>(Body + sizeof(TE_HEADER));
  bool EntryInCode = false;
  uint32_t End = 0;
  for (uint32_t Index = 0; Index < Sections; Index++) {
    const TE_SECTION_HEADER &Section = Table[Index];
    if (Section.VirtualSize > Section.SizeOfRawData) {
      return TeFault::NeedsLoader;  // memory beyond the file's bytes would have to be zeroed
    }
    if (Section.SizeOfRawData == 0) {
      continue;
    }
    if (Section.PointerToRawData < Stripped || Section.PointerToRawData - Delta > Size ||
        Section.SizeOfRawData > Size - (Section.PointerToRawData - Delta)) {
      return TeFault::SectionOutside;
    }
    if (Section.VirtualAddress != Section.PointerToRawData) {
      return TeFault::NeedsLoader;
    }
    if (Section.Characteristics & SCN_MEM_WRITE) {
      return TeFault::WritableSection;
    }
    const uint32_t Rva = Header->AddressOfEntryPoint;
    if ((Section.Characteristics & SCN_MEM_EXECUTE) && Rva >= Section.VirtualAddress &&
        Rva - Section.VirtualAddress < Section.VirtualSize) {
      EntryInCode = true;
    }
    const uint32_t SectionEnd =
        Address + (Section.PointerToRawData - Delta) + Section.SizeOfRawData;
    End = SectionEnd > End ? SectionEnd : End;
  }
  if (!EntryInCode) {
    return TeFault::EntryOutside;
  }
  *Out = {static_cast<uint32_t>(Base), static_cast<uint32_t>(Base) + Header->AddressOfEntryPoint,
          End};
  return TeFault::None;
}

}  // namespace flashboot
