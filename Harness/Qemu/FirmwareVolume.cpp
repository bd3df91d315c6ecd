/*
 * Checks a volume header, then walks the files behind it and the sections inside a file, all by
 * offsets into the bytes where they lie. CheckVolume must succeed first, as it fills the Volume
 * that NextFile and FirstUnerasedByte rely on for their bounds and erased byte. NextFile yields
 * entries with a verdict, and FindSection accepts just the valid ones. The results point into the
 * volume, so its bytes must stay mapped while they are in use.
 */
#include "Harness/Qemu/FirmwareVolume.h"

namespace flashboot {

namespace {

// The extended header, when ExtHeaderOffset is not 0: the volume's name and its own size.
constexpr uint32_t FV_EXT_HEADER_SIZE_OFFSET = 16;
constexpr uint32_t FV_EXT_HEADER_MINIMUM = 20;

// Builds the value byte by byte, so At needs no alignment.
uint32_t Get32(const uint8_t *At) {
  return static_cast<uint32_t>(At[0]) | static_cast<uint32_t>(At[1]) << 8 |
         static_cast<uint32_t>(At[2]) << 16 | static_cast<uint32_t>(At[3]) << 24;
}

// Alignment must be a power of two for the mask to work: with 8, 0x49 becomes 0x50.
uint32_t AlignUp(uint32_t Value, uint32_t Alignment) {
  return (Value + Alignment - 1) & ~(Alignment - 1);
}

bool AllBytesAre(const uint8_t *Bytes, uint32_t Count, uint8_t Value) {
  for (uint32_t Index = 0; Index < Count; Index++) {
    if (Bytes[Index] != Value) {
      return false;
    }
  }
  return true;
}

uint8_t Sum8(const uint8_t *Bytes, uint32_t Count) {
  uint8_t Sum = 0;
  for (uint32_t Index = 0; Index < Count; Index++) {
    Sum = static_cast<uint8_t>(Sum + Bytes[Index]);
  }
  return Sum;
}

// The state a file is in: the highest state bit set, in positive form.
FileVerdict StateVerdict(uint8_t State) {
  // A file gains state bits as it ages and keeps the earlier ones, so the latest state is tested
  // first: a deleted file still has its data-valid bit set and would otherwise pass as valid.
  if (State & FFS_STATE_HEADER_INVALID) {
    return FileVerdict::HeaderInvalid;
  }
  if (State & FFS_STATE_DELETED) {
    return FileVerdict::Deleted;
  }
  // Marked for update: the file stays valid until its replacement is complete.
  if (State & (FFS_STATE_DATA_VALID | FFS_STATE_MARKED_FOR_UPDATE)) {
    return FileVerdict::Valid;
  }
  if (State & FFS_STATE_HEADER_VALID) {
    return FileVerdict::DataNotValid;
  }
  return FileVerdict::HeaderInvalid;
}

}  // namespace

EFI_GUID GuidAt(const uint8_t *Bytes) {
  EFI_GUID Guid;
  Guid.Data1 = Get32(Bytes);
  Guid.Data2 = static_cast<UINT16>(Bytes[4] | Bytes[5] << 8);
  Guid.Data3 = static_cast<UINT16>(Bytes[6] | Bytes[7] << 8);
  for (int Index = 0; Index < 8; Index++) {
    Guid.Data4[Index] = Bytes[8 + Index];
  }
  return Guid;
}

VolumeFault CheckVolume(const uint8_t *Base, uint32_t Room, Volume *Out) {
  constexpr uint32_t kMinimumHeader = sizeof(FV_HEADER) + sizeof(FV_BLOCK_MAP_ENTRY);
  // No header field may be read before this check; the minimum is the fixed header plus one block
  // map entry for the terminator.
  if (Room < kMinimumHeader) {
    return VolumeFault::TooSmall;
  }
  const auto *Header = reinterpret_cast<const FV_HEADER *>(Base);
  if (Header->Signature != FV_SIGNATURE || !AllBytesAre(Header->ZeroVector, 16, 0)) {
    return VolumeFault::NoSignature;
  }
  if (!GuidEqual(Header->FileSystemGuid, FFS2_FILE_SYSTEM_GUID)) {
    return VolumeFault::NotFfs2;
  }
  if (Header->Revision != FV_REVISION) {
    return VolumeFault::BadRevision;
  }
  const uint32_t HeaderLength = Header->HeaderLength;
  // The sum below reads HeaderLength bytes in pairs, so the length must be even and inside the
  // room before it starts.
  if (HeaderLength < kMinimumHeader || HeaderLength % 2 != 0 || HeaderLength > Room) {
    return VolumeFault::BadHeaderLength;
  }
  // The sum includes the checksum field itself and wraps at 16 bits: if the other words add up to
  // 0x1234, the field must hold 0xEDCC.
  uint16_t Sum = 0;
  for (uint32_t Offset = 0; Offset < HeaderLength; Offset += 2) {
    Sum = static_cast<uint16_t>(Sum + (Base[Offset] | Base[Offset + 1] << 8));
  }
  if (Sum != 0) {
    return VolumeFault::BadChecksum;
  }
  if (Header->FvLength == 0 || Header->FvLength > Room || Header->FvLength < HeaderLength) {
    return VolumeFault::BadLength;
  }
  // FvLength is at most Room here, so the narrowing to 32 bits loses nothing.
  const uint32_t Size = static_cast<uint32_t>(Header->FvLength);

  // The block map: (count, length) pairs up to (0, 0), all inside the header.
  uint64_t Total = 0;
  uint32_t Blocks = 0;
  uint32_t FirstLength = 0;
  bool Terminated = false;
  for (uint32_t Offset = sizeof(FV_HEADER); Offset + sizeof(FV_BLOCK_MAP_ENTRY) <= HeaderLength;
       Offset += sizeof(FV_BLOCK_MAP_ENTRY)) {
    const uint32_t Count = Get32(Base + Offset);
    const uint32_t Length = Get32(Base + Offset + 4);
    if (Count == 0 && Length == 0) {
      Terminated = true;
      break;
    }
    if (FirstLength == 0) {
      FirstLength = Length;
    }
    // Multiplied in 64 bits, because 0x10000 blocks of 0x10000 bytes would come out as 0 in 32
    // bits.
    Total += static_cast<uint64_t>(Count) * Length;
    Blocks += Count;
  }
  if (!Terminated || Blocks == 0) {
    return VolumeFault::BadBlockMap;
  }
  // The map must describe the whole volume: 16 blocks of 0x10000 bytes need an FvLength of
  // 0x100000.
  if (Total != Size) {
    return VolumeFault::BadLength;
  }

  // Files follow the header directly, or the end of the extended header if there is one.
  uint32_t FilesStart = HeaderLength;
  if (Header->ExtHeaderOffset != 0) {
    const uint32_t Ext = Header->ExtHeaderOffset;
    // Ext > Size is tested before Size - Ext is formed, which would otherwise wrap to a huge value
    // and pass.
    if (Ext < HeaderLength || Ext > Size || Size - Ext < FV_EXT_HEADER_MINIMUM) {
      return VolumeFault::BadHeaderLength;
    }
    // This size counts the extended header from its own start, so it is bounded by what the volume
    // has left after Ext.
    const uint32_t ExtSize = Get32(Base + Ext + FV_EXT_HEADER_SIZE_OFFSET);
    if (ExtSize < FV_EXT_HEADER_MINIMUM || ExtSize > Size - Ext) {
      return VolumeFault::BadHeaderLength;
    }
    FilesStart = Ext + ExtSize;
  }
  *Out = {Base,
          Size,
          AlignUp(FilesStart, FFS_FILE_ALIGNMENT),
          static_cast<uint8_t>((Header->Attributes & FVB2_ERASE_POLARITY) ? 0xFF : 0x00),
          Blocks,
          FirstLength};
  return VolumeFault::None;
}

const char *VolumeFaultText(VolumeFault Fault) {
  // With no default case, a compiler can warn when a new fault has no text; the return after the
  // switch covers values outside the enumeration.
  switch (Fault) {
    case VolumeFault::None:
      return "valid";
    case VolumeFault::TooSmall:
      return "no room for a volume header";
    case VolumeFault::NoSignature:
      return "no volume signature";
    case VolumeFault::NotFfs2:
      return "file system is not FFS2";
    case VolumeFault::BadRevision:
      return "header revision is not 2";
    case VolumeFault::BadHeaderLength:
      return "header length wrong";
    case VolumeFault::BadChecksum:
      return "header checksum wrong";
    case VolumeFault::BadLength:
      return "volume length wrong";
    case VolumeFault::BadBlockMap:
      return "block map without terminator";
  }
  return "unknown fault";
}

const char *FileVerdictText(FileVerdict Verdict) {
  switch (Verdict) {
    case FileVerdict::Valid:
      return "valid";
    case FileVerdict::HeaderInvalid:
      return "header not valid";
    case FileVerdict::Deleted:
      return "deleted";
    case FileVerdict::DataNotValid:
      return "data not valid";
    case FileVerdict::HeaderChecksum:
      return "header checksum wrong";
    case FileVerdict::DataChecksum:
      return "data checksum wrong";
    case FileVerdict::LargeFile:
      return "large file, not supported";
  }
  return "unknown";
}

bool NextFile(const Volume &Fv, uint32_t *Offset, FileEntry *File, WalkEnd *End) {
  // Offsets are aligned from the start of the volume: with an alignment of 8, a file ending at
  // 0x4D is followed by one at 0x50.
  const uint32_t At = AlignUp(*Offset, FFS_FILE_ALIGNMENT);
  // Rounding up can carry At past the end, so that is tested before the subtraction.
  if (At >= Fv.Size || Fv.Size - At < sizeof(FFS_FILE_HEADER) ||
      AllBytesAre(Fv.Base + At, sizeof(FFS_FILE_HEADER), Fv.ErasedByte)) {
    *End = WalkEnd::FreeSpace;
    // *Offset still holds the unaligned end of the last file, so a FirstUnerasedByte scan from
    // there also covers the padding skipped above.
    return false;
  }
  const auto *Header = reinterpret_cast<const FFS_FILE_HEADER *>(Fv.Base + At);
  // With erase polarity 1 a state bit is set by clearing it in flash, so 0xF8 is turned into 0x07.
  const uint8_t State =
      static_cast<uint8_t>(Fv.ErasedByte == 0xFF ? ~Header->State : Header->State);
  const uint32_t Size = Size24(Header->Size);
  // Checked whatever the state, since the walk steps by this size; a size of 0 would return the
  // same file forever.
  if (Size < sizeof(FFS_FILE_HEADER) || Size > Fv.Size - At) {
    *End = WalkEnd::BadSize;
    return false;
  }
  FileVerdict Verdict = StateVerdict(State);
  // Checksums are judged only when the state says the file is complete; otherwise the state's
  // verdict stands.
  if (Verdict == FileVerdict::Valid) {
    // The header checksum counts the file checksum and the state as 0.
    const uint8_t Sum = static_cast<uint8_t>(Sum8(Fv.Base + At, sizeof(FFS_FILE_HEADER)) -
                                             Header->FileChecksum - Header->State);
    if (Sum != 0) {
      Verdict = FileVerdict::HeaderChecksum;
    } else if (Header->Attributes & FFS_ATTRIB_LARGE_FILE) {
      Verdict = FileVerdict::LargeFile;
    } else if (Header->Attributes & FFS_ATTRIB_CHECKSUM) {
      const uint8_t Data = Sum8(Fv.Base + At + sizeof(FFS_FILE_HEADER),
                                Size - static_cast<uint32_t>(sizeof(FFS_FILE_HEADER)));
      // The file checksum brings the data sum to 0 modulo 256: data adding up to 0x30 needs 0xD0.
      if (static_cast<uint8_t>(Data + Header->FileChecksum) != 0) {
        Verdict = FileVerdict::DataChecksum;
      }
    } else if (Header->FileChecksum != FFS_FIXED_CHECKSUM) {
      // Without the checksum attribute the data is not summed, and the field must hold the fixed
      // value instead.
      Verdict = FileVerdict::DataChecksum;
    }
  }
  *File = {Header, At, Size, State, Verdict};
  *Offset = At + Size;
  return true;
}

uint32_t FirstUnerasedByte(const Volume &Fv, uint32_t Offset) {
  for (uint32_t At = Offset; At < Fv.Size; At++) {
    if (Fv.Base[At] != Fv.ErasedByte) {
      return At;
    }
  }
  return Fv.Size;
}

bool FindSection(const FileEntry &File, uint8_t Type, const uint8_t **Body, uint32_t *BodySize) {
  // Other verdicts leave a size that serves for skipping, but contents that may be incomplete or
  // damaged.
  if (File.Verdict != FileVerdict::Valid) {
    return false;
  }
  const auto *Bytes = reinterpret_cast<const uint8_t *>(File.Header);
  uint32_t At = sizeof(FFS_FILE_HEADER);
  // At can be rounded past File.Size after the last section, so it is compared before the
  // subtraction.
  while (At < File.Size && File.Size - At >= sizeof(COMMON_SECTION_HEADER)) {
    const auto *Section = reinterpret_cast<const COMMON_SECTION_HEADER *>(Bytes + At);
    const uint32_t Size = Size24(Section->Size);
    // 0xFFFFFF announces the extended size header, which these files never need.
    if (Size < sizeof(COMMON_SECTION_HEADER) || Size == 0xFFFFFF || Size > File.Size - At) {
      return false;
    }
    // Only top-level sections are compared; one nested inside an encapsulating section is not
    // found.
    if (Section->Type == Type) {
      *Body = Bytes + At + sizeof(COMMON_SECTION_HEADER);
      *BodySize = Size - static_cast<uint32_t>(sizeof(COMMON_SECTION_HEADER));
      return true;
    }
    // Padding is not part of a section's size, and alignment counts from the file header: with an
    // alignment of 4, a section at 0x18 of size 0x15 ends at 0x2D and the next starts at 0x30.
    At = AlignUp(At + Size, FFS_SECTION_ALIGNMENT);
  }
  return false;
}

}  // namespace flashboot
