// Board files: the default board round-trips, partial files keep the defaults, and a bad
// file gets one error that names the field.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Sim/Board.h"
#include "Sim/FaultKeys.h"

namespace {

// Equality here covers whole BoardConfig values. The default goes through once as a JSON value and
// once as text that is parsed again, so a loss in either writer shows up. The empty object then
// proves that no top-level key is required: what a file leaves out is filled in from DefaultBoard.
TEST(BoardFile, DefaultBoardRoundTrips) {
  const sim::BoardConfig Default = sim::DefaultBoard();
  EXPECT_EQ(sim::ParseBoardJson(sim::BoardToJson(Default)), Default);
  EXPECT_EQ(sim::ParseBoardJson(nlohmann::json::parse(sim::BoardToText(Default))), Default);
  EXPECT_EQ(sim::ParseBoardJson(nlohmann::json::object()), Default);
}

TEST(BoardFile, FieldsOverrideTheDefaultBoard) {
  // Numbers appear both as JSON numbers and as strings, while register and offset keys can only be
  // strings because JSON object keys are. Sections set only some of their fields, so the checks
  // below look both at what the file gave and at what had to stay at its default.
  const sim::BoardConfig Board = sim::ParseBoardJson(nlohmann::json::parse(R"({
    "name": "qemu-like",
    "smbus_controller": {"io_size": 64},
    "mcu": {"registers": {"0x0F": "0xA5", "16": 7}},
    "spd": [{"address": "0x51"}],
    "cmos": {"extended": {"set": {"0x18": 1, "0x19": "0x03"}}},
    "rtc": "2024-02-29T23:59:59",
    "msrs": {"0x1B": "0xFEE00800"},
    "faults": {"no_ack": ["0x5D"], "controller_missing": true, "acpi_timer": "not_decoded",
               "smbus_completion": "byte_done_only", "smbus_busy_until_ns": 250000,
               "smbus_in_use": true, "smbus_stale_status": "0x82", "cmos_extended_missing": true},
    "variables": [{"name": "Setup", "guid": "ec87d643-eba4-4bb5-a1e5-3f3e36b20da9",
                   "bytes": {"size": 16, "set": {"0x0F": "0xFF"}}}],
    "pei": {"smbus_execute_status": "0x80000007"}
  })"));
  EXPECT_EQ(Board.Name, "qemu-like");
  EXPECT_EQ(Board.SmbusController.IoSize, 64);
  EXPECT_EQ(Board.Mcu.PowerOn[0x0F], 0xA5);
  // The key "16" has no 0x prefix and is read as decimal, so the 7 lands in register 0x10, right
  // after 0x0F.
  EXPECT_EQ(Board.Mcu.PowerOn[0x10], 7);
  EXPECT_EQ(Board.Mcu.PowerOn[0x00], 0x4D) << "the other registers keep their power-on values";
  ASSERT_EQ(Board.Spd.size(), 1u);
  // The entry gives an address but no bytes, so its contents are the ones DefaultSpdContents makes
  // for that address.
  EXPECT_EQ(Board.Spd[0].Bytes, sim::DefaultSpdContents(0x51));
  EXPECT_EQ(Board.CmosExtended[0x18], 1);
  EXPECT_EQ(Board.CmosExtended[0x19], 3);
  // Setting bytes of the extended bank must not disturb the standard one, which the file does not
  // mention.
  EXPECT_EQ(Board.CmosStandard, sim::DefaultBoard().CmosStandard);
  // 2024 is a leap year, so 29 February is accepted here; the same day in 2023 is a rejected case
  // in the next test.
  EXPECT_EQ(Board.Rtc, (sim::RtcTime{2024, 2, 29, 23, 59, 59}));
  // The whole map is compared, so a default MSR left beside the one from the file would fail this
  // line.
  EXPECT_EQ(Board.Msrs, (std::map<uint32_t, uint64_t>{{0x1B, 0xFEE00800}}));
  EXPECT_EQ(Board.Faults.NoAcknowledge, std::vector<uint8_t>{0x5D});
  EXPECT_TRUE(Board.Faults.ControllerMissing);
  EXPECT_EQ(Board.Faults.AcpiTimer, sim::AcpiTimerState::NotDecoded);
  EXPECT_EQ(Board.Faults.Completion, sim::SmbusCompletion::ByteDoneOnly);
  EXPECT_EQ(Board.Faults.SmbusBusyUntilNs, 250000u);
  EXPECT_TRUE(Board.Faults.SmbusInUse);
  // 0x82 is accepted because both its bits lie within the mask 0xBE; 0x41, rejected in the next
  // test, has bits 0 and 6, which the mask leaves out.
  EXPECT_EQ(Board.Faults.SmbusStaleStatus, 0x82);
  EXPECT_TRUE(Board.Faults.CmosExtendedMissing);
  // The file spells the GUID in lower case. Finding the variable through the constant shows that
  // the text was parsed into the same GUID value. The pointer is null when nothing matches, hence
  // the ASSERT before it is dereferenced.
  const sim::UefiVariable *Setup = Board.FindVariable("Setup", sim::kSetupVariableGuid);
  ASSERT_NE(Setup, nullptr);
  EXPECT_EQ(Setup->Data.size(), 16u);
  // Key "0x0F" is offset 15, the last byte that a size of 16 allows.
  EXPECT_EQ(Setup->Data[15], 0xFF);
  EXPECT_EQ(Board.Pei.SmbusExecuteStatus, 0x80000007u);
  EXPECT_EQ(Board.Pci, sim::DefaultBoard().Pci);
  // A field that BoardToJson failed to write would come back as its default. The round trip of the
  // default board cannot show that, but this one can, because so many fields differ from the
  // default here.
  EXPECT_EQ(sim::ParseBoardJson(sim::BoardToJson(Board)), Board);
}

// Each row is parsed as JSON first and only then handed to ParseBoardJson, which must throw a
// BoardError whose text equals the expected message in full. A change to the wording of an error
// therefore has to be made here too.
TEST(BoardFile, BadFieldsAreRejectedWithTheirName) {
  struct Case {
    // This must be well-formed JSON: a syntax error would throw the JSON library's own exception,
    // which the catch below does not take, and the test would fail for the wrong reason.
    const char *Json;
    // The message starts with the path of the field: a dot before a member's name and a zero-based
    // index in brackets for an array element, as in pci[0].registers[0].width.
    const char *Message;
  };
  // Some rows sit just past a limit. A 32-bit register at 0xFE would end at 0x102, beyond the
  // 0x100 bytes of configuration space. Four regions of 0x1000000 bytes are 67108864, exactly 64
  // MiB, so the 3465 bytes on top in the first message come from the variables the file left at
  // their defaults. The second file brings its own variable: three such regions, 0x1000 and
  // another 0x1000000 make 67112960. Address 0x5D clashes although the file names no other user of
  // it, so devices of the default board take part in the check.
  const Case kCases[] = {
      {R"([])", "board: expected an object"},
      {R"({"pcie": []})", "pcie: unknown field"},
      {R"({"pci": [{"device": 31, "function": 3, "clas": "0x0C05"}]})",
       "pci[0].clas: unknown field"},
      {R"({"pci": [{"device": 0, "function": 0}, {"device": 1, "function": 0, "class": "0x10000"}]})",
       "pci[1].class: expected a number from 0 to 0xFFFF"},
      {R"({"pci": [{"device": 32, "function": 0}]})",
       "pci[0].device: expected a number from 0 to 0x1F"},
      {R"({"pci": [{"function": 0}]})", "pci[0].device: required"},
      {R"({"pci": [{"device": 1, "function": 0}, {"device": 1, "function": 0}]})",
       "pci[1]: function 00:01.0 is listed twice"},
      {R"({"pci": [{"device": 1, "function": 0, "registers": [{"offset": "0xFE", "width": 32, "value": 0}]}]})",
       "pci[0].registers[0].offset: runs past the 256-byte configuration space"},
      {R"({"pci": [{"device": 1, "function": 0, "registers": [{"offset": 0, "width": 12, "value": 0}]}]})",
       "pci[0].registers[0].width: expected 8, 16 or 32"},
      {R"({"pci": [{"device": "thirty", "function": 0}]})",
       "pci[0].device: expected a number from 0 to 0x1F"},
      {R"({"pci": [{"device": -1, "function": 0}]})",
       "pci[0].device: expected a number from 0 to 0x1F"},
      // Three bits of the configuration address: function 8 would be the next device's 0.
      {R"({"pci": [{"device": 1, "function": 8}]})",
       "pci[0].function: expected a number from 0 to 0x7"},
      // A bridge where the controller is: its register 0x20 is the memory window, no I/O base.
      {R"({"pci": [{"device": 31, "function": 3, "header_type": "0x01"}],
          "smbus_controller": {"device": 31, "function": 3}})",
       "smbus_controller: 00:1F.3 is pci[0], a PCI-to-PCI bridge (header_type 0x01) whose "
       "register 0x20 is no I/O base register"},
      {R"({"pci": [{"device": 0, "function": 0}, {"device": 31, "function": 3, "header_type": "0x81"}]})",
       "pci: 00:1F.3, the SMBus controller's default location, is pci[1], a PCI-to-PCI bridge "
       "(header_type 0x81) whose register 0x20 is no I/O base register; a board without a "
       "controller says \"smbus_controller\": null"},
      {R"({"smbus_controller": {"io_size": 48}})",
       "smbus_controller.io_size: expected a power of two from 16 to 256"},
      {R"({"mcu": {"power_on": "00FF"}})", "mcu.power_on: expected 256 bytes, got 2"},
      {R"({"mcu": {"registers": {"0x100": 1}}})",
       "mcu.registers.0x100: expected a number from 0 to 0xFF"},
      {R"({"mcu": {"address": "0x36"}})",
       "mcu.address: 0x36 and 0x37 are the SPD page-select addresses"},
      {R"({"spd": [{"address": "0x50"}, {"address": "0x5D"}]})",
       "spd[1].address: 0x5D is already used by another device"},
      {R"({"spd": [{"address": "0x50", "bytes": "0G"}]})", "spd[0].bytes: expected hex digits"},
      {R"({"cmos": {"extended": {"set": {"0x80": 1}}}})",
       "cmos.extended.set.0x80: offset outside the 128 bytes"},
      {R"({"rtc": "2023-02-29T00:00:00"})",
       "rtc: expected a date and time \"YYYY-MM-DDTHH:MM:SS\", year 2000..2099"},
      {R"({"acpi_timer_start": "0x1000000"})",
       "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"msrs": {"IA32_APIC_BASE": 0}})",
       "msrs.IA32_APIC_BASE: expected a number from 0 to 0xFFFFFFFF"},
      {R"({"memory": [{"name": "a", "base": "0x1000", "size": "0x1000"},
                      {"name": "b", "base": "0x1800", "size": "0x10"}]})",
       "memory[1].base: overlaps memory[0] (a)"},
      {R"({"memory": [{"name": "a", "base": "0xFFFFF000", "size": "0x2000"}]})",
       "memory[0].size: expected a non-empty region below 4 GiB"},
      // A board file a few lines long must not make the machine allocate gigabytes.
      {R"({"memory": [{"name": "a", "base": "0x00000000", "size": "0x1000000"},
                      {"name": "b", "base": "0x10000000", "size": "0x1000000"},
                      {"name": "c", "base": "0x20000000", "size": "0x1000000"},
                      {"name": "d", "base": "0x30000000", "size": "0x1000000"}]})",
       "memory[3].size: the board's memory regions and variables may hold at most 64 MiB in "
       "all; with this one they would hold 67112329 bytes"},
      {R"({"memory": [{"name": "a", "base": "0x00000000", "size": "0x1000000"},
                      {"name": "b", "base": "0x10000000", "size": "0x1000000"},
                      {"name": "c", "base": "0x20000000", "size": "0x1000000"},
                      {"name": "d", "base": "0x30000000", "size": "0x1000"}],
          "variables": [{"name": "Big", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                         "bytes": {"size": "0x1000000"}}]})",
       "variables[0].bytes: the board's memory regions and variables may hold at most 64 MiB "
       "in all; with this one they would hold 67112960 bytes"},
      {R"({"faults": {"bus_error": 1}})", "faults.bus_error: expected true or false"},
      {R"({"faults": {"acpi_timer": "off"}})",
       "faults.acpi_timer: expected \"running\", \"stopped\" or \"not_decoded\""},
      {R"({"faults": {"smbus_completion": "late"}})",
       "faults.smbus_completion: expected \"normal\", \"byte_done_only\" or \"failed_only\""},
      {R"({"faults": {"smbus_stale_status": "0x41"}})",
       "faults.smbus_stale_status: expected event bits within 0xBE (busy and in use have their "
       "own settings)"},
      {R"({"variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5"}]})",
       "variables[0].guid: expected a GUID 8-4-4-4-12 hex digits"},
      {R"({"variables": [{"name": "Setup", "guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9",
                          "bytes": {"set": {"0": 1}}}]})",
       "variables[0].bytes.size: required"},
      {R"({"pei": {"smbus_execute_status": true}})",
       "pei.smbus_execute_status: expected a number from 0 to 0xFFFFFFFF"},
      {R"({"mcu": {"read_only_registers": ["0x100"]}})",
       "mcu.read_only_registers[0]: expected a number from 0 to 0xFF"},
      {R"({"mcu": {"bus_error_registers": "0x10"}})", "mcu.bus_error_registers: expected an array"},
      {R"({"faults": {"acpi_timer_hz": 0}})",
       "faults.acpi_timer_hz: expected a frequency from 1 to 1000000000 Hz (a timer that does "
       "not count is acpi_timer \"stopped\")"},
      {R"({"faults": {"acpi_timer_ppm": "-1000000"}})",
       "faults.acpi_timer_ppm: expected a number from -999999 to 1000000"},
      {R"({"faults": {"acpi_timer_ppm": "0x10"}})",
       "faults.acpi_timer_ppm: expected a number from -999999 to 1000000"},
      {R"({"faults": {"from_boot": 0}})", "faults.from_boot: expected a boot from 1 to 1000"},
  };
  // Failures in the loop body are non-fatal, so a bad row does not hide the rows after it; the
  // trace adds the row's JSON to the report.
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Json);
    try {
      sim::ParseBoardJson(nlohmann::json::parse(C.Json));
      // Reached only when parsing did not throw. Without it, a file that is wrongly accepted would
      // pass the test in silence.
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardError &Error) {
      // Compares the characters rather than the pointers, and the complete message rather than a
      // part of it.
      EXPECT_STREQ(Error.what(), C.Message);
    }
  }
}

