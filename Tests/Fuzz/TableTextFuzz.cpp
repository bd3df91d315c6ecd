// libFuzzer target for the table text assembler: any text. It either assembles or throws one
// mcufw::TableTextError; anything else is a finding. An assembled table must disassemble whole
// and without error, and assembling that disassembly must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "Tools/Mcufw/Table/TableText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  const std::string_view Text(reinterpret_cast<const char *>(Data), Size);
  mcufw::AssembledTable Table;
  try {
    Table = mcufw::AssembleTable(Text);
  } catch (const mcufw::TableTextError &) {
    return 0;
  }
  const mcufw::Disassembly Listing = mcufw::DisassembleTable(Table.Bytes);
  if (!Listing.Error.empty() || Listing.Offset != Table.Bytes.size()) {
    std::abort();
  }
  if (mcufw::AssembleTable(Listing.Text).Bytes != Table.Bytes) {
    std::abort();
  }
  mcufw::CheckTable(Table.Bytes);
  return 0;
}
