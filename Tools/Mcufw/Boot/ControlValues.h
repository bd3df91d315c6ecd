// The MCU control value each module carries in its build record (Include/Build/BuildRecord.h),
// set beside the one this tool checks the clear-CMOS verdict against: the modules a boot
// starts, and the i386 images in the image directory beside the tool (build/images), which are
// what a board or the QEMU run is flashed with. A tree configured with another
// MCU_CONTROL_VALUE than the images were built with judges a board those images would not
// give; the report names each value and warns when one differs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "HostPei/Boot.h"

namespace mcufw {

struct CarriedValue {
  std::string File;              // the file name, as the report shows it
  std::optional<uint8_t> Value;  // none: no build record in it
};

struct ControlValues {
  uint8_t Tool = 0;
  std::vector<CarriedValue> Booted;  // the module images the boot started
  std::filesystem::path ImageDir;
  std::vector<CarriedValue> Images;  // ImageDir/NAME.te of each module started, when there
  // The first value that differs from the tool's, where it is ("build/images"), or none.
  std::optional<std::string> Differs() const;
};

// The values of the modules Runs started, and of their TE images in ImageDir.
ControlValues ReadControlValues(const std::vector<hostpei::ModuleRun> &Runs,
                                const std::filesystem::path &ImageDir, uint8_t Tool);

// "  control value      0xA5 checked by this tool; McuCmosGuardPei.so 0xA5, ...".
std::string ControlValuesToText(const ControlValues &Values);
nlohmann::ordered_json ControlValuesToJson(const ControlValues &Values);

}  // namespace mcufw
