// The boot stand-in's volume walker, dependency expressions, TE check and dispatcher, run on
// the host against volumes built in memory (FlashVolumeBuilder.h). The QEMU test shows the
// same code finding and starting the real modules in flash.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FlashVolumeBuilder.h"
#include "Harness/Qemu/Depex.h"
#include "Harness/Qemu/Dispatcher.h"
#include "Harness/Qemu/FirmwareVolume.h"
#include "Harness/Qemu/PpiDatabase.h"
#include "Harness/Qemu/TeImage.h"

namespace flashtest {
namespace {

using namespace flashboot;

// The tests need these GUIDs only to tell files and PPIs apart. Those of kPpiX and kPpiY must also
// differ in Data1, because the PUSH listing test compares that field alone.
constexpr EFI_GUID kGuidA = {0x11111111, 0x2222, 0x3333, {0x44, 0x44, 1, 2, 3, 4, 5, 6}};
constexpr EFI_GUID kGuidB = {0xAAAAAAAA, 0xBBBB, 0xCCCC, {0xDD, 0xDD, 9, 8, 7, 6, 5, 4}};
constexpr EFI_GUID kPpiX = {
    0x9CA93627, 0xB65B, 0x4324, {0xA2, 0x02, 0xC0, 0xB4, 0x61, 0x76, 0x45, 0x43}};
constexpr EFI_GUID kPpiY = {
    0x2AB86EF5, 0xECB5, 0x4134, {0xB5, 0x56, 0x38, 0x54, 0xCA, 0x1F, 0xE1, 0xB4}};

// One PUSH is 17 bytes: the opcode, then the 16 bytes of the GUID as its operand.
Bytes Push(const EFI_GUID &Guid) {
  Bytes Out = {DEPEX_PUSH};
  AppendGuid(Out, Guid);
  return Out;
}
// Joins the parts as they stand and adds no END, so a case can leave it out or put bytes after it.
Bytes Code(std::initializer_list<Bytes> Parts) {
  Bytes Out;
  for (const Bytes &Part : Parts) {
    Out.insert(Out.end(), Part.begin(), Part.end());
  }
  return Out;
}

// A function that returns a value cannot use ASSERT, so a refused volume is only recorded as a
// failure and the caller goes on with whatever Out holds. The Volume refers to the caller's bytes,
// so Fv has to outlive it and the entries walked from it.
Volume Checked(const Bytes &Fv) {
  Volume Out{};
  EXPECT_EQ(CheckVolume(Fv.data(), static_cast<uint32_t>(Fv.size()), &Out), VolumeFault::None);
  return Out;
}

// NextFile moves Offset on from file to file and fills End when it returns false. Files with a bad
// verdict are collected too; callers must look at Verdict before they rely on an entry.
std::vector<FileEntry> Walk(const Volume &Fv, WalkEnd *End) {
  std::vector<FileEntry> Files;
  uint32_t Offset = Fv.FilesStart;
  FileEntry File{};
  while (NextFile(Fv, &Offset, &File, End)) {
    Files.push_back(File);
  }
  return Files;
}

// ---- volume header ----

TEST(FlashVolume, HeaderGivesSizeBlocksAndFirstFile) {
  // 16 blocks of 0x1000 bytes give the 0x10000 expected below. VolumeOf leaves the header checksum
  // to the caller, so FixVolumeChecksum has to run before CheckVolume can accept the volume.
  const Bytes Fv = VolumeOf({}, 16, 0x1000);
  Bytes Fixed = Fv;
  FixVolumeChecksum(Fixed);
  const Volume Out = Checked(Fixed);
  EXPECT_EQ(Out.Size, 0x10000u);
  EXPECT_EQ(Out.BlockCount, 16u);
  EXPECT_EQ(Out.BlockLength, 0x1000u);
  EXPECT_EQ(Out.FilesStart, kHeaderLength);
  EXPECT_EQ(Out.ErasedByte, 0xFF);
}

TEST(FlashVolume, BrokenHeadersAreRefusedWithTheirFault) {
  struct Case {
    const char *What;
    void (*Break)(Bytes &);
    bool Refix;  // recompute the checksum after the change
    VolumeFault Expected;
  };
  // The volume is 4 blocks of 0x400, 0x1000 bytes in all. A length of 0x2000 therefore exceeds the
  // buffer, and 3 blocks add up to 0xC00, which disagrees with the header's length. A header
  // length of 71 cannot be summed in 16-bit words, and 56 ends where the block map should begin.
  // The entry at offset 64 must be the zero terminator, so a 1 there leaves the map open.
  const Case kCases[] = {
      {"signature", [](Bytes &V) { V[40] = 'X'; }, true, VolumeFault::NoSignature},
      {"zero vector", [](Bytes &V) { V[3] = 1; }, true, VolumeFault::NoSignature},
      {"file system", [](Bytes &V) { V[16] ^= 1; }, true, VolumeFault::NotFfs2},
      {"revision", [](Bytes &V) { V[55] = 1; }, true, VolumeFault::BadRevision},
      {"checksum", [](Bytes &V) { V[44] ^= 0x10; }, false, VolumeFault::BadChecksum},
      {"odd header length", [](Bytes &V) { Put16(V, 48, 71); }, true, VolumeFault::BadHeaderLength},
      {"short header", [](Bytes &V) { Put16(V, 48, 56); }, true, VolumeFault::BadHeaderLength},
      {"length beyond room", [](Bytes &V) { Put32(V, 32, 0x2000); }, true, VolumeFault::BadLength},
      {"block map total", [](Bytes &V) { Put32(V, 56, 3); }, true, VolumeFault::BadLength},
      {"no terminator", [](Bytes &V) { Put32(V, 64, 1); }, true, VolumeFault::BadBlockMap},
  };
  for (const Case &Each : kCases) {
    Bytes Fv = VolumeOf({}, 4, 0x400);
    FixVolumeChecksum(Fv);
    Each.Break(Fv);
    // With the sum made right again, the checksum cannot be what refuses the volume, and the
    // expected fault has to come from the changed field itself. The checksum case skips this step,
    // as the repair would hide its change.
    if (Each.Refix) {
      FixVolumeChecksum(Fv);
    }
    Volume Out{};
    EXPECT_EQ(CheckVolume(Fv.data(), static_cast<uint32_t>(Fv.size()), &Out), Each.Expected)
        << Each.What;
  }
  Bytes Fv = VolumeOf({});
  // 60 bytes stop short of the block map's terminator at offset 64. The size must be refused
  // before the output is touched, since there is no Volume to fill here.
  EXPECT_EQ(CheckVolume(Fv.data(), 60, nullptr), VolumeFault::TooSmall);
}

// ---- files ----

Bytes Volume3(const std::vector<Bytes> &Files, bool ErasePolarity = true) {
  // Four blocks of 0x400 bytes with a correct header checksum, so in the file tests only the files
  // themselves can cause a fault.
  Bytes Fv = VolumeOf(Files, 4, 0x400, ErasePolarity);
  FixVolumeChecksum(Fv);
  return Fv;
}

TEST(FlashVolume, WalkVisitsEveryFileInOrderAndEndsAtFreeSpace) {
  for (bool Polarity : {true, false}) {
    SCOPED_TRACE(Polarity ? "erase polarity 1" : "erase polarity 0");
    const Bytes A = FfsFile({kGuidA, 0x06, 0x40, 0x07, {Section(0x15, UiName(u"A"))}}, Polarity);
    // The 13-byte body, its 4-byte section header and the 24-byte file header make 41 bytes. B
    // cannot follow directly and starts at the next multiple of 8, so the walk has to round up to
    // find it.
    const Bytes Pad = FfsFile({{}, 0xF0, 0x00, 0x07, {Section(0x19, Bytes(13, 0))}}, Polarity);
    const Bytes B =
        FfsFile({kGuidB, 0x06, 0x00, 0x07, {Section(0x1B, {DEPEX_TRUE, DEPEX_END})}}, Polarity);
    const Bytes Fv = Volume3({A, Pad, B}, Polarity);
    WalkEnd End{};
    const auto Files = Walk(Checked(Fv), &End);
    ASSERT_EQ(Files.size(), 3u);
    EXPECT_EQ(End, WalkEnd::FreeSpace);
    EXPECT_EQ(Files[0].Offset, kHeaderLength);
    EXPECT_EQ(Files[0].Size, A.size());
    EXPECT_EQ(Files[1].Offset % 8, 0u);
    EXPECT_EQ(Files[1].Header->Type, 0xF0);
    EXPECT_TRUE(GuidEqual(Files[2].Header->Name, kGuidB));
    for (const FileEntry &File : Files) {
      EXPECT_EQ(File.Verdict, FileVerdict::Valid);
      // State is reported in its positive form under both polarities. Where erased bytes are 0xFF
      // the flash holds the complement, so 0x07 is stored as 0xF8.
      EXPECT_EQ(File.State, 0x07);
    }
  }
}

// Where the walk ends at free space, the rest of the volume must be erased: a file whose
// header was erased lies hidden behind the end of the walk, and so does a stray byte.
TEST(FlashVolume, FreeSpaceAfterTheWalkMustBeErased) {
  for (bool Polarity : {true, false}) {
    SCOPED_TRACE(Polarity ? "erase polarity 1" : "erase polarity 0");
    const uint8_t Erased = Polarity ? 0xFF : 0x00;
    const Bytes A = FfsFile({kGuidA, 0x06, 0x40, 0x07, {Section(0x15, UiName(u"A"))}}, Polarity);
    const Bytes B = FfsFile({kGuidB, 0x06, 0x40, 0x07, {Section(0x15, UiName(u"B"))}}, Polarity);
    const Bytes Clean = Volume3({A, B}, Polarity);
    Bytes Stray = Clean;
    // Flipping the lowest bit unerases the byte under either polarity: 0xFF becomes 0xFE, and 0x00
    // becomes 0x01.
    Stray[Stray.size() - 1] ^= 0x01;
    Bytes Hidden = Clean;
    // Only A's 24 header bytes are erased. The walk takes them for free space at its first step
    // and finds no file, although A's sections and all of B are still there. The first unerased
    // byte is then A's section header, at kHeaderLength + 24.
    std::fill_n(Hidden.begin() + kHeaderLength, sizeof(FFS_FILE_HEADER), Erased);
    const struct {
      const char *Name;
      // A reference, so the three volumes must stay alive for as long as the table is used.
      const Bytes &Fv;
      size_t Files;
      uint32_t FirstUnerased;
    } kCases[] = {
        {"erased", Clean, 2, static_cast<uint32_t>(Clean.size())},
        {"stray byte", Stray, 2, static_cast<uint32_t>(Clean.size() - 1)},
        {"file header erased", Hidden, 0, kHeaderLength + sizeof(FFS_FILE_HEADER)},
    };
    for (const auto &Case : kCases) {
      SCOPED_TRACE(Case.Name);
      const Volume Fv = Checked(Case.Fv);
      // The loop is written out instead of calling Walk because the final Offset is needed: it
      // marks where free space begins, and FirstUnerasedByte searches from there.
      uint32_t Offset = Fv.FilesStart;
      FileEntry File{};
      WalkEnd End{};
      size_t Files = 0;
      while (NextFile(Fv, &Offset, &File, &End)) {
        Files++;
      }
      EXPECT_EQ(End, WalkEnd::FreeSpace);
      EXPECT_EQ(Files, Case.Files);
      // The volume's size as the result means that nothing unerased was found.
      EXPECT_EQ(FirstUnerasedByte(Fv, Offset), Case.FirstUnerased);
    }
  }
}

TEST(FlashVolume, FileStatesAndChecksumsGiveTheirVerdict) {
  struct Case {
    const char *What;
    uint8_t State;  // positive form
    uint8_t Attributes;
    int Patch;  // byte of the file to flip (-1: none)
    FileVerdict Expected;
  };
  // The highest state bit set decides: 0x17 has all the bits of a complete file plus 0x10, and
  // counts as deleted. Byte 16 is the header checksum and byte 17 the data checksum. The header
  // sum leaves byte 17 out, so flipping it gives a data fault, while the type at byte 18 is
  // covered. Without attribute 0x40, byte 17 must be the constant 0xAA, and the flip makes it
  // 0xAB. Byte 30 lies in the section's body, past 24 + 4 bytes of headers.
  const Case kCases[] = {
      {"complete", 0x07, 0x40, -1, FileVerdict::Valid},
      {"marked for update", 0x0F, 0x40, -1, FileVerdict::Valid},
      {"fixed checksum 0xAA", 0x07, 0x00, -1, FileVerdict::Valid},
      {"deleted", 0x17, 0x40, -1, FileVerdict::Deleted},
      {"header invalid", 0x27, 0x40, -1, FileVerdict::HeaderInvalid},
      {"header under construction", 0x01, 0x40, -1, FileVerdict::HeaderInvalid},
      {"data not written", 0x03, 0x40, -1, FileVerdict::DataNotValid},
      {"data checksum byte", 0x07, 0x40, 17, FileVerdict::DataChecksum},
      {"data byte", 0x07, 0x40, 30, FileVerdict::DataChecksum},
      {"not 0xAA unchecked", 0x07, 0x00, 17, FileVerdict::DataChecksum},
      {"header checksum byte", 0x07, 0x40, 16, FileVerdict::HeaderChecksum},
      {"type byte", 0x07, 0x40, 18, FileVerdict::HeaderChecksum},
      {"large file", 0x07, 0x41, -1, FileVerdict::LargeFile},
  };
  for (const Case &Each : kCases) {
    Bytes File =
        FfsFile({kGuidA, 0x06, Each.Attributes, Each.State, {Section(0x15, UiName(u"Module"))}});
    if (Each.Patch >= 0) {
      // The flip comes after FfsFile has computed both checksums, so they no longer match the
      // changed byte.
      File[static_cast<size_t>(Each.Patch)] ^= 0x01;
    }
    // This second file shows that the walk can step over the first whatever its verdict.
    const Bytes Next = FfsFile({kGuidB, 0x06, 0x40, 0x07, {Section(0x15, UiName(u"Next"))}});
    const Bytes Fv = Volume3({File, Next});
    WalkEnd End{};
    const auto Files = Walk(Checked(Fv), &End);
    // A file that is not valid is skipped by its size: the next one is still found.
    ASSERT_EQ(Files.size(), 2u) << Each.What;
    EXPECT_EQ(Files[0].Verdict, Each.Expected) << Each.What;
    EXPECT_EQ(Files[1].Verdict, FileVerdict::Valid) << Each.What;
  }
}

TEST(FlashVolume, AFileSizeOutsideTheVolumeEndsTheWalk) {
  // 0 and 23 are less than the 24-byte file header. 0x1000 is the size of the whole volume, so a
  // file that starts behind the volume header would end past it.
  for (uint32_t Size : {0u, 23u, 0x1000u}) {
    Bytes File = FfsFile({kGuidA, 0x06, 0x40, 0x07, {Section(0x15, UiName(u"A"))}});
    // The size is a 24-bit little-endian field at byte 20, and its top byte is already 0. The
    // header checksum is not repaired, yet the walk must report the size: without a usable one it
    // cannot tell where the next file starts.
    File[20] = static_cast<uint8_t>(Size);
    File[21] = static_cast<uint8_t>(Size >> 8);
    const Bytes Fv = Volume3({File});
    WalkEnd End{};
    EXPECT_TRUE(Walk(Checked(Fv), &End).empty()) << Size;
    EXPECT_EQ(End, WalkEnd::BadSize) << Size;
  }
}

TEST(FlashVolume, SectionsAreFoundByTypeInsideTheirFile) {
  const Bytes Depex = {DEPEX_TRUE, DEPEX_END};
  const Bytes Fv = Volume3({FfsFile(
      {kGuidA,
       0x06,
       0x40,
       0x07,
       {Section(0x1B, Depex), Section(0x12, Bytes(7, 0x5A)), Section(0x15, UiName(u"A"))}})});
  WalkEnd End{};
  const auto Files = Walk(Checked(Fv), &End);
  ASSERT_EQ(Files.size(), 1u);
  const uint8_t *Body = nullptr;
  uint32_t Size = 0;
  ASSERT_TRUE(FindSection(Files[0], 0x1B, &Body, &Size));
  EXPECT_EQ(Bytes(Body, Body + Size), Depex);
  ASSERT_TRUE(FindSection(Files[0], 0x12, &Body, &Size));
  // The size is that of the body alone, without the 4-byte section header.
  EXPECT_EQ(Size, 7u);
  // The depex section takes 4 + 2 = 6 bytes, so the next one starts 8 bytes on, at 24 + 8 = 32 in
  // the file, and its body at 36. Sections are aligned from the start of the file, not from an
  // absolute address.
  EXPECT_EQ((Body - reinterpret_cast<const uint8_t *>(Files[0].Header)) % 4, 0);
  EXPECT_FALSE(FindSection(Files[0], 0x10, &Body, &Size));

  // A section that claims more than its file holds ends the search.
  Bytes Broken = FfsFile({kGuidA, 0x06, 0x00, 0x07, {Section(0x1B, Depex), Section(0x12, {1})}});
  // With attributes 0x00 the body has no real checksum, and byte 24 is the first one after the
  // file header. Both checksums still hold, so only the section search can notice the change.
  Broken[24] = 0xF0;  // the depex section's size, now past the file
  const Bytes Fv2 = Volume3({Broken});
  const auto Files2 = Walk(Checked(Fv2), &End);
  ASSERT_EQ(Files2.size(), 1u);
  EXPECT_FALSE(FindSection(Files2[0], 0x12, &Body, &Size));
}

// ---- dependency expressions ----

TEST(FlashDepex, ExpressionsOverTheInstalledPpis) {
  // A descriptor holds a pointer to a non-const EFI_GUID, which cannot point at the constexpr
  // kPpiX, hence the local copy.
  EFI_GUID X = kPpiX;
  int PpiBody = 0;
  const EFI_PEI_PPI_DESCRIPTOR Installed = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &X, &PpiBody};
  PpiDatabase Ppis{};
  ASSERT_EQ(InstallPpiList(&Ppis, &Installed), EFI_SUCCESS);
  const Bytes And = {DEPEX_AND}, Or = {DEPEX_OR}, Not = {DEPEX_NOT}, End = {DEPEX_END};
  const Bytes True = {DEPEX_TRUE}, False = {DEPEX_FALSE};
  struct Case {
    const char *What;
    Bytes Code;
    DepexResult Expected;
  };
  // Expressions are postfix, and END must find exactly one value on the stack. In "nested", TRUE
  // and the negated missing Y give true under AND, and true OR FALSE stays true. A malformed
  // expression gets its own result, distinct from a PPI that is merely not there yet.
  const std::vector<Case> kCases = {
      {"installed", Code({Push(kPpiX), End}), DepexResult::Satisfied},
      {"not installed", Code({Push(kPpiY), End}), DepexResult::NotSatisfied},
      {"both, one missing", Code({Push(kPpiX), Push(kPpiY), And, End}), DepexResult::NotSatisfied},
      {"either", Code({Push(kPpiY), Push(kPpiX), Or, End}), DepexResult::Satisfied},
      {"not missing", Code({Push(kPpiY), Not, End}), DepexResult::Satisfied},
      {"true", Code({True, End}), DepexResult::Satisfied},
      {"false", Code({False, End}), DepexResult::NotSatisfied},
      {"nested", Code({True, Push(kPpiY), Not, And, False, Or, End}), DepexResult::Satisfied},
      {"no END", Code({Push(kPpiX)}), DepexResult::Malformed},
      {"empty", {}, DepexResult::Malformed},
      {"PUSH cut short", Bytes{DEPEX_PUSH, 1, 2, 3}, DepexResult::Malformed},
      {"AND on one value", Code({True, And, End}), DepexResult::Malformed},
      {"NOT on nothing", Code({Not, End}), DepexResult::Malformed},
      {"two values at END", Code({True, True, End}), DepexResult::Malformed},
      {"END on nothing", End, DepexResult::Malformed},
      {"BEFORE (DXE only)", Code({Bytes{DEPEX_BEFORE}, Push(kPpiX), End}), DepexResult::Malformed},
      {"unknown op", Bytes{0x09, DEPEX_END}, DepexResult::Malformed},
      {"stack overflow", Code({Bytes(kDepexStackDepth + 1, DEPEX_TRUE), End}),
       DepexResult::Malformed},
  };
  for (const Case &Each : kCases) {
    EXPECT_EQ(EvaluateDepex(Each.Code.data(), static_cast<uint32_t>(Each.Code.size()), Ppis),
              Each.Expected)
        << Each.What;
  }
  // The deepest stack allowed still evaluates.
  Bytes Deep(kDepexStackDepth, DEPEX_TRUE);
  // Each AND takes two values and leaves one, so N values need N - 1 of them to bring the stack
  // down to the single one END expects.
  Deep.insert(Deep.end(), kDepexStackDepth - 1, DEPEX_AND);
  Deep.push_back(DEPEX_END);
  EXPECT_EQ(EvaluateDepex(Deep.data(), static_cast<uint32_t>(Deep.size()), Ppis),
            DepexResult::Satisfied);
}

TEST(FlashDepex, PushOperandsAreListedForReports) {
  // END sits at offset 35, after two PUSHes of 17 bytes and the AND. The last PUSH lies behind it
  // and must not be listed.
  const Bytes Depex = Code({Push(kPpiX), Push(kPpiY), Bytes{DEPEX_AND, DEPEX_END}, Push(kPpiX)});
  std::vector<uint32_t> Seen;
  uint32_t Offset = 0;
  EFI_GUID Guid{};
  // Offset carries the position from call to call and has to start at 0.
  while (NextDepexPush(Depex.data(), static_cast<uint32_t>(Depex.size()), &Offset, &Guid)) {
    Seen.push_back(Guid.Data1);
  }
  EXPECT_EQ(Seen, (std::vector<uint32_t>{kPpiX.Data1, kPpiY.Data1}));  // none after END
}

// ---- PPI database ----

TEST(FlashPpiDatabase, ListsInstallWholeOrNotAtAll) {
  EFI_GUID X = kPpiX, Y = kPpiY;
  int Body[3] = {};
  // The list's length is given nowhere but in the TERMINATE_LIST flag of its last entry. X appears
  // twice on purpose, to test lookup by instance.
  const EFI_PEI_PPI_DESCRIPTOR List[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &X, &Body[0]},
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &Y, &Body[1]},
      {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &X, &Body[2]}};
  PpiDatabase Ppis{};
  ASSERT_EQ(InstallPpiList(&Ppis, List), EFI_SUCCESS);
  EXPECT_EQ(Ppis.Count, 3u);
  EXPECT_EQ(FindPpi(Ppis, kPpiX, 0)->Ppi, &Body[0]);
  // The instance number counts only entries with the same GUID, in the order they were installed.
  // Y lies between the two X entries and is not counted.
  EXPECT_EQ(FindPpi(Ppis, kPpiX, 1)->Ppi, &Body[2]);
  EXPECT_EQ(FindPpi(Ppis, kPpiX, 2), nullptr);
  EXPECT_EQ(FindPpi(Ppis, kPpiY, 0)->Ppi, &Body[1]);

  const EFI_PEI_PPI_DESCRIPTOR Bad[] = {
      {EFI_PEI_PPI_DESCRIPTOR_PPI, &Y, &Body[0]},
      {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &Y, &Body[1]}};  // PPI flag missing
  // The first entry of Bad is valid by itself. For Count to stay at 3, the whole list has to be
  // checked before any of it is kept.
  EXPECT_EQ(InstallPpiList(&Ppis, Bad), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Ppis.Count, 3u);

  PpiDatabase Full{};
  // Count is set by hand and the entries behind it stay empty, so this database serves for the
  // capacity check only. From List[1] to the terminator are two entries, one more than fits.
  Full.Count = kMaxPpis - 1;
  EXPECT_EQ(InstallPpiList(&Full, &List[1]), EFI_OUT_OF_RESOURCES);  // two entries, room for one
  EXPECT_EQ(Full.Count, kMaxPpis - 1);
}

