#include "Tools/Mcufw/ModuleFiles.h"

#include <filesystem>
#include <stdexcept>

#include <fmt/format.h>

#include "Ffs.h"
#include "FileArguments.h"
#include "Guid.h"
#include "Tools/Mcufw/Commands.h"

namespace mcufw {
namespace {

// An FFS file is at most 16 MiB, and so are the flash images of this project.
constexpr uint64_t kMaxModuleFileBytes = 16u << 20;

// Firmware volume header fields (PI standard, volume 3).
constexpr size_t kFvLengthOffset = 32;
constexpr size_t kFvSignatureOffset = 40;
constexpr size_t kFvAttributesOffset = 44;
constexpr size_t kFvHeaderLengthOffset = 48;
constexpr size_t kFvExtHeaderOffsetOffset = 52;
constexpr size_t kFvMinHeaderBytes = 56;
constexpr size_t kFvExtHeaderSizeOffset = 16;  // in the extended header, after its GUID
constexpr uint32_t kFvErasePolarity = 0x00000800;
constexpr uint8_t kFileTypePad = 0xF0;
constexpr uint8_t kFileStateDeleted = 0x10;
constexpr size_t kFileAlignment = 8;

uint64_t Little(std::span<const uint8_t> Bytes, size_t Offset, size_t Size) {
  uint64_t Value = 0;
  for (size_t Index = 0; Index < Size; Index++) {
    Value |= static_cast<uint64_t>(Bytes[Offset + Index]) << (8 * Index);
  }
  return Value;
}

// Rounds up by integer division, so Alignment must not be zero but need not be a power of two: 13
// with 8 gives 20 / 8 * 8 = 16.
size_t AlignUp(size_t Value, size_t Alignment) {
  return (Value + Alignment - 1) / Alignment * Alignment;
}

// The printable ASCII of a user-interface section (UTF-16LE, terminated).
std::string UiName(std::span<const uint8_t> File, const ffspack::ParsedSection &Section) {
  std::string Name;
  for (size_t At = Section.Offset + ffspack::SECTION_HEADER_SIZE;
       At + 1 < Section.Offset + Section.Size; At += 2) {
    const uint16_t Unit = static_cast<uint16_t>(File[At] | File[At + 1] << 8);
    if (Unit == 0) {
      break;
    }
    Name += Unit >= 0x20 && Unit < 0x7F ? static_cast<char>(Unit) : '?';
  }
  return Name;
}

KnownModule ModuleOfFfs(std::span<const uint8_t> File, const std::string &Fallback) {
  const ffspack::ParsedFile Parsed = ffspack::ParseFile(File);
  KnownModule Module{Fallback, ffspack::FormatGuid(Parsed.Name)};
  for (const ffspack::ParsedSection &Section : Parsed.Sections) {
    if (Section.Type == ffspack::SECTION_USER_INTERFACE) {
      std::string Name = UiName(File, Section);
      if (!Name.empty()) {
        Module.Name = Name;
      }
      break;
    }
  }
  return Module;
}

bool IsVolumeAt(std::span<const uint8_t> Bytes, size_t Offset) {
  if (Bytes.size() - Offset < kFvMinHeaderBytes ||
      std::string_view(reinterpret_cast<const char *>(&Bytes[Offset + kFvSignatureOffset]), 4) !=
          "_FVH") {
    return false;
  }
  const uint64_t Length = Little(Bytes, Offset + kFvLengthOffset, 8);
  const uint64_t HeaderLength = Little(Bytes, Offset + kFvHeaderLengthOffset, 2);
  if (Length > Bytes.size() - Offset || HeaderLength < kFvMinHeaderBytes || HeaderLength > Length ||
      HeaderLength % 2 != 0) {
    return false;
  }
  uint16_t Sum = 0;  // the header's 16-bit words sum to 0
  for (size_t At = 0; At < HeaderLength; At += 2) {
    Sum = static_cast<uint16_t>(Sum + Little(Bytes, Offset + At, 2));
  }
  return Sum == 0;
}

void AddVolumeFiles(std::span<const uint8_t> Volume, const std::string &File, size_t VolumeOffset,
                    std::vector<KnownModule> &Modules) {
  const bool ErasedHigh = (Little(Volume, kFvAttributesOffset, 4) & kFvErasePolarity) != 0;
  const size_t ExtHeader = Little(Volume, kFvExtHeaderOffsetOffset, 2);
  size_t Offset = Little(Volume, kFvHeaderLengthOffset, 2);
  if (ExtHeader != 0 && ExtHeader + kFvExtHeaderSizeOffset + 4 <= Volume.size()) {
    Offset = ExtHeader + Little(Volume, ExtHeader + kFvExtHeaderSizeOffset, 4);
  }
  for (Offset = AlignUp(Offset, kFileAlignment);
       Offset + ffspack::FILE_HEADER_SIZE <= Volume.size();
       Offset = AlignUp(Offset, kFileAlignment)) {
    const auto Header = Volume.subspan(Offset, ffspack::FILE_HEADER_SIZE);
    if (std::all_of(Header.begin(), Header.end(),
                    [&](uint8_t B) { return B == (ErasedHigh ? 0xFF : 0x00); })) {
      break;  // free space
    }
    const size_t Size = Little(Header, ffspack::FILE_SIZE_OFFSET, 3);
    if (Size < ffspack::FILE_HEADER_SIZE || Size > Volume.size() - Offset) {
      throw std::runtime_error(fmt::format("{}: volume at 0x{:X}: file at 0x{:X} has size {}", File,
                                           VolumeOffset, Offset, Size));
    }
    const uint8_t State = static_cast<uint8_t>(ErasedHigh ? ~Header[ffspack::FILE_STATE_OFFSET]
                                                          : Header[ffspack::FILE_STATE_OFFSET]);
    if (Header[ffspack::FILE_TYPE_OFFSET] != kFileTypePad && (State & kFileStateDeleted) == 0) {
      try {
        Modules.push_back(ModuleOfFfs(Volume.subspan(Offset, Size), "(no name)"));
      } catch (const ffspack::FormatError &Error) {
        throw std::runtime_error(fmt::format("{}: volume at 0x{:X}: file at 0x{:X}: {}", File,
                                             VolumeOffset, Offset, Error.what()));
      }
    }
    Offset += Size;
  }
}

}  // namespace

std::vector<KnownModule> ReadModuleFile(const std::string &File) {
  const std::vector<uint8_t> Bytes =
      toolfiles::ReadInputFile(File, kMaxModuleFileBytes, "module file");
  const std::span<const uint8_t> All(Bytes);
  if (Bytes.size() >= 2 &&
      ((Bytes[0] == 'M' && Bytes[1] == 'Z') || (Bytes[0] == 'V' && Bytes[1] == 'Z'))) {
    throw std::runtime_error(
        fmt::format("{}: a {} image carries no module GUID; give its FFS file or --guid NAME=GUID",
                    File, Bytes[0] == 'M' ? "PE32" : "TE"));
  }
  std::vector<KnownModule> Modules;
  bool Volumes = false;
  for (size_t Offset = 0; Offset + kFvMinHeaderBytes <= Bytes.size(); Offset += kFileAlignment) {
    if (IsVolumeAt(All, Offset)) {
      const size_t Length = Little(All, Offset + kFvLengthOffset, 8);
      AddVolumeFiles(All.subspan(Offset, Length), File, Offset, Modules);
      Volumes = true;
      Offset += AlignUp(Length, kFileAlignment) - kFileAlignment;
    }
  }
  if (Volumes) {
    return Modules;
  }
  try {
    return {ModuleOfFfs(All, std::filesystem::path(File).stem().string())};
  } catch (const ffspack::FormatError &Error) {
    throw std::runtime_error(fmt::format(
        "{}: neither an FFS file nor a firmware volume (as an FFS file: {})", File, Error.what()));
  }
}

KnownModule ParseGuidOption(const std::string &Text) {
  // Splitting at the last '=' lets a name contain one: "A=B=GUID" names "A=B". An empty name is
  // refused.
  const size_t Equals = Text.rfind('=');
  std::optional<ffspack::Guid> Guid;
  if (Equals != std::string::npos && Equals > 0) {
    Guid = ffspack::ParseGuid(std::string_view(Text).substr(Equals + 1));
  }
  if (!Guid) {
    throw UsageError(fmt::format("--guid: '{}' is not NAME=GUID (GUID as 8-4-4-4-12)", Text));
  }
  return {Text.substr(0, Equals), ffspack::FormatGuid(*Guid)};
}

std::vector<KnownModule> KnownModules(const std::vector<std::string> &Files,
                                      const std::vector<std::string> &Guids) {
  std::vector<KnownModule> Modules;
  for (const std::string &Text : Guids) {
    Modules.push_back(ParseGuidOption(Text));
  }
  for (const std::string &File : Files) {
    for (KnownModule &Module : ReadModuleFile(File)) {
      Modules.push_back(std::move(Module));
    }
  }
  return Modules;
}

}  // namespace mcufw