// What JSON itself lets pass but a board file must not: a value that two keys (or two
// spellings of one number) set, bytes after the value, numbers with signs or blanks inside.
TEST(BoardFile, StrictTextErrorsNameTheField) {
  struct Case {
    // A std::string and not a char pointer, because two rows contain a NUL byte. A pointer would
    // end the text there and the bytes behind it would never reach the parser. For the same reason
    // those rows build their text with an explicit length or by joining strings.
    std::string Text;
    const char *Message;
  };
  // Byte positions count from 0: in "{} x" the stray x is byte 3, and {"name": "a"} is 13 bytes
  // long, so the NUL after it is byte 13. Where two keys spell one number, string order decides
  // which is named: "0x0010" sorts before "0x10" because they first differ at the third character,
  // 0 against 1. The two bad rtc texts keep the full 19 characters, a blank or a plus replacing
  // one digit, so a check of the length alone would let them through.
  const Case kCases[] = {
      {R"({"name": "a", "name": "b"})", "name: given twice"},
      {R"({"pci": [{"device": 1, "function": 0, "device": 2}]})", "pci[0].device: given twice"},
      {R"({"pci": [{"device": 1, "function": 0},
                   {"device": 2, "function": 0, "registers": [{"offset": 0, "value": 1, "offset": 4}]}]})",
       "pci[1].registers[0].offset: given twice"},
      {R"({"faults": {"no_ack": [], "bus_error": true}, "faults": {}})", "faults: given twice"},
      {R"({"mcu": {"registers": {"0x0F": 1, "15": 2}}})",
       "mcu.registers.15: the same key as \"0x0F\""},
      {R"({"msrs": {"0x1B": 1, "27": 2}})", "msrs.27: the same key as \"0x1B\""},
      // Keys are read in sorted order, so the error names the later of the two in that order.
      {R"({"cmos": {"extended": {"set": {"0x10": 1, "0x0010": 2}}}})",
       "cmos.extended.set.0x10: the same key as \"0x0010\""},
      {"{} x", "board: bytes after the JSON value, from byte 3"},
      {"{}]", "board: bytes after the JSON value, from byte 2"},
      {std::string("{}\0", 3), "board: bytes after the JSON value, from byte 2 (a NUL)"},
      {R"({"name": "a"})" + std::string(1, '\0') + R"({"name": "b"})",
       "board: bytes after the JSON value, from byte 13 (a NUL)"},
      {R"({"acpi_timer_start": "+5"})", "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"acpi_timer_start": " 5"})", "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"acpi_timer_start": "1 000"})",
       "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"acpi_timer_start": "0x 5"})", "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"acpi_timer_start": -0})", "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"acpi_timer_start": 1.0})", "acpi_timer_start: expected a number from 0 to 0xFFFFFF"},
      {R"({"mcu": {"registers": {"+15": 1}}})",
       "mcu.registers.+15: expected a number from 0 to 0xFF"},
      {R"({"rtc": "2024-02-29T 1:00:00"})",
       "rtc: expected a date and time \"YYYY-MM-DDTHH:MM:SS\", year 2000..2099"},
      {R"({"rtc": "2024-+2-29T01:00:00"})",
       "rtc: expected a date and time \"YYYY-MM-DDTHH:MM:SS\", year 2000..2099"},
      {R"({"spd": [{"address": "0x50", "bytes": "0 A"}]})",
       "spd[0].bytes: a blank inside a byte's two hex digits"},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Text);
    try {
      // These rows need the text entry point. Once json::parse has built an object, only one of
      // two equal keys is left in it, and bytes after the value would end in the library's own
      // exception.
      sim::ParseBoardText(C.Text);
      ADD_FAILURE() << "accepted";
    } catch (const sim::BoardError &Error) {
      EXPECT_STREQ(Error.what(), C.Message);
    }
  }
  // What stays allowed: blanks around the value and between bytes, distinct numeric keys.
  const sim::BoardConfig Board = sim::ParseBoardText(
      " {\"mcu\": {\"registers\": {\"0x0F\": 1, \"0x10\": 2}},"
      " \"cmos\": {\"extended\": {\"set\": {\"0\": \"0x5A\"}}}} \n");
  // Neighbouring hex keys are two different numbers, so the check for equal keys must let both
  // through.
  EXPECT_EQ(Board.Mcu.PowerOn[0x0F], 1);
  EXPECT_EQ(Board.Mcu.PowerOn[0x10], 2);
  // The key is a plain decimal 0 while the value is a hex string; the two notations can be mixed
  // within one entry.
  EXPECT_EQ(Board.CmosExtended[0], 0x5A);
  // The backslash and n in the raw string are a JSON escape, so the parser sees a newline between
  // bytes. The 1020 zeros are 510 bytes, which with 0A and 1B make 512. Finding 0x1B at index 1
  // shows that the separators were skipped and not counted as bytes.
  EXPECT_EQ(sim::ParseBoardText(R"({"spd": [{"address": "0x50", "bytes": "0A 1B\n)" +
                                std::string(1020, '0') + R"("}]})")
                .Spd[0]
                .Bytes[1],
            0x1B);
}

