// libFuzzer target for the table disassembler and checker: any bytes as a table. The
// disassembly decodes a prefix of whole records and says why it stopped; assembling its text
// must give back exactly that prefix. A table the checker finds no error in is one a runner
// can walk to its end, so it must disassemble whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "Tools/Mcufw/Table/TableText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::vector<uint8_t> Bytes(Data, Data + Size);  // exactly Size bytes on the heap
  const mcufw::Disassembly Listing = mcufw::DisassembleTable(Bytes);
  if (Listing.Offset > Size || Listing.Error.empty() != (Listing.Offset == Size)) {
    std::abort();
  }
  if (Listing.Offset < Size && mcufw::RecordProblem(Bytes, Listing.Offset).empty()) {
    std::abort();
  }
  const std::vector<uint8_t> Prefix(Bytes.begin(), Bytes.begin() + Listing.Offset);
  if (mcufw::AssembleTable(Listing.Text).Bytes != Prefix) {
    std::abort();
  }
  bool Errors = false;
  for (const mcufw::TableFinding &Finding : mcufw::CheckTable(Bytes)) {
    Errors |= Finding.Error;
  }
  if (!Errors && (Size == 0 || Listing.Offset != Size)) {
    std::abort();
  }
  return 0;
}
