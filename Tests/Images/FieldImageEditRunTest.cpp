// ffspack insert, replace and remove run as a user runs them on field-like flash images, with
// the modules of this build: each output keeps every byte outside what was written and the
// free space it took, UEFIExtract reads it with no message it did not give for the input, and
// every module placed runs in place, its image rebased exactly as the TE rebase makes it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>

#include "Tests/Images/BuiltImageDir.h"
#include "Tests/Images/UefiExtractReading.h"
#include "Tests/Tools/FfsPack/FieldImageFixture.h"
#include "Tests/Tools/Flash/FieldImage.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/Te.h"

namespace flash {
namespace {

namespace fs = std::filesystem;
using namespace fixture;
using uefiextract::Quoted;
using uefiextract::RunShell;

const Guid kCmosGuard = *ParseGuid("12FAFB62-CADB-40F6-AF37-75F70986566E");
const Guid kSetup = *ParseGuid("7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7");

struct FieldCase {
  std::string Name;
  std::vector<uint8_t> Bytes;
  Guid PeiVolume;  // where the modules go
};

// The generator's images as shipping boards lay them out (1, 8 and 16 MiB: descriptor, store,
// FFSv3, DXE volume with x64 drivers and a compressed volume, PEI volume with microcode and a
// deleted file, boot volume ending in its Volume Top File), and the small fixture.
std::vector<FieldCase> FieldImages() {
  std::vector<FieldCase> Cases = {{"small", FieldImage(false), kPei}};
  for (const uint32_t Size : {1u << 20, 8u << 20, 16u << 20, 32u << 20}) {
    fieldimage::FieldImage Field = fieldimage::BuildFieldImage({.Size = Size});
    Cases.push_back({fmt::format("{}mib", Size >> 20), std::move(Field.Bytes), Field.PeiName});
  }
  return Cases;
}

// [Start, End) ranges of an image.
using Ranges = std::vector<std::pair<size_t, size_t>>;

// The first byte that differs outside the ranges, or none.
std::optional<size_t> ChangedOutside(std::span<const uint8_t> Before,
                                     std::span<const uint8_t> After, const Ranges &Allowed) {
  for (size_t At = 0; At < Before.size(); At++) {
    if (Before[At] == After[At]) {
      continue;
    }
    if (std::none_of(Allowed.begin(), Allowed.end(),
                     [&](const auto &Range) { return At >= Range.first && At < Range.second; })) {
      return At;
    }
  }
  return std::nullopt;
}

const FlashVolume &Named(const FlashImage &Image, const Guid &Name) {
  for (const FlashVolume &Volume : Image.Volumes) {
    if (Volume.Parsed && Volume.Parsed->Name == Name) {
      return Volume;
    }
  }
  throw std::runtime_error("no volume of that name");
}

const VolumeFile *Live(const ParsedVolume &Volume, const Guid &Name) {
  for (const VolumeFile &File : Volume.Files) {
    if (File.File.Name == Name && FileStateText(File.State) == "complete") {
      return &File;
    }
  }
  return nullptr;
}

// The free space of a volume in image offsets: the erased space after its last file and every
// pad file of erased data.
Ranges FreeSpace(std::span<const uint8_t> Image, const FlashVolume &Volume) {
  Ranges Free{{Volume.Offset + Volume.Parsed->FreeOffset, Volume.Offset + Volume.Size}};
  for (const VolumeFile &File : Volume.Parsed->Files) {
    const auto Data = Image.subspan(Volume.Offset + File.Offset + FILE_HEADER_SIZE,
                                    File.File.Size - FILE_HEADER_SIZE);
    if (File.File.Type == FV_FILETYPE_PAD &&
        std::all_of(Data.begin(), Data.end(), [](uint8_t Byte) { return Byte == 0xFF; })) {
      Free.push_back({Volume.Offset + File.Offset, Volume.Offset + File.Offset + File.File.Size});
    }
  }
  return Free;
}

class FieldImageEditRun : public ::testing::Test {
 protected:
  static fs::path Work() { return fs::path(MCU_TEST_WORK_DIR) / "field-edit-runs"; }

  static std::vector<uint8_t> Read(const fs::path &Path) {
    return cli::ReadInputFile(Path.string(), kMaxFlashImageBytes, "image");
  }

  static void Write(const fs::path &Path, std::span<const uint8_t> Bytes) {
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Bytes.data()),
               static_cast<std::streamsize>(Bytes.size()));
  }

  // Runs a command; its output, and its exit status in Status.
  static std::string Run(const std::string &Command, int &Status) {
    const std::string Out = RunShell(Command, Status);
    Status = WIFEXITED(Status) ? WEXITSTATUS(Status) : -1;
    return Out;
  }

  // What UEFIExtract says of an image (its messages; the report and dump are not kept).
  static std::string UefiExtractSays(const fs::path &Image) {
    int Status = 0;
    const std::string Said =
        Run(fmt::format("cd {} && {} {} report", Quoted(Image.parent_path().string()),
                        Quoted(MCU_UEFIEXTRACT), Quoted(Image.filename().string())),
            Status);
    EXPECT_EQ(Status, 0) << Said;
    return Said;
  }

