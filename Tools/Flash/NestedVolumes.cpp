#include "Tools/Flash/NestedVolumes.h"

#include "Tools/Flash/Encapsulation.h"

namespace flash {

namespace {

struct Walk {
  uint64_t &Budget;
  std::vector<NestedVolume> Found;

  void Volume(std::span<const uint8_t> Bytes, const ParsedVolume &Volume, unsigned Depth) {
    for (const VolumeFile &File : Volume.Files) {
      if (File.File.Sections.empty()) {
        continue;
      }
      const auto Body = Bytes.subspan(File.Offset, File.File.Size);
      Sections(Body, File.File.Sections, File.File.Name, Depth + 1, 0);
    }
  }

  void Sections(std::span<const uint8_t> Bytes, const std::vector<ParsedSection> &List,
                const Guid &Holder, unsigned Depth, unsigned Wrapped) {
    if (Depth > NESTED_VOLUME_LEVELS || Wrapped > ENCAPSULATION_LEVELS) {
      return;
    }
    for (const ParsedSection &Section : List) {
      try {
        if (Section.Type == SECTION_FIRMWARE_VOLUME_IMAGE) {
          const auto Body = Bytes.subspan(Section.BodyOffset(), Section.BodySize());
          Found.push_back({Holder, Depth, ParseVolume(Body)});
          const ParsedVolume Inner = Found.back().Volume;
          Volume(Body, Inner, Depth);
        } else if (Section.Type == SECTION_GUID_DEFINED || Section.Type == SECTION_COMPRESSION) {
          const auto Opened =
              OpenEncapsulation(Section.Type, Bytes.subspan(Section.Offset, Section.Size),
                                Section.HeaderSize, &Budget);
          if (Opened) {
            Sections(Opened->Bytes, Opened->Sections, Holder, Depth, Wrapped + 1);
          }
        }
      } catch (const FormatError &) {
        // Not a volume or not decodable: nothing nested to look into here.
      }
    }
  }
};

}  // namespace

std::vector<NestedVolume> NestedVolumes(std::span<const uint8_t> Bytes, const ParsedVolume &Volume,
                                        uint64_t &Budget) {
  Walk Each{Budget, {}};
  Each.Volume(Bytes, Volume, 0);
  return std::move(Each.Found);
}

}  // namespace flash
