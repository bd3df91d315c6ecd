// Our modules inserted by `ffspack insert` into field-like flash images (Tests/Tools/Flash/
// FieldImage.h: a descriptor, a variable store, FFSv3 and DXE volumes, a PEI volume with
// microcode and a deleted file, a boot volume ending in its Volume Top File; 1, 8 and 16 MiB)
// and booted under QEMU from the image's bytes (make qemu IMAGE=FILE): each must run in place
// where insert put it, doing what it does in the built flash image.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "Harness/Qemu/Host/ImageBoot.h"
#include "Harness/Qemu/Host/QemuHarness.h"
#include "Tests/Tools/Flash/FieldImage.h"

namespace qemutest {
using namespace qemurun;
namespace {

namespace fs = std::filesystem;

constexpr int kTimeoutSeconds = 30;

fs::path Work() {
  return fs::temp_directory_path() / fmt::format("mcu-field-boot-{}", getpid());
}

TEST(FieldImageBoot, InsertedModulesRunInPlaceOnEveryFieldImage) {
  fs::remove_all(Work());
  fs::create_directories(Work());
  const fs::path Images(MCU_IMAGE_DIR);
  for (const uint32_t Size : {1u << 20, 8u << 20, 16u << 20}) {
    SCOPED_TRACE(fmt::format("{} MiB", Size >> 20));
    const fieldimage::FieldImage Field = fieldimage::BuildFieldImage({.Size = Size});
    const fs::path Input = Work() / fmt::format("field-{}mib.bin", Size >> 20);
    const fs::path Inserted = Work() / fmt::format("inserted-{}mib.bin", Size >> 20);
    std::ofstream(Input, std::ios::binary)
        .write(reinterpret_cast<const char *>(Field.Bytes.data()),
               static_cast<std::streamsize>(Field.Bytes.size()));
    ASSERT_EQ(RunProgram(
                  {MCU_FFSPACK, "insert", Input.string(), (Images / "McuCmosGuardPei.ffs").string(),
                   (Images / "McuSetupPei.ffs").string(), "--volume",
                   flash::FormatGuid(Field.PeiName), "--output", Inserted.string()},
                  kTimeoutSeconds, Work() / "insert.out"),
              0);

    qemuimage::ImageBootOptions Options;
    Options.Image = Inserted;
    Options.ImagesDir = Images;
    Options.WorkDir = Work() / "boots" / fmt::format("{}mib", Size >> 20);
    Options.Qemu = MCU_QEMU;
    Options.MachineArguments = MCU_QEMU_MACHINE;
    Options.TimeoutSeconds = kTimeoutSeconds;
    std::ostringstream Report;
    const int Status = qemuimage::RunImageBoot(Options, Report);
    SCOPED_TRACE(Report.str());
    EXPECT_EQ(Status, qemuimage::kImageBootPassed);
    const std::vector<std::string> Lines = {
        fmt::format("volume at 0x{:X} (flash 0x{:08X}", Field.PeiOffset,
                    Field.Base + Field.PeiOffset),
        "placed byte for byte",
        "verdict: McuCmosGuardPei ran from the image's bytes",
        "verdict: McuSetupPei ran from the image's bytes",
        "a variable store (file system FFF12B8D-7696-4C8B-A985-2747075B4F50), not FFS2",
        "verdict: every module of ours in the image ran from its bytes"};
    for (const std::string &Line : Lines) {
      EXPECT_NE(Report.str().find(Line), std::string::npos) << Line;
    }
  }
  if (!::testing::Test::HasFailure()) {
    fs::remove_all(Work());
  }
}

}  // namespace
}  // namespace qemutest
