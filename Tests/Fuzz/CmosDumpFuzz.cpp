// libFuzzer target for `mcufw cmos`'s reader of CMOS dumps and its decoder of the progress
// history. Bits 1..0 of byte 0 choose the format (auto, binary, hex text); the rest is the
// dump file. ReadCmosDump either reads a dump of one of kCmosDumpLayouts' sizes or throws
// std::runtime_error naming the file; the progress area decoded from whatever it read must render
// as text and as JSON.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Tests/Fuzz/InputFile.h"
#include "Tools/Mcufw/Progress/CmosDump.h"
#include "Tools/Mcufw/Progress/ProgressArea.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzzfile::RemoveAtExit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  static constexpr mcufw::CmosDumpFormat kFormats[4] = {
      mcufw::CmosDumpFormat::Auto, mcufw::CmosDumpFormat::Binary, mcufw::CmosDumpFormat::Hex,
      mcufw::CmosDumpFormat::Auto};
  const std::string &File = fuzzfile::Write(Data + 1, Size - 1);
  mcufw::CmosDump Dump;
  try {
    Dump = mcufw::ReadCmosDump(File, kFormats[Data[0] & 3]);
  } catch (const std::runtime_error &) {
    return 0;
  }
  // A dump read is one of the layouts the reader knows by their sizes (Linux's from address 14
  // included), never another size.
  if (std::none_of(std::begin(mcufw::kCmosDumpLayouts), std::end(mcufw::kCmosDumpLayouts),
                   [&](const mcufw::CmosDumpLayout &Layout) { return Layout.Size == Dump.Size; })) {
    std::abort();
  }
  mcufw::ModuleDigests Names(mcufw::SlotDigests(Dump.Bytes));
  Names.Add({"McuCmosGuardPei", "12FAFB62-CADB-40F6-AF37-75F70986566E"});
  Names.Add({"McuSetupPei", "7D0D3CAF-E034-4E13-9D74-8E51FFEFB8C7"});
  const mcufw::ProgressArea Area = mcufw::DecodeProgress(Dump.Bytes, Names);
  mcufw::ProgressToText(Area);
  mcufw::ProgressToJson(Area).dump();
  return 0;
}
