// The operation words of the table text, held against what the engine does with the op word
// (the op line it traces, not the constants the assembler shares with it), in both directions,
// and against the operation table of docs/table-text-format.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "Sim/Machine.h"
#include "Tools/Mcufw/Table/TableText.h"

namespace mcufw {
namespace {

// Each word of the text format and the op words of the line the engine traces for it on a PCI
// record. Written out here, apart from both the assembler's table and the engine's.
struct OpWord {
  std::string Word;
  std::string OpLine;
  bool HasHighCode;
};
const std::vector<OpWord> kOpWords = {
    {"write-or", "RTBL: Pci Write Or Data : ", true},
    {"write-and", "RTBL: Pci Write And Data : ", true},
    {"write-and-or", "RTBL: Pci Write And Or Data", true},
    {"write-and-or-param", "RTBL: Pci Write And Or Param Data : ", false},
    {"read", "RTBL: Pci Read Data : ", true},
    {"read-or", "RTBL: Pci Or Data : ", true},
    {"read-and", "RTBL: Pci Read And Data : ", true},
    {"read-and-or", "RTBL: Pci Read And Or Data : ", true},
};

// A PCI record of a function the board does not have (its reads give all ones, its writes go
// nowhere), so that any op word can run.
constexpr const char *kRecordFields = "bus=0 dev=0x10 fn=7 reg=0x40 and=0xFF or=0x01 param=0";

const OpWord *WordOfLine(const std::string &Line) {
  for (const OpWord &Word : kOpWords) {
    if (Word.OpLine == Line) {
      return &Word;
    }
  }
  return nullptr;
}

class TableOpWords : public ::testing::Test {
 protected:
  // The op line the engine traces for a PCI record with op word Op under OpSet, or nothing
  // when the record does nothing there.
  std::optional<std::string> EngineOpLine(uint16_t Op, RTBL_OP_SET OpSet) {
    AssembledTable Table = AssembleTable(fmt::format("pci w8 op={:#06x} {}", Op, kRecordFields));
    const size_t Before = Machine.Trace().size();
    uint32_t Offset = 0;
    const uint64_t Params[1] = {0};
    RtblExecuteRecord(Table.Bytes.data(), &Offset, OpSet, nullptr, Params);
    if (Machine.Trace().size() == Before) {
      return std::nullopt;
    }
    return Machine.Trace()[Before];
  }

  static uint16_t OpOf(const std::string &Line) {
    AssembledTable Table = AssembleTable(Line);
    return static_cast<uint16_t>(Table.Bytes[RTBL_OP_OFFSET] | Table.Bytes[RTBL_OP_OFFSET + 1]
                                                                   << 8);
  }

