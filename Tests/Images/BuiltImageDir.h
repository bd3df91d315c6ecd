// Where the tests find the files `make images` wrote: the directory the build was configured
// with (build/images of the source tree unless MCU_IMAGE_DIR says otherwise), or the
// MCU_IMAGE_DIR environment variable when a run points elsewhere.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace flash {

inline std::filesystem::path BuiltImageDir() {
  if (const char *Dir = std::getenv("MCU_IMAGE_DIR"); Dir != nullptr && *Dir != 0) {
    return Dir;
  }
  return MCU_IMAGE_DIR;
}

}  // namespace flash
