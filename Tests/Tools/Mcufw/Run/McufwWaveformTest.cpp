// The SMBus waveform files, decoded by an independent I2C decoder (sigrok-cli) and compared
// with the SMBus transactions of the same run's report, transaction for transaction.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

using Events = std::vector<std::string>;

class McufwWaveform : public McufwRun {
 protected:
  // sigrok-cli's I2C annotations of the file, cut into transactions at each start condition.
  std::vector<Events> Decode(const std::string &Vcd) const {
    EXPECT_TRUE(std::filesystem::exists(SIGROK_CLI_PATH))
        << "sigrok-cli is not installed (make test installs it): " << SIGROK_CLI_PATH;
    std::string Command = std::string(SIGROK_CLI_PATH) + " -I vcd -i " + Vcd +
                          " -P i2c:scl=scl:sda=sda -A i2c=addr-data >" + File("decoded") + " 2>" +
                          File("decoder-errors");
    EXPECT_EQ(std::system(Command.c_str()), 0) << Slurp(File("decoder-errors"));
    std::vector<Events> Transactions;
    for (std::string Line : Lines(Slurp(File("decoded")))) {
      const std::string Prefix = "i2c-1: ";
      if (Line.rfind(Prefix, 0) != 0) {
        continue;
      }
      Line.erase(0, Prefix.size());
      if (Line == "Write" || Line == "Read") {
        continue;  // the direction again, already in the address annotation
      }
      if (Line == "Start") {
        Transactions.emplace_back();
      }
      EXPECT_FALSE(Transactions.empty()) << "annotation before any start: " << Line;
      if (!Transactions.empty()) {
        Transactions.back().push_back(Line);
      }
    }
    return Transactions;
  }

  // What the wires must carry for one logged transaction (SMBus byte-data and word-data
  // framing). RefusedCommand: a register the MCU does not take ("5D:10"): its address is
  // acknowledged, the command byte not.
  static Events Expected(const nlohmann::json &T, const std::string &RefusedCommand = "") {
    const std::string Address = T["address"].get<std::string>().substr(2);
    const bool Read = T["op"] == "r";
    const bool WithCommand = T["protocol"] == "byte_data" || T["protocol"] == "word_data";
    const std::string Data = T["data"].get<std::string>().substr(2);  // high byte first
    std::vector<std::string> DataBytes;
    for (size_t At = Data.size(); At >= 2; At -= 2) {
      DataBytes.push_back(Data.substr(At - 2, 2));  // low byte goes first on the wire
    }
    Events Out = {
        "Start",
        std::string(Read && !WithCommand ? "Address read: " : "Address write: ") + Address};
    const std::string Command = WithCommand ? T["command"].get<std::string>().substr(2) : "";
    if (T["outcome"] != "ok" && Address + ":" + Command == RefusedCommand) {
      return {Out[0], Out[1], "ACK", "Data write: " + Command, "NACK", "Stop"};
    }
    if (T["outcome"] != "ok") {
      return {Out[0], Out[1], "NACK", "Stop"};
    }
    Out.push_back("ACK");
    if (WithCommand) {
      Out.insert(Out.end(), {"Data write: " + Command, "ACK"});
    }
    if (Read && WithCommand) {
      Out.insert(Out.end(), {"Start repeat", "Address read: " + Address, "ACK"});
    }
    for (size_t Index = 0; Index < DataBytes.size(); Index++) {
      Out.push_back((Read ? "Data read: " : "Data write: ") + DataBytes[Index]);
      Out.push_back(Read && Index + 1 == DataBytes.size() ? "NACK" : "ACK");
    }
    Out.push_back("Stop");
    return Out;
  }
};

TEST_F(McufwWaveform, DecodedBusEqualsTheReportedTransactions) {
  Write("mcu-silent.json", R"({"name": "mcu-silent", "faults": {"no_ack": ["0x5D"]}})");
  Write("mcu-refuses-0x10.json", R"({"mcu": {"no_ack_registers": ["0x10"]}})");
  // Word reads (the host acknowledges the first byte, not the last) and a word write.
  Write("words.rtbl",
        "smbus w16 read-and addr8=0xA0 cmd=0x0002 and=0xFFFF\n"
        "smbus w16 write-and-or addr8=0xBA cmd=0x0030 and=0 or=0x1234\n");
  struct Case {
    const char *Name;
    std::string Arguments;
    size_t Transactions;
    std::string RefusedCommand = "";
  };
  const Case kCases[] = {
      {"default board", "boot", 8},
      {"MCU does not acknowledge", "boot --board " + File("mcu-silent.json"), 8},
      {"MCU refuses register 0x10", "boot --board " + File("mcu-refuses-0x10.json"), 8, "5D:10"},
      {"table run with word transactions", "table run " + File("words.rtbl"), 5},
      {"two boots in a row, one file", "boot --boots 2", 16},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    ToolRun R = Mcu(C.Arguments + " --json --vcd " + File("bus.vcd"));
    ASSERT_NE(R.Exit, 2) << R.Err;
    const nlohmann::json Report = nlohmann::json::parse(R.Out);
    nlohmann::json Logged = nlohmann::json::array();
    for (const nlohmann::json &Run :
         Report.contains("boots") ? Report["boots"] : nlohmann::json::array({Report})) {
      Logged.insert(Logged.end(), Run["smbus"].begin(), Run["smbus"].end());
    }
    ASSERT_EQ(Logged.size(), C.Transactions);
    const std::vector<Events> Decoded = Decode(File("bus.vcd"));
    ASSERT_EQ(Decoded.size(), Logged.size());
    for (size_t Index = 0; Index < Logged.size(); Index++) {
      SCOPED_TRACE("transaction " + std::to_string(Index) + ": " + Logged[Index].dump());
      EXPECT_EQ(Decoded[Index], Expected(Logged[Index], C.RefusedCommand));
    }
  }
}

}  // namespace
