// The whole capture on a tree made of the input (Tools/Mcufw/Capture/Capture.h): the input is a
// list of files, each one byte choosing its place in the tree, two bytes of length (little-endian)
// and its bytes, written into a scratch tree for each run. Whatever the tree holds, the capture
// gives a board file that loads unchanged, or its one error for a tree without PCI functions.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Tools/Mcufw/Capture/Capture.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kPlaces[] = {
    "sys/firmware/acpi/tables/FACP",
    "sys/bus/pci/devices/0000:00:00.0/config",
    "sys/bus/pci/devices/0000:00:1c.0/config",
    "sys/bus/pci/devices/0000:01:00.0/config",
    "sys/bus/pci/devices/0000:00:1f.0/config",
    "sys/bus/pci/devices/0000:00:1f.3/config",
    "sys/bus/pci/devices/0000:00:1f.3/resource",
    "dev/nvram",
    "sys/bus/nvmem/devices/cmos_nvram0/nvmem",
    "sys/class/rtc/rtc0/date",
    "sys/class/rtc/rtc0/time",
    "dev/i2c-0/0x5D",
    "dev/i2c-0/0x50",
    "dev/i2c-0/0x36",
    "sys/firmware/efi/efivars/Setup-ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
    "sys/class/dmi/id/product_name",
};
constexpr size_t kPlaceCount = sizeof(kPlaces) / sizeof(kPlaces[0]);

const fs::path &Root() {
  static const fs::path Path =
      fs::temp_directory_path() / ("capture-tree-fuzz-" + std::to_string(getpid()));
  return Path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  fs::remove_all(Root());
  fs::create_directories(Root() / "sys/bus/pci/devices");
  for (size_t At = 0; At + 3 <= Size;) {
    const char *Place = kPlaces[Data[At] % kPlaceCount];
    const size_t Length = std::min<size_t>(Data[At + 1] | Data[At + 2] << 8, Size - At - 3);
    const fs::path File = Root() / Place;
    fs::create_directories(File.parent_path());
    if (File.filename() == "config" && File.parent_path().filename() == "0000:00:1f.3") {
      fs::create_directories(File.parent_path() / "i2c-0");
    }
    std::ofstream(File, std::ios::binary)
        .write(reinterpret_cast<const char *>(Data + At + 3), static_cast<std::streamsize>(Length));
    At += 3 + Length;
  }
  const capture::SystemTree Tree(Root());
  try {
    const capture::CaptureResult Result = capture::CaptureBoard(Tree, {});
    if (!(sim::ParseBoardText(sim::BoardToText(Result.Board)) == Result.Board)) {
      std::abort();
    }
    capture::CaptureReportText(Result);
  } catch (const capture::CaptureError &) {
  }
  return 0;
}