  sim::Machine Machine{sim::DefaultBoard()};
  sim::ScopedMachine Use{Machine};
};

// Text to engine: each word, bare and with high:, gives a word that the engine runs as that
// operation under its own op-code set and as nothing under the other.
TEST_F(TableOpWords, EachWordIsTheOperationTheEngineRuns) {
  for (const OpWord &Word : kOpWords) {
    SCOPED_TRACE(Word.Word);
    const uint16_t Low = OpOf(fmt::format("pci w8 {} {}", Word.Word, kRecordFields));
    EXPECT_EQ(EngineOpLine(Low, RTBL_OP_SET_LOW), Word.OpLine);
    EXPECT_EQ(EngineOpLine(Low, RTBL_OP_SET_HIGH), std::nullopt);
    if (!Word.HasHighCode) {
      EXPECT_THROW(OpOf(fmt::format("pci w8 high:{} {}", Word.Word, kRecordFields)),
                   TableTextError);
      continue;
    }
    const uint16_t High = OpOf(fmt::format("pci w8 high:{} {}", Word.Word, kRecordFields));
    EXPECT_EQ(EngineOpLine(High, RTBL_OP_SET_HIGH), Word.OpLine);
    EXPECT_EQ(EngineOpLine(High, RTBL_OP_SET_LOW), std::nullopt);
  }
}

// Engine to text: every op word disassembles to the names of what the engine does with it
// under each set, and is left raw (op=) only when those names make another word.
TEST_F(TableOpWords, DisassemblyNamesWhatTheEngineDoes) {
  for (uint32_t Op = 0; Op <= RTBL_OP_MASK_LOW + RTBL_OP_MASK_HIGH - RTBL_OP_BOTH_SETS; Op++) {
    SCOPED_TRACE(fmt::format("op word {:#06x}", Op));
    AssembledTable Table = AssembleTable(fmt::format("pci w8 op={:#06x} {}", Op, kRecordFields));
    std::istringstream Words(DisassembleRecord(Table.Bytes));
    std::optional<std::string> Low, High;
    bool Raw = false;
    for (std::string Token; Words >> Token;) {
      if (Token.starts_with("op=")) {
        Raw = true;
      } else if (Token.starts_with("high:")) {
        High = Token.substr(5);
      } else if (std::any_of(kOpWords.begin(), kOpWords.end(),
                             [&](const OpWord &Word) { return Word.Word == Token; })) {
        Low = Token;
      }
    }
    const std::optional<std::string> LowLine = EngineOpLine(Op, RTBL_OP_SET_LOW);
    const std::optional<std::string> HighLine = EngineOpLine(Op, RTBL_OP_SET_HIGH);
    const OpWord *LowWord = LowLine ? WordOfLine(*LowLine) : nullptr;
    const OpWord *HighWord = HighLine ? WordOfLine(*HighLine) : nullptr;
    if (Raw) {
      // Left raw only when the names of what the engine does make another word (a code that
      // does nothing beside one that does, 0x0180, ...).
      if (LowWord != nullptr || HighWord != nullptr) {
        const std::string Names = fmt::format("{} {}", LowWord ? LowWord->Word : "",
                                              HighWord ? "high:" + HighWord->Word : std::string());
        EXPECT_NE(OpOf(fmt::format("pci w8 {} {}", Names, kRecordFields)), Op)
            << "the names '" << Names << "' make this word";
      }
      continue;
    }
    EXPECT_EQ(Low, LowWord ? std::optional(LowWord->Word) : std::nullopt);
    EXPECT_EQ(High, HighWord ? std::optional(HighWord->Word) : std::nullopt);
  }
}

// The operation table of docs/table-text-format.md: the words it lists are the words of the
// format, and each code it gives is what the assembler writes and what the engine runs as that
// word's operation under the code's set.
TEST_F(TableOpWords, DocumentedOperationTableIsTheEngines) {
  std::ifstream In(std::string(MCU_SOURCE_DIR) + "/docs/table-text-format.md");
  ASSERT_TRUE(In) << "docs/table-text-format.md";
  const std::regex Row(R"(^\| `([a-z-]+)` \| (0x[0-9A-F]{3}) \| (0x[0-9A-F]{3}|none[^|]*) \|$)");
  std::set<std::string> Documented;
  for (std::string Line; std::getline(In, Line);) {
    std::smatch Match;
    if (!std::regex_match(Line, Match, Row)) {
      continue;
    }
    const std::string Name = Match[1];
    SCOPED_TRACE(Line);
    Documented.insert(Name);
    auto Word = std::find_if(kOpWords.begin(), kOpWords.end(),
                             [&](const OpWord &Each) { return Each.Word == Name; });
    ASSERT_NE(Word, kOpWords.end()) << "not a word of the format";
    const uint16_t Low = static_cast<uint16_t>(std::stoul(Match[2], nullptr, 16));
    EXPECT_EQ(OpOf(fmt::format("pci w8 {} {}", Name, kRecordFields)), Low);
    EXPECT_EQ(EngineOpLine(Low, RTBL_OP_SET_LOW), Word->OpLine);
    const std::string HighText = Match[3];
    EXPECT_EQ(HighText.starts_with("none"), !Word->HasHighCode);
    if (Word->HasHighCode) {
      const uint16_t High = static_cast<uint16_t>(std::stoul(HighText, nullptr, 16));
      EXPECT_EQ(OpOf(fmt::format("pci w8 high:{} {}", Name, kRecordFields)), High);
      EXPECT_EQ(EngineOpLine(High, RTBL_OP_SET_HIGH), Word->OpLine);
    }
  }
  std::set<std::string> Format;
  for (const OpWord &Word : kOpWords) {
    Format.insert(Word.Word);
  }
  EXPECT_EQ(Documented, Format);
}

}  // namespace
}  // namespace mcufw
