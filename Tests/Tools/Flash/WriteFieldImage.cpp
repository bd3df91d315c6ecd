// Writes one field-like flash image (FieldImage.h) to a file, to try the tools on an image laid
// out as a board's (docs/images.md, "On a board's flash image"), and names its volumes.
//
//   field-image SIZE_MIB OUTPUT     SIZE_MIB: 1, 8, 16 or 32
#include <fmt/format.h>

#include <fstream>
#include <iostream>
#include <string>

#include "Tests/Tools/Flash/FieldImage.h"

int main(int argc, char **argv) {
  const std::string Size = argc == 3 ? argv[1] : "";
  if (Size != "1" && Size != "8" && Size != "16" && Size != "32") {
    std::cerr << "usage: field-image 1|8|16|32 OUTPUT\n";
    return 2;
  }
  const fieldimage::FieldImage Image =
      fieldimage::BuildFieldImage({.Size = static_cast<uint32_t>(std::stoul(Size)) << 20});
  std::ofstream Out(argv[2], std::ios::binary);
  Out.write(reinterpret_cast<const char *>(Image.Bytes.data()),
            static_cast<std::streamsize>(Image.Bytes.size()));
  if (!Out.flush()) {
    std::cerr << fmt::format("field-image: {}: cannot be written\n", argv[2]);
    return 1;
  }
  fmt::print(
      "{}: {} bytes, flash 0x{:08X}..0xFFFFFFFF; PEI volume {} at 0x{:X}, boot volume {} "
      "at 0x{:X}\n",
      argv[2], Image.Bytes.size(), Image.Base, flash::FormatGuid(Image.PeiName), Image.PeiOffset,
      flash::FormatGuid(Image.BootName), Image.BootOffset);
  return 0;
}