  // Every image of one of our modules in the output lies where its file does, rebased for its
  // place exactly as the TE rebase makes it from the built .te file.
  static void ExpectRebasedExactly(std::span<const uint8_t> Image, const FlashImage &Parsed) {
    size_t Found = 0;
    for (const auto &[Name, Module] :
         {std::pair{kCmosGuard, "McuCmosGuardPei"}, std::pair{kSetup, "McuSetupPei"}}) {
      for (const FlashVolume &Volume : Parsed.Volumes) {
        const VolumeFile *File = Volume.Parsed ? Live(*Volume.Parsed, Name) : nullptr;
        if (File == nullptr || !File->ImageOffset) {
          continue;
        }
        SCOPED_TRACE(Module);
        const auto Te = Read(BuiltImageDir() / fmt::format("{}.te", Module));
        const uint64_t At = Parsed.Base + Volume.Offset + *File->ImageOffset;
        const RebasedTe Expected = RebaseTe(Te, ParseTe(Te).InPlaceImageBase(At));
        const auto InFlash = Image.subspan(Volume.Offset + *File->ImageOffset, Te.size());
        EXPECT_TRUE(std::equal(InFlash.begin(), InFlash.end(), Expected.Bytes.begin()));
        Found++;
      }
    }
    EXPECT_GT(Found, 0u);
  }
};

TEST_F(FieldImageEditRun, InsertReplaceRemoveKeepEverythingElse) {
  const std::string Ffspack = Quoted(FFSPACK_PATH);
  const fs::path Images = BuiltImageDir();
  for (const FieldCase &Case : FieldImages()) {
    SCOPED_TRACE(Case.Name);
    const fs::path Dir = Work() / Case.Name;
    fs::remove_all(Dir);
    fs::create_directories(Dir);
    const fs::path Input = Dir / "field.bin";
    Write(Input, Case.Bytes);
    const std::string Baseline = UefiExtractSays(Input);
    const uint64_t Base = *PlaceInFlash(Case.Bytes, std::nullopt).Base;
    const FlashImage Before = ReadFlashImage(Case.Bytes, Base);
    const FlashVolume &Pei = Named(Before, Case.PeiVolume);

    // Each step: the command, the image it starts from, what it may change there.
    int Status = 0;
    const auto Step = [&](const std::string &Name, const std::string &Arguments,
                          const fs::path &From, const Ranges &Allowed) {
      SCOPED_TRACE(Name);
      const fs::path Out = Dir / (Name + ".bin");
      const std::string Said =
          Run(fmt::format("{} {} --output {}", Ffspack, Arguments, Quoted(Out.string())), Status);
      EXPECT_EQ(Status, 0) << Said;
      const auto Was = Read(From);
      const auto Now = Read(Out);
      EXPECT_EQ(Now.size(), Was.size());
      if (const auto At = ChangedOutside(Was, Now, Allowed)) {
        ADD_FAILURE() << fmt::format("byte 0x{:X} changed outside what was written", *At);
      }
      EXPECT_EQ(UefiExtractSays(Out), Baseline);
      return Now;
    };

    const std::string Modules =
        fmt::format("{} {}", Quoted((Images / "McuCmosGuardPei.ffs").string()),
                    Quoted((Images / "McuSetupPei.ffs").string()));
    const auto Inserted = Step("inserted",
                               fmt::format("insert {} {} --volume {}", Quoted(Input.string()),
                                           Modules, FormatGuid(Case.PeiVolume)),
                               Input, FreeSpace(Case.Bytes, Pei));
    const FlashImage AfterInsert = ReadFlashImage(Inserted, Base);
    ExpectRebasedExactly(Inserted, AfterInsert);

    // A second copy goes nowhere; the same file replaces itself in place.
    const std::string Again = Run(
        fmt::format("{} insert {} {} --output {}", Ffspack, Quoted((Dir / "inserted.bin").string()),
                    Quoted((Images / "McuSetupPei.ffs").string()),
                    Quoted((Dir / "again.bin").string())),
        Status);
    EXPECT_EQ(Status, 1) << Again;
    EXPECT_NE(Again.find("the image holds a file of this name already"), std::string::npos)
        << Again;
    const FlashVolume &Edited = Named(AfterInsert, Case.PeiVolume);
    const VolumeFile &Setup = *Live(*Edited.Parsed, kSetup);
    const size_t SetupAt = Edited.Offset + Setup.Offset;
    const auto Replaced = Step("replaced",
                               fmt::format("replace {} {}", Quoted((Dir / "inserted.bin").string()),
                                           Quoted((Images / "McuSetupPei.ffs").string())),
                               Dir / "inserted.bin", {{SetupAt, SetupAt + Setup.File.Size}});
    EXPECT_EQ(Replaced, Inserted);  // the same bytes rebased for the same place
    ExpectRebasedExactly(Replaced, ReadFlashImage(Replaced, Base));

    // Marked deleted: one state byte.
    Step("removed",
         fmt::format("remove {} {}", Quoted((Dir / "inserted.bin").string()), FormatGuid(kSetup)),
         Dir / "inserted.bin", {{SetupAt + FILE_STATE_OFFSET, SetupAt + FILE_STATE_OFFSET + 1}});
    // Erased: the file's space, joined with the free space around it.
    Ranges ErasedMayChange = FreeSpace(Inserted, Edited);
    ErasedMayChange.push_back({SetupAt, SetupAt + (Setup.File.Size + 7) / 8 * 8});
    const auto Erased =
        Step("erased",
             fmt::format("remove {} {} --erase", Quoted((Dir / "removed.bin").string()),
                         FormatGuid(kSetup)),
             Dir / "removed.bin", ErasedMayChange);
    const FlashImage AfterErase = ReadFlashImage(Erased, Base);
    EXPECT_EQ(Live(*Named(AfterErase, Case.PeiVolume).Parsed, kSetup), nullptr);
    ExpectRebasedExactly(Erased, AfterErase);
  }
}

}  // namespace
}  // namespace flash