// The keys added for faults a real board shows, and a board without a controller where another
// function sits at the controller's default place: read, and written back as read.
TEST(BoardFile, FaultKeysAndAMissingControllerRoundTrip) {
  const sim::BoardConfig Board = sim::ParseBoardText(R"({
    "pci": [{"device": 0, "function": 0}, {"device": 31, "function": 3, "header_type": "0x01"}],
    "smbus_controller": null,
    "mcu": {"read_only_registers": ["0x0F"], "bus_error_registers": ["0x10", "0x20"]},
    "faults": {"acpi_timer_hz": "3000000", "acpi_timer_ppm": -250, "from_boot": 2}
  })");
  // The pci list puts a bridge at 00:1F.3, which is an error while the controller is left at its
  // default place. The explicit null removes the controller and with it the conflict.
  EXPECT_FALSE(Board.SmbusController.Present);
  EXPECT_EQ(Board.Mcu.ReadOnlyRegisters, std::vector<uint8_t>{0x0F});
  EXPECT_EQ(Board.Mcu.BusErrorRegisters, (std::vector<uint8_t>{0x10, 0x20}));
  // The rate is given as a decimal string and the ppm below as a negative JSON number; both
  // notations are read.
  EXPECT_EQ(Board.Faults.AcpiTimerHz, 3'000'000u);
  EXPECT_EQ(Board.Faults.AcpiTimerPpm, -250);
  EXPECT_EQ(Board.Faults.FromBoot, 2);
  // This depends on the null being written out again. If the key were dropped, the controller
  // would return to its default place, where this pci list has a bridge, and parsing would throw.
  EXPECT_EQ(sim::ParseBoardJson(sim::BoardToJson(Board)), Board);
  EXPECT_EQ(sim::BoardToJson(Board)["smbus_controller"], nullptr);
  // A leading plus is accepted for this signed field, though acpi_timer_start, which is unsigned,
  // rejects "+5". The value is also the upper end of the permitted range, -999999 to 1000000.
  EXPECT_EQ(
      sim::ParseBoardText(R"({"faults": {"acpi_timer_ppm": "+1000000"}})").Faults.AcpiTimerPpm,
      1'000'000);
}

