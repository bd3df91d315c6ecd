// ffspack: checks a PE32 image, packs its TE form as an FFS file of type PEIM, builds the
// firmware volume of the modules, prints the size table and the volume's layout.
//
//   ffspack pack --pe X.efi --guid GUID --name NAME [--depends-on GUID]... --output X.ffs
//                [--te X.te]
//   ffspack volume --base ADDRESS --size BYTES --output X.fv [--map-dir DIR]
//                  [--symbols NAME=LINKER.map]... FILE.ffs...
//   ffspack layout --base ADDRESS X.fv
//   ffspack check X.efi...
//   ffspack sizes [--budget FILE=BYTES]... FILE...
//   ffspack insert|replace IMAGE FILE.ffs... --output OUT [--volume GUID | --volume-offset N]
//                  [--base A]
//   ffspack remove IMAGE GUID... --output OUT [--erase] [--volume GUID | --volume-offset N]
//
// Like mcufw: an error is one line on stderr, "ffspack: ..."; exit status 0 done, 1 a file
// that is unusable or cannot be read or written, 2 a usage error. Each subcommand is declared
// by its own Add...Command function (Commands.h), beside the code that runs it.
#include <string>

#include "Tools/Cli/CommandLine.h"
#include "Tools/Cli/Version.h"
#include "Tools/FfsPack/Commands.h"

int main(int argc, char **argv) {
  // The packer carries no control value of its own: each image holds the one it was built
  // with, which `mcufw image` shows.
  cli::CommandLine Tool("ffspack", "Packs PEI module images into FFS files and reports their sizes",
                        std::string("ffspack ") + cli::kToolVersion);
  CLI::App &App = Tool.App();
  ffspack::AddPackCommand(Tool, App);
  ffspack::AddVolumeCommand(Tool, App);
  ffspack::AddLayoutCommand(Tool, App);
  ffspack::AddCheckCommand(Tool, App);
  ffspack::AddSizesCommand(Tool, App);
  ffspack::AddVolumeEditCommands(Tool, App);
  return Tool.Run(argc, argv);
}
