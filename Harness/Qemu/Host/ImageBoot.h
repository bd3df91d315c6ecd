// The boot of our modules from a platform's own flash image under QEMU (make qemu IMAGE=FILE):
// the flash assembled from the image (ImageFlash.h), booted beside the built flash image with the
// same "Setup", and the verdict read from QEMU's own records of both boots.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>

namespace qemuimage {

struct ImageBootOptions {
  std::filesystem::path Image;
  std::optional<uint64_t> Base;
  std::filesystem::path ImagesDir;  // the build's images: McuQemuFlash.bin, *.ffs, *.te
  std::filesystem::path WorkDir;
  std::filesystem::path Qemu = "qemu-system-x86_64";
  std::filesystem::path MachineArguments;  // Harness/Qemu/q35-machine.args
  int TimeoutSeconds = 60;
};

// Exit statuses, as Harness/Qemu/boot-flash.sh gives them.
constexpr int kImageBootPassed = 0;
constexpr int kImageBootRefused = 1;  // the image cannot be booted here, or QEMU did not run
constexpr int kImageBootFailed = 3;   // it was booted and a module did not do what it must

// Assembles, boots and judges; the report goes to Out, ending with the verdict line.
int RunImageBoot(const ImageBootOptions &Options, std::ostream &Out);

}  // namespace qemuimage
