// The capture's readers on any bytes (Tools/Mcufw/Capture/CaptureReaders.h). The first byte picks
// the reader and, for the FADT, repairs to make (its length field and checksum), so that mutated
// tables get past the checks to the fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "Tools/Mcufw/Capture/CaptureReaders.h"

namespace {

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

void Fadt(std::vector<uint8_t> Table, uint8_t Repairs) {
  if ((Repairs & 0x10) && Table.size() >= 10) {
    const uint32_t Length = static_cast<uint32_t>(Table.size());
    for (unsigned Byte = 0; Byte < 4; Byte++) {
      Table[4 + Byte] = static_cast<uint8_t>(Length >> (8 * Byte));
    }
    Table[0] = 'F', Table[1] = 'A', Table[2] = 'C', Table[3] = 'P';
  }
  if ((Repairs & 0x20) && Table.size() >= 10) {
    uint8_t Sum = 0;
    Table[9] = 0;
    for (uint8_t Byte : Table) {
      Sum = static_cast<uint8_t>(Sum + Byte);
    }
    Table[9] = static_cast<uint8_t>(0x100 - Sum);
  }
  const capture::FadtTimer Timer = capture::ParseFadt(Table);
  Check(Timer.Usable == Timer.Problem.empty());
}

// A function from any configuration space gives those bytes back and is a function a board
// file holds.
void Config(std::span<const uint8_t> Bytes) {
  if (Bytes.size() < capture::kPciHeaderBytes) {
    return;
  }
  const capture::PciAddress Address{0, Bytes[0], static_cast<uint8_t>(Bytes[1] & 31),
                                    static_cast<uint8_t>(Bytes[2] & 7)};
  const sim::PciFunction Function = capture::PciFromConfig(Address, Bytes);
  const auto Built = sim::BuildPciConfigSpace(Function);
  for (size_t At = 0; At < Built.size(); At++) {
    Check(Built[At] == (At < Bytes.size() ? Bytes[At] : 0));
  }
  // The board as a capture makes it: the function is the controller when it is an SMBus
  // controller with a type-0 header, and otherwise the board has none, whatever sits at the
  // controller's default place (a bridge at 00:1F.3 is no controller).
  sim::BoardConfig Board = sim::DefaultBoard();
  Board.Pci = {Function};
  if (Function.ClassWord == 0x0C05 && (Function.HeaderType & 0x7F) == 0) {
    Board.SmbusController.Bus = Function.Bus;
    Board.SmbusController.Device = Function.Device;
    Board.SmbusController.Function = Function.Function;
  } else {
    Board.SmbusController = {};
    Board.SmbusController.Present = false;
  }
  Check(sim::ParseBoardJson(sim::BoardToJson(Board)) == Board);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size == 0) {
    return 0;
  }
  const uint8_t Choice = Data[0];
  const std::span<const uint8_t> Rest(Data + 1, Size - 1);
  const std::string_view Text(reinterpret_cast<const char *>(Rest.data()), Rest.size());
  switch (Choice & 0x7) {
    case 0:
      Fadt({Rest.begin(), Rest.end()}, Choice);
      break;
    case 1:
      Config(Rest);
      break;
    case 2:
      capture::ParsePciName(Text);
      break;
    case 3:
      if (const auto Ports = capture::IoResourceSize(Text, Choice >> 4)) {
        Check(*Ports > 0);
      }
      break;
    case 4: {
      const size_t Cut = Text.find('\n');
      capture::ParseRtcTime(Text.substr(0, Cut),
                            Cut == std::string_view::npos ? "" : Text.substr(Cut + 1));
      break;
    }
    default:
      break;
  }
  return 0;
}
