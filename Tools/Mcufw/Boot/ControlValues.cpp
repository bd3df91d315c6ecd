#include "Tools/Mcufw/Boot/ControlValues.h"

#include <fmt/format.h>

#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/BuildRecord.h"
#include "Tools/Mcufw/ToolFiles.h"

namespace mcufw {
namespace {

std::optional<CarriedValue> Carried(const std::filesystem::path &Path) {
  std::error_code Error;
  if (!std::filesystem::is_regular_file(Path, Error)) {
    return std::nullopt;
  }
  CarriedValue Value{.File = Path.filename().string()};
  try {
    const std::vector<uint8_t> Bytes =
        cli::ReadInputFile(Path.string(), kMaxImageFileBytes, "module image");
    const std::vector<flash::FoundBuildRecord> Records = flash::FindBuildRecords(Bytes);
    if (!Records.empty()) {
      Value.Value = Records.front().ControlValue;
    }
  } catch (const std::exception &) {
    // Unreadable: shown as carrying no record, which is what the report can say of it.
  }
  return Value;
}

std::string ValueText(const std::optional<uint8_t> &Value) {
  return Value ? fmt::format("0x{:02X}", *Value) : "none";
}

std::string ListText(const std::vector<CarriedValue> &Files) {
  std::vector<std::string> Parts;
  for (const CarriedValue &File : Files) {
    Parts.push_back(fmt::format("{} {}", cli::EscapeText(File.File), ValueText(File.Value)));
  }
  return fmt::format("{}", fmt::join(Parts, ", "));
}

}  // namespace

std::optional<std::string> ControlValues::Differs() const {
  for (const auto *List : {&Booted, &Images}) {
    for (const CarriedValue &File : *List) {
      if (File.Value != Tool) {
        return fmt::format("{} carries MCU control value {}, this tool checks 0x{:02X}",
                           List == &Booted ? File.File : (ImageDir / File.File).string(),
                           ValueText(File.Value), Tool);
      }
    }
  }
  return std::nullopt;
}

ControlValues ReadControlValues(const std::vector<hostpei::ModuleRun> &Runs,
                                const std::filesystem::path &ImageDir, uint8_t Tool) {
  ControlValues Values{.Tool = Tool, .ImageDir = ImageDir};
  for (const hostpei::ModuleRun &Run : Runs) {
    if (!Run.Started) {
      continue;
    }
    if (auto Value = Carried(Run.Path)) {
      Values.Booted.push_back(*Value);
    }
    if (auto Value = Carried(ImageDir / (Run.Name + ".te"))) {
      Values.Images.push_back(*Value);
    }
  }
  return Values;
}

std::string ControlValuesToText(const ControlValues &Values) {
  std::string Out =
      fmt::format("  {:<18} 0x{:02X} checked by this tool", "control value", Values.Tool);
  if (!Values.Booted.empty()) {
    Out += fmt::format("; the modules booted: {}", ListText(Values.Booted));
  }
  // The directory is the tool's own ../images (build/images), named so and not by its path,
  // which differs from one checkout to the next.
  Out += Values.Images.empty()
             ? "; no images beside the tool (../images)"
             : fmt::format("; the images beside the tool (../images): {}", ListText(Values.Images));
  if (const auto Differs = Values.Differs()) {
    Out += " (WARNING: not all the tool's)";
  }
  return Out + "\n";
}

nlohmann::ordered_json ControlValuesToJson(const ControlValues &Values) {
  auto List = [](const std::vector<CarriedValue> &Files) {
    nlohmann::ordered_json Json = nlohmann::ordered_json::object();
    for (const CarriedValue &File : Files) {
      Json[File.File] = File.Value ? nlohmann::ordered_json(ValueText(File.Value)) : nullptr;
    }
    return Json;
  };
  const auto Differs = Values.Differs();
  return {{"tool", ValueText(Values.Tool)},
          {"modules_booted", List(Values.Booted)},
          {"image_dir", Values.ImageDir.string()},
          {"images", List(Values.Images)},
          {"warning", Differs ? nlohmann::ordered_json(*Differs) : nullptr}};
}

}  // namespace mcufw
