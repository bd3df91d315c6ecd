// For targets whose reader takes a file name: each input is written to one file of this
// process, in /dev/shm when there is one (a file system in memory; writing to disk would take
// most of the time of an execution), else in the temporary directory. The file is removed at
// exit.
#pragma once

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzzfile {

inline const std::string &Path() {
  static const std::string Name = [] {
    std::error_code Status;
    const std::filesystem::path Directory = std::filesystem::is_directory("/dev/shm", Status)
                                                ? std::filesystem::path("/dev/shm")
                                                : std::filesystem::temp_directory_path();
    return (Directory / ("mcu-fuzz-input-" + std::to_string(getpid()))).string();
  }();
  return Name;
}

inline void Remove() {
  std::error_code Ignored;
  std::filesystem::remove(Path(), Ignored);
}

// Call from LLVMFuzzerInitialize: the name is made before the handler is registered, so it is
// destroyed after the handler has run.
inline void RemoveAtExit() {
  Path();
  std::atexit(Remove);
}

inline const std::string &Write(const uint8_t *Data, size_t Size) {
  std::ofstream Out(Path(), std::ios::binary | std::ios::trunc);
  Out.write(reinterpret_cast<const char *>(Data), static_cast<std::streamsize>(Size));
  return Path();
}

}  // namespace fuzzfile
