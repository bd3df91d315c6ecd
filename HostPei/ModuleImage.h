// One PEI module image on the host: a shared object loaded on its own, as a PEI foundation
// would load a separate image, exposing nothing but its entry point.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Pi/PeiServices.h"

namespace hostpei {

// A module that cannot be loaded or has no entry; the message names the file and the cause.
class ModuleLoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ModuleImage {
 public:
  // Loads the image and resolves _ModuleEntryPoint; throws ModuleLoadError.
  explicit ModuleImage(const std::filesystem::path &Path);
  ~ModuleImage();
  ModuleImage(ModuleImage &&Other) noexcept;
  ModuleImage &operator=(ModuleImage &&Other) noexcept;
  ModuleImage(const ModuleImage &) = delete;
  ModuleImage &operator=(const ModuleImage &) = delete;

  // The file name without directory and extension, e.g. "McuSetupPei".
  const std::string &Name() const { return Name_; }
  const std::filesystem::path &Path() const { return Path_; }
  EFI_PEIM_ENTRY_POINT Entry() const { return Entry_; }

 private:
  std::filesystem::path Path_;
  std::string Name_;
  void *Handle_ = nullptr;
  EFI_PEIM_ENTRY_POINT Entry_ = nullptr;
};

}  // namespace hostpei