// ---- TE images ----

constexpr uint32_t kStripped = 0x1D8;  // the section table then lies right after the TE header
constexpr uint32_t kTextRva = 0x200;
constexpr uint32_t kAddress = 0xFFFC1000;

// The defaults describe an image that runs in place at kAddress, and each refused case changes
// only what its fault needs. A TE image loses kStripped bytes in front but gains a 40-byte header,
// so its base is 0xFFFC1000 + 40 - 0x1D8 = 0xFFFC0E50. Adding kTextRva gives 0xFFFC1050, which is
// 80 bytes into the image, just where the code lies. Designated initializers must follow the order
// of these fields.
struct TeShape {
  uint64_t ImageBase = uint64_t{kAddress} + 40 - kStripped;
  uint32_t Entry = kTextRva + 0x10;
  uint32_t VirtualAddress = kTextRva;
  uint32_t VirtualSize = 0x40;
  uint32_t RawSize = 0x40;
  uint32_t Characteristics = 0x60000020;  // code, execute, read
  uint16_t Signature = 0x5A56;
};

Bytes TeOf(const TeShape &Shape) {
  TE_HEADER Header{Shape.Signature, 0x014C,          1, 11, kStripped, Shape.Entry,
                   kTextRva,        Shape.ImageBase, 0, 0,  0,         0};
  // The raw data pointer is always kTextRva, so a case that changes VirtualAddress pulls the
  // memory layout and the file layout apart.
  TE_SECTION_HEADER Text{{'.', 't', 'e', 'x', 't'},
                         Shape.VirtualSize,
                         Shape.VirtualAddress,
                         Shape.RawSize,
                         kTextRva,
                         0,
                         0,
                         0,
                         0,
                         Shape.Characteristics};
  Bytes Out;
  Append(Out, &Header, sizeof(Header));
  Append(Out, &Text, sizeof(Text));
  // The body is always 0x40 bytes, whatever RawSize claims, which makes the image 40 + 40 + 64 =
  // 144 bytes long. That lets a case describe a section larger than the image.
  Out.resize(Out.size() + 0x40, 0x90);
  return Out;
}

