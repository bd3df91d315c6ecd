/*
 * Loads a module's shared object, finds its entry point and owns the library handle. Construction
 * either ends with handle and entry both set or throws, and a move hands the handle on so that one
 * owner closes it. The entry points into the loaded image and must not be called once that owner
 * is gone.
 */
#include "HostPei/ModuleImage.h"

#include <dlfcn.h>

#include <utility>

namespace hostpei {

ModuleImage::ModuleImage(const std::filesystem::path &Path)
    : Path_(Path), Name_(Path.stem().string()) {
  if (!std::filesystem::is_regular_file(Path)) {
    throw ModuleLoadError("module " + Name_ + ": no image at " + Path.string());
  }
  // RTLD_LOCAL keeps each image's symbols to itself; RTLD_NOW reports a missing symbol here
  // rather than in the middle of a boot.
  Handle_ = dlopen(Path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (Handle_ == nullptr) {
    const char *Why = dlerror();
    throw ModuleLoadError("module " + Name_ + ": cannot load " + Path.string() + ": " +
                          (Why != nullptr ? Why : "unknown error"));
  }
  void *Symbol = dlsym(Handle_, "_ModuleEntryPoint");
  if (Symbol == nullptr) {
    // No destructor runs for an object whose constructor throws, so the handle is closed here by
    // hand.
    dlclose(Handle_);
    Handle_ = nullptr;
    throw ModuleLoadError("module " + Name_ + ": " + Path.string() + " has no _ModuleEntryPoint");
  }
  Entry_ = reinterpret_cast<EFI_PEIM_ENTRY_POINT>(Symbol);
}

ModuleImage::~ModuleImage() {
  if (Handle_ != nullptr) {
    dlclose(Handle_);
  }
}

ModuleImage::ModuleImage(ModuleImage &&Other) noexcept
    : Path_(std::move(Other.Path_)),
      Name_(std::move(Other.Name_)),
      Handle_(std::exchange(Other.Handle_, nullptr)),
      Entry_(std::exchange(Other.Entry_, nullptr)) {}

ModuleImage &ModuleImage::operator=(ModuleImage &&Other) noexcept {
  if (this != &Other) {
    // The image held until now is closed first, since its handle is about to be overwritten.
    if (Handle_ != nullptr) {
      dlclose(Handle_);
    }
    Path_ = std::move(Other.Path_);
    Name_ = std::move(Other.Name_);
    Handle_ = std::exchange(Other.Handle_, nullptr);
    Entry_ = std::exchange(Other.Entry_, nullptr);
  }
  return *this;
}

}  // namespace hostpei
