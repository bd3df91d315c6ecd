// Writes the field-like seeds of the readers' fuzzers (Tests/Fuzz/Corpus) from the field-image
// generator: a 1 MiB image for the whole-image readers and editors, its volumes and files for
// the volume, FFS and PE32 readers, each after the fuzzer's own leading bytes (none of them
// asks for a repair: the seeds are whole).
//
//   field-image-seeds CORPUS_DIR
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "Tests/Tools/Flash/FieldImage.h"
#include "Tests/Tools/Flash/ImageFixture.h"
#include "Tools/FfsPack/PeimFile.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Te.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

void Write(const fs::path &Dir, const std::string &Name, const Bytes &Prefix,
           std::span<const uint8_t> Body) {
  fs::create_directories(Dir);
  std::ofstream Out(Dir / Name, std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Prefix.data()),
            static_cast<std::streamsize>(Prefix.size()));
  Out.write(reinterpret_cast<const char *>(Body.data()), static_cast<std::streamsize>(Body.size()));
}

std::span<const uint8_t> Part(const Bytes &Image, uint32_t Offset, uint32_t Size) {
  return std::span(Image).subspan(Offset, Size);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::cerr << "usage: field-image-seeds CORPUS_DIR\n";
    return 2;
  }
  const fs::path Corpus = argv[1];
  const fieldimage::FieldImage Image = fieldimage::BuildFieldImage();
  const flash::FlashImage Read = flash::ReadFlashImage(Image.Bytes, Image.Base);

  // flash_image_fuzz: insert (byte 0), the file's length (bytes 1..2), no repairs (byte 3).
  const Bytes Module =
      ffspack::BuildPeimFile(*flash::ParseGuid("6B4E2A10-1C3D-4E5F-8071-92A3B4C5D670"), "Inserted",
                             {}, flash::ConvertToTe(flash::fixture::RelocatedPeim()), 32);
  Bytes Edit = {0x00, static_cast<uint8_t>(Module.size()), static_cast<uint8_t>(Module.size() >> 8),
                0x00};
  Edit.insert(Edit.end(), Module.begin(), Module.end());
  Write(Corpus / "flash_image_fuzz", "field-1mib-insert", Edit, Image.Bytes);
  // image_command_fuzz: no repairs, the first volume address, the whole report ...
  Write(Corpus / "image_command_fuzz", "field-1mib", {0x00}, Image.Bytes);
  // ... and its summary as JSON.
  Write(Corpus / "image_command_fuzz", "field-1mib-json", {0x30}, Image.Bytes);

  for (const flash::FlashVolume &Volume : Read.Volumes) {
    const std::string Name = fmt::format("field-{}-at-{:x}",
                                         Volume.Kind == flash::VolumeKind::VariableStore ? "store"
                                         : Volume.Kind == flash::VolumeKind::Ffs3        ? "ffs3"
                                                                                         : "ffs2",
                                         Volume.Offset);
    // volume_fuzz: no repairs, flash address 0xFF000000.
    if (Volume.Size <= 0x10000) {
      Write(Corpus / "volume_fuzz", Name, {0x00, 0xFF},
            Part(Image.Bytes, Volume.Offset, Volume.Size));
    }
    if (!Volume.Parsed) {
      continue;
    }
    // ffs_file_fuzz: every file of a kind not seeded yet, without repairs.
    for (const flash::VolumeFile &File : Volume.Parsed->Files) {
      const auto Bytes1 = Part(Image.Bytes, Volume.Offset + File.Offset, File.File.Size);
      const std::string Kind = flash::FileTypeName(File.File.Type);
      std::string Stem = "field-" + Kind + (File.File.Large() ? "-large" : "");
      std::replace(Stem.begin(), Stem.end(), ' ', '-');
      std::replace(Stem.begin(), Stem.end(), '/', '-');
      if (!fs::exists(Corpus / "ffs_file_fuzz" / Stem) && File.File.Size <= 8192) {
        Write(Corpus / "ffs_file_fuzz", Stem, {0x00}, Bytes1);
      }
      if (File.File.Type == FV_FILETYPE_DRIVER &&
          !fs::exists(Corpus / "pe_image_fuzz" / "field-x64")) {
        for (const flash::ParsedSection &Section : File.File.Sections) {
          if (Section.Type == SECTION_PE32) {
            Write(Corpus / "pe_image_fuzz", "field-x64", {},
                  Bytes1.subspan(Section.BodyOffset(), Section.BodySize()));
          }
        }
      }
    }
  }
  return 0;
}