TEST(FlashTeImage, ARebasedImageRunsWhereItLies) {
  const Bytes Te = TeOf({});
  TeImage Image{};
  ASSERT_EQ(CheckTeImage(Te.data(), static_cast<uint32_t>(Te.size()), kAddress, &Image),
            TeFault::None);
  EXPECT_EQ(Image.ImageBase, kAddress + 40 - kStripped);
  EXPECT_EQ(Image.Entry, Image.ImageBase + kTextRva + 0x10);
  EXPECT_EQ(Image.End, kAddress + Te.size());
  // The code's first byte, as the image's own addresses see it, is the one in place.
  EXPECT_EQ(Image.ImageBase + kTextRva, kAddress + 80);
}

TEST(FlashTeImage, ImagesThatCannotRunInPlaceAreRefused) {
  struct Case {
    const char *What;
    TeShape Shape;
    uint32_t Address;
    TeFault Expected;
  };
  // Execution in place needs each section to lie in flash as it would in memory. A VirtualSize of
  // 0x80 over 0x40 raw bytes would need 0x40 zero bytes that flash does not hold. The section
  // beyond the image would end at 80 + 0x80 = 208 of 144 bytes; its VirtualSize is kept below
  // RawSize so that it has no such tail. Characteristics 0x40000040 lacks the execute bit, and
  // 0xE0000020 adds the write bit. Moving VirtualAddress also leaves the entry outside the
  // section, but the layout fault is the one to report.
  const Case kCases[] = {
      {"rebased for another address", {}, kAddress + 0x1000, TeFault::NotRebasedHere},
      {"signature", {.Signature = 0x5A4D}, kAddress, TeFault::NoSignature},
      {"entry outside the code", {.Entry = 0x100}, kAddress, TeFault::EntryOutside},
      {"entry in a section that does not execute",
       {.Characteristics = 0x40000040},
       kAddress,
       TeFault::EntryOutside},
      {"writable section", {.Characteristics = 0xE0000020}, kAddress, TeFault::WritableSection},
      {"memory layout differs", {.VirtualAddress = 0x1000}, kAddress, TeFault::NeedsLoader},
      {"zero-filled tail", {.VirtualSize = 0x80}, kAddress, TeFault::NeedsLoader},
      {"section beyond the image",
       {.VirtualSize = 0x20, .RawSize = 0x80},
       kAddress,
       TeFault::SectionOutside},
  };
  for (const Case &Each : kCases) {
    const Bytes Te = TeOf(Each.Shape);
    TeImage Image{};
    EXPECT_EQ(CheckTeImage(Te.data(), static_cast<uint32_t>(Te.size()), Each.Address, &Image),
              Each.Expected)
        << Each.What;
  }
  const Bytes Te = TeOf({});
  TeImage Image{};
  // 60 bytes hold the 40-byte TE header but only half of the one section header.
  EXPECT_EQ(CheckTeImage(Te.data(), 60, kAddress, &Image), TeFault::TooSmall);
}

