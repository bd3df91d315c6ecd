// mcu-qemu-image: boots our modules from a platform's flash image under QEMU and judges the boot
// (make qemu IMAGE=FILE, Harness/Qemu/boot-image.sh; docs/qemu-run.md).
#include <iostream>

#include <CLI/CLI.hpp>

#include "Harness/Qemu/Host/ImageBoot.h"
#include "Tools/Cli/CommandLine.h"

int main(int argc, char **argv) {
  qemuimage::ImageBootOptions Options;
  Options.ImagesDir = MCU_IMAGE_DIR;
  Options.MachineArguments = MCU_QEMU_MACHINE;
  Options.WorkDir = "qemu-image";
  CLI::App App("boot McuCmosGuardPei and McuSetupPei from a platform's flash image under QEMU",
               "mcu-qemu-image");
  App.add_option("FILE", Options.Image, "the platform's flash image, our modules inserted")
      ->required();
  App.add_option("--base", Options.Base,
                 "flash address of the image's first byte (default: it ends at 4 GiB, or its "
                 "flash descriptor's BIOS region does; a bare volume needs it)")
      ->transform(cli::Number(0xFFFFFFFF, "below 4 GiB"));
  App.add_option("--images", Options.ImagesDir,
                 "the build's images (McuQemuFlash.bin, *.ffs, *.te)");
  App.add_option("--work", Options.WorkDir, "directory for both boots' flash files and traces");
  App.add_option("--qemu", Options.Qemu, "QEMU program");
  App.add_option("--timeout", Options.TimeoutSeconds, "seconds each QEMU run may take")
      ->check(CLI::Range(1, 600));
  try {
    App.parse(argc, argv);
  } catch (const CLI::ParseError &Error) {
    return App.exit(Error) == 0 ? 0 : qemuimage::kImageBootRefused;
  }
  return qemuimage::RunImageBoot(Options, std::cout);
}
