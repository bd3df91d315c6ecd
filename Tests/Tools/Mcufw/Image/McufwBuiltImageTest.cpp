// mcufw image on the files `make images` wrote: each module image, its FFS file, the volume
// read for its own flash address and another, the QEMU flash image, and a damaged copy.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "Tests/Images/BuiltImageDir.h"
#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

namespace fs = std::filesystem;

using McufwBuiltImage = McufwRun;

// The i386 images are built by `make images`, not by the host tree: a host-tree ctest after
// `make host` alone finds none. A missing image is a failure that says so, never a skip (make
// test builds the images first).
::testing::AssertionResult ImagesBuilt(const fs::path &Dir) {
  for (const char *Name : {"McuCmosGuardPei.efi", "McuSetupPei.efi", "McuPei.fv"}) {
    if (!fs::exists(Dir / Name)) {
      return ::testing::AssertionFailure()
             << Dir / Name << " is missing: the i386 images are not built; run `make images` "
             << "(the host tree does not build them)";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST_F(McufwBuiltImage, ImageOfTheBuiltFiles) {
  const fs::path Dir = flash::BuiltImageDir();
  ASSERT_TRUE(ImagesBuilt(Dir));
  for (const char *Name :
       {"McuCmosGuardPei.efi", "McuSetupPei.efi", "McuCmosGuardPei.te", "McuSetupPei.te"}) {
    SCOPED_TRACE(Name);
    ToolRun R = Mcu("image " + (Dir / Name).string());
    EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
    for (const char *Line :
         {"machine       0x014C (i386)", "subsystem     11", "writable      no section is writable",
          ".text", "relocations   ",
          std::string(Name).ends_with(".te") ? "stripped      448 bytes" : "imports       none"}) {
      EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
    }
  }
  ToolRun R = Mcu("image " + (Dir / "McuSetupPei.ffs").string());
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  for (const char *Line :
       {"name          7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7", "type          0x06 (PEIM)",
        "ok, data",
        "      PUSH EFI_PEI_SMBUS2_PPI_GUID (9CA93627-B65B-4324-A202-C0B461764543)\n"
        "      PUSH EFI_PEI_READ_ONLY_VARIABLE2_PPI_GUID",
        "      AND\n      END\n", "name \"McuSetupPei\"", "machine       0x014C"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }

  // The volume: both files, each image rebased for where it lies; the same volume read for
  // another flash address has images that do not run in place there, and without an address
  // whether they do is unknown.
  R = Mcu("image " + (Dir / "McuPei.fv").string());
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  EXPECT_NE(R.Out.find("file at 0x00078, flash address unknown: McuCmosGuardPei"),
            std::string::npos)
      << R.Out;
  EXPECT_NE(R.Out.find("in place      unknown: the flash address is not known"), std::string::npos)
      << R.Out;
  R = Mcu(fmt::format("image --base 0x{:X} {}", MCU_FV_BASE, (Dir / "McuPei.fv").string()));
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  for (const char *Line :
       {"firmware volume\n",
        "  attributes    0x000C0C06: erase polarity 1, read enabled, read status, memory mapped, "
        "alignment 4096\n",
        "block map     16 blocks of 4096 bytes",
        "file at 0x00078, flash 0xFFFC0078: McuCmosGuardPei", ": McuSetupPei\n",
        "name GUID     F592998E-6C1C-4227-B91E-1C4D93ADA261",
        "state         0xF8: complete (bits 0x07, stored inverted)", "in place      yes",
        "      AND\n      END\n"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
  // The QEMU flash image: the volume with its flash range and name, then the region of the
  // stand-in, which is no volume.
  R = Mcu("image " + (Dir / "McuQemuFlash.bin").string());
  EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
  for (const char *Line :
       {"flash image\n  size          262144 bytes, flash 0xFFFC0000..0xFFFFFFFF\n",
        "volume at 0x00000, flash 0xFFFC0000..0xFFFCFFFF\nfirmware volume\n",
        "file at 0x00078, flash 0xFFFC0078: McuCmosGuardPei", "in place      yes",
        "region at 0x10000, flash 0xFFFD0000..0xFFFFFFFF: 196608 bytes, not a volume\n"}) {
    EXPECT_NE(R.Out.find(Line), std::string::npos) << Line << "\n" << R.Out;
  }
  R = Mcu("image --base 0xFFF00000 " + (Dir / "McuPei.fv").string());
  EXPECT_EQ(R.Exit, 1) << R.Out << R.Err;
  // Each problem names the volume, the file and the section.
  EXPECT_NE(R.Out.find("problem: volume at flash 0xFFF00000, file McuCmosGuardPei "
                       "(12FAFB62-CADB-40F6-AF37-75F70986566E), TE section at 60: image base 0x"),
            std::string::npos)
      << R.Out;
  R = Mcu("image --base 0x100000000 " + (Dir / "McuPei.fv").string());
  EXPECT_EQ(R.Exit, 2) << R.Out << R.Err;

  // A damaged copy: one data byte changed breaks the data checksum.
  std::string Damaged = Slurp(Dir / "McuSetupPei.ffs");
  Damaged[Damaged.size() - 3] ^= 0x01;
  R = Mcu("image " + Write("damaged.ffs", Damaged));
  EXPECT_EQ(R.Exit, 1);
  EXPECT_EQ(LineCount(R.Err), 1u) << R.Err;
  EXPECT_NE(R.Err.find("data checksum"), std::string::npos) << R.Err;
}

// Every form of both images names the control value of its build record, which is this
// build's: the image tree and the host tree were configured with the same settings.
TEST_F(McufwBuiltImage, ImageNamesTheControlValueOfEveryForm) {
  const fs::path Dir = flash::BuiltImageDir();
  ASSERT_TRUE(ImagesBuilt(Dir));
  const std::string Line =
      fmt::format("control value 0x{:02X} (build record at offset 0x", MCU_CONTROL_VALUE);
  const std::pair<const char *, size_t> kFiles[] = {{"McuCmosGuardPei.efi", 1},
                                                    {"McuCmosGuardPei.te", 1},
                                                    {"McuCmosGuardPei.ffs", 1},
                                                    {"McuSetupPei.efi", 1},
                                                    {"McuSetupPei.te", 1},
                                                    {"McuSetupPei.ffs", 1},
                                                    {"McuPei.fv", 2}};
  for (const auto &[Name, Images] : kFiles) {
    SCOPED_TRACE(Name);
    ToolRun R = Mcu("image " + (Dir / Name).string());
    EXPECT_EQ(R.Exit, 0) << R.Out << R.Err;
    size_t Found = 0;
    for (size_t At = R.Out.find(Line); At != std::string::npos; At = R.Out.find(Line, At + 1)) {
      Found++;
    }
    EXPECT_EQ(Found, Images) << Line << "\n" << R.Out;
    EXPECT_EQ(R.Out.find("control value none"), std::string::npos) << R.Out;
  }
}

}  // namespace