// ---- dispatch ----

struct DispatchLog {
  // This is the database the dispatcher evaluates expressions against, so what the start callback
  // installs here can release modules that are still waiting.
  PpiDatabase *Ppis;
  const EFI_PEI_PPI_DESCRIPTOR *InstalledByC;
  // One string per start, made of the module's letter and its pass, such as "A@2".
  std::vector<std::string> Started;
};

TEST(FlashDispatcher, PeimsWaitForThePpisTheirExpressionsName) {
  // A needs X, which C installs; B has no expression; D needs Y, which nobody installs; E's
  // expression is malformed. Volume order A, B, C, D, E.
  const Bytes NeedsX = Code({Push(kPpiX), Bytes{DEPEX_END}});
  const Bytes NeedsY = Code({Push(kPpiY), Bytes{DEPEX_END}});
  const Bytes Malformed = {DEPEX_AND, DEPEX_END};
  const char *const kNames[] = {"A", "B", "C", "D", "E"};
  // The fifth value is the module's Index, from which the callback makes its letter. B and C have
  // a null expression of size 0, which counts as satisfied, unlike an empty expression passed to
  // EvaluateDepex.
  Peim Modules[] = {
      {nullptr, NeedsX.data(), static_cast<uint32_t>(NeedsX.size()), 0, 0, 0},
      {nullptr, nullptr, 0, 0, 1, 0},
      {nullptr, nullptr, 0, 0, 2, 0},
      {nullptr, NeedsY.data(), static_cast<uint32_t>(NeedsY.size()), 0, 3, 0},
      {nullptr, Malformed.data(), static_cast<uint32_t>(Malformed.size()), 0, 4, 0},
  };
  EFI_GUID X = kPpiX;
  int Body = 0;
  const EFI_PEI_PPI_DESCRIPTOR Descriptor = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &X, &Body};
  PpiDatabase Ppis{};
  DispatchLog Log{&Ppis, &Descriptor, {}};
  // The lambda captures nothing and receives the log through Context. Pass must already be set
  // when it is called, as it goes into the string.
  const auto Start = [](Peim &Module, void *Context) {
    auto *Seen = static_cast<DispatchLog *>(Context);
    Seen->Started.push_back(std::string(1, static_cast<char>('A' + Module.Index)) + "@" +
                            std::to_string(Module.Pass));
    if (Module.Index == 2) {
      InstallPpiList(Seen->Ppis, Seen->InstalledByC);
    }
  };
  // Pass 1 skips A, starts B and then C, which installs X. D and E stay behind. Pass 2 finds X and
  // starts A. After that no module can start, so dispatch must end with a count of 3 and not wait
  // for D.
  EXPECT_EQ(DispatchPeims(Modules, 5, Ppis, Start, &Log), 3u);
  EXPECT_EQ(Log.Started, (std::vector<std::string>{"B@1", "C@1", "A@2"}));
  // Pass numbers begin at 1, so 0 marks a module that was never started.
  EXPECT_EQ(Modules[3].Pass, 0u) << kNames[3];
  EXPECT_EQ(Modules[4].Pass, 0u) << kNames[4];
}

}  // namespace
}  // namespace flashtest