// An unknown key comes with the keys its object takes, for the tools' "did you mean".
TEST(BoardFile, AnUnknownKeyCarriesTheKeysOfItsObject) {
  try {
    sim::ParseBoardText(R"({"faults": {"bus_eror": true}})");
    ADD_FAILURE() << "accepted";
  } catch (const sim::BoardError &Error) {
    EXPECT_STREQ(Error.what(), "faults.bus_eror: unknown field");
    // The bare key without its path, so that it can be compared directly with the entries of
    // KnownKeys; the path is in the message only.
    EXPECT_EQ(Error.UnknownKey, "bus_eror");
    // Looks for one member and not for the whole list, so adding a fault key does not break the
    // test.
    EXPECT_NE(std::find(Error.KnownKeys.begin(), Error.KnownKeys.end(), "bus_error"),
              Error.KnownKeys.end());
  }
}

// Faults held until a later boot: every fault key at the default board's, the rest of the board
// as it is; from that boot on, the board as the file has it.
TEST(BoardFile, FaultsHeldUntilTheirBoot) {
  // The faults are spread over three sections: no_ack_registers under mcu, the keys under faults,
  // and smbus_ppi under pei. The name, the timer start and the MCU address describe the board
  // itself and must survive while the faults are held.
  const sim::BoardConfig Board = sim::ParseBoardText(R"({
    "name": "late", "acpi_timer_start": "0x100", "mcu": {"address": "0x5E", "no_ack_registers": ["0x10"]},
    "faults": {"from_boot": 3, "bus_error": true, "acpi_timer_ppm": 5},
    "pei": {"smbus_ppi": false}
  })");
  // Boot 2 comes before from_boot 3, so the faults are held back. The result still carries the 3,
  // which shows that they are pending.
  sim::BoardConfig Held = sim::BoardForBoot(Board, 2);
  EXPECT_EQ(Held.Faults.FromBoot, 3);
  // Set to the default's value so that the comparison of whole boards below can succeed; FromBoot
  // is the one fault key that holding leaves alone.
  Held.Faults.FromBoot = 1;
  // Built from the default board plus the three fields that are not faults. Equality then proves
  // in one step that the fault settings from all three sections are back at their defaults, and
  // would also catch a fault key that BoardForBoot forgot to reset.
  sim::BoardConfig Expected = sim::DefaultBoard();
  Expected.Name = "late";
  Expected.AcpiTimerStart = 0x100;
  Expected.Mcu.Address = 0x5E;
  EXPECT_EQ(Held, Expected);
  // The boot named by from_boot is itself included: at 3 the faults are active.
  const sim::BoardConfig Active = sim::BoardForBoot(Board, 3);
  // Once the faults are in force the returned board says 1, the default, so it no longer reads as
  // a board with faults still to come.
  EXPECT_EQ(Active.Faults.FromBoot, 1);
  EXPECT_TRUE(Active.Faults.BusError);
  EXPECT_EQ(Active.Mcu.NoAckRegisters, std::vector<uint8_t>{0x10});
  EXPECT_FALSE(Active.Pei.SmbusPpiPresent);
  // from_boot is a threshold and not a single boot, so boot 4 gives the same board as boot 3.
  EXPECT_EQ(sim::BoardForBoot(Board, 4), Active);
}

