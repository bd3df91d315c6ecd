// Changes to the FFS2 volumes of an existing flash image: files inserted into free space,
// replaced, removed. An image placed there is rebased for the flash address it lands at; every
// byte outside the files written and the free space they take stays as it was, and the
// volumes' headers are never touched.
//
// Free space is the erased space after a volume's last file and every pad file whose data is
// all erased (what a removal with erasing leaves in the middle of a volume). Files already in
// the volume never move, so whatever runs in place there keeps running.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Tools/Flash/FlashImage.h"
#include "Tools/Flash/Guid.h"

namespace ffspack {

// Which volume an edit goes to: by its name GUID (extended header), by the offset of its
// header in the image, or, with neither, the only volume the edit fits.
struct VolumeSelection {
  std::optional<flash::Guid> Name;
  std::optional<uint64_t> Offset;
};

struct InputFile {
  std::string Path;  // names the file in errors and in the log
  std::vector<uint8_t> Bytes;
};

struct EditResult {
  std::vector<uint8_t> Image;
  std::vector<std::string> Log;  // one line per file placed, replaced or removed
};

// Places each file in the chosen volume (FILE_STATE_VALID as the packer writes it, or the
// complete state as that volume stores it), on its data alignment with a pad file in front
// where needed, its TE or PE32 image rebased for where it lies, both checksums set and the
// state stored as the volume's erase polarity requires. With Replace, each file takes the place
// of the file of its name: where that one lies when it fits there, else in free space with
// the old one erased (a pad file of erased data: two files of one name, even one deleted, are
// a duplicate to whoever reads the volume). Throws FormatError naming the image or the file and the
// fault: a volume that cannot be read, no room (how many bytes are missing), a name the volume
// holds already (or, to replace, does not hold), an image that cannot be rebased, a data alignment
// or state the volume cannot hold.
EditResult InsertFiles(const std::string &ImagePath, std::span<const uint8_t> Image, uint64_t Base,
                       std::span<const InputFile> Files, const VolumeSelection &Selection,
                       bool Replace);

// Marks each named file deleted (the state bit programmed as the erase polarity requires; no
// other byte changes), or with Erase erases it: in the middle of a volume it becomes a pad file
// of erased data, at the end (with any free pad files just before it) erased space.
EditResult RemoveFiles(const std::string &ImagePath, std::span<const uint8_t> Image, uint64_t Base,
                       std::span<const flash::Guid> Names, const VolumeSelection &Selection,
                       bool Erase);

}  // namespace ffspack