TEST(BoardFile, LoadNamesTheFileInItsErrors) {
  // The process id in the name keeps test processes that run at the same time from overwriting
  // each other's file.
  const std::filesystem::path File =
      std::filesystem::temp_directory_path() / ("sim-board-" + std::to_string(getpid()) + ".json");
  // The stream is a temporary that is destroyed at the end of this statement, which flushes and
  // closes the file before LoadBoardFile opens it. A named stream would need an explicit close
  // here.
  std::ofstream(File) << R"({"rtc": "noon"})";
  try {
    sim::LoadBoardFile(File);
    ADD_FAILURE() << "accepted";
  } catch (const sim::BoardError &Error) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix:
    // the path, then the field. The rest of the message is covered by the rtc rows above.
    EXPECT_EQ(std::string(Error.what()).rfind(File.string() + ": rtc: expected", 0), 0u)
        << Error.what();
  }
  // Opening for output truncates the file, so nothing of the earlier text remains. The new text
  // breaks off after the colon, which is a syntax error.
  std::ofstream(File) << "{\"name\": ";
  // A syntax error raised by the JSON library must also arrive as a BoardError, so that a caller
  // has a single type to catch.
  EXPECT_THROW(sim::LoadBoardFile(File), sim::BoardError);
  // A number beyond a double is the JSON parser's range error, not a syntax error.
  std::ofstream(File) << "{\"acpi_timer_start\": 1" << std::string(400, '0') << "}";
  // The number is 1 followed by 400 zeros, while a double ends near 1.8e308.
  EXPECT_THROW(sim::LoadBoardFile(File), sim::BoardError);
  // Removes the temporary file and at the same time sets up the last case, a path where no file
  // exists. That must throw and not quietly yield the default board.
  std::filesystem::remove(File);
  EXPECT_THROW(sim::LoadBoardFile(File), sim::BoardError);
}

}  // namespace
