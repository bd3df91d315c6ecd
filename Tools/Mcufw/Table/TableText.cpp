#include "Tools/Mcufw/Table/TableText.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "McuCmosGuardPei/Hw/HwAccess.h"
#include "McuCmosGuardPei/Rtbl/Rtbl.h"
#include "McuCmosGuardPei/Rtbl/RtblHandler.h"
#include "Tools/Cli/Number.h"
#include "Tools/Flash/ByteOrder.h"

namespace mcufw {
namespace {

// What a field means to the assembler: an address field is always written out; an operand may
// be left out (0) unless a named operation combines with it.
enum class Role : uint8_t { Address, And, Or, Expect };

struct FieldSpec {
  std::string_view Name;
  uint8_t Offset;
  uint8_t Size;
  Role Use;
};

// One of the eight record layouts of Rtbl.h, with the text names of its fields.
struct Layout {
  std::string_view Kind;
  std::string_view Form;  // "direct"/"index" for IO and memory records, else empty
  uint8_t KindBits;
  uint8_t Addressing;  // RTBL_ADDR_* of IO and memory records, else 0
  uint8_t Size;
  bool HasOps;     // the op table applies (every kind but delay)
  bool UsesWidth;  // the handler passes Flags' width to its accesses
  std::vector<FieldSpec> Fields;
};

std::vector<FieldSpec> WithOperands(std::vector<FieldSpec> Fields, uint8_t AndOffset,
                                    uint8_t OrOffset, uint8_t ExpectedOffset, uint8_t Size) {
  Fields.push_back({"and", AndOffset, Size, Role::And});
  Fields.push_back({"or", OrOffset, Size, Role::Or});
  Fields.push_back({"expect", ExpectedOffset, Size, Role::Expect});
  return Fields;
}

#define FIELD(Record, Name, Member, Use)                        \
  FieldSpec {                                                   \
    Name, offsetof(Record, Member), sizeof(Record::Member), Use \
  }
#define OPERANDS(Record, Fields)                                             \
  WithOperands(Fields, offsetof(Record, AndMask), offsetof(Record, OrValue), \
               offsetof(Record, Expected), sizeof(Record::AndMask))

const std::vector<Layout> &Layouts() {
  static const std::vector<Layout> kLayouts = {
      {"mem", "direct", RTBL_KIND_MEM, RTBL_ADDR_DIRECT, sizeof(RTBL_MEM_RECORD), true, true,
       OPERANDS(RTBL_MEM_RECORD, {FIELD(RTBL_MEM_RECORD, "address", Address, Role::Address)})},
      {"mem", "index", RTBL_KIND_MEM, RTBL_ADDR_INDEX_DATA, sizeof(RTBL_MEM_INDEX_RECORD), true,
       true,
       OPERANDS(RTBL_MEM_INDEX_RECORD,
                (std::vector<FieldSpec>{
                    FIELD(RTBL_MEM_INDEX_RECORD, "index-address", IndexAddress, Role::Address),
                    FIELD(RTBL_MEM_INDEX_RECORD, "data-address", DataAddress, Role::Address),
                    FIELD(RTBL_MEM_INDEX_RECORD, "index-value", IndexValue, Role::Address)}))},
      {"io", "direct", RTBL_KIND_IO, RTBL_ADDR_DIRECT, sizeof(RTBL_IO_RECORD), true, true,
       OPERANDS(RTBL_IO_RECORD, {FIELD(RTBL_IO_RECORD, "port", Port, Role::Address)})},
      {"io", "index", RTBL_KIND_IO, RTBL_ADDR_INDEX_DATA, sizeof(RTBL_IO_INDEX_RECORD), true, true,
       OPERANDS(RTBL_IO_INDEX_RECORD,
                (std::vector<FieldSpec>{
                    FIELD(RTBL_IO_INDEX_RECORD, "index-port", IndexPort, Role::Address),
                    FIELD(RTBL_IO_INDEX_RECORD, "data-port", DataPort, Role::Address),
                    FIELD(RTBL_IO_INDEX_RECORD, "index-value", IndexValue, Role::Address)}))},
      {"msr", "", RTBL_KIND_MSR, 0, sizeof(RTBL_MSR_RECORD), true, false,
       OPERANDS(RTBL_MSR_RECORD, {FIELD(RTBL_MSR_RECORD, "msr", MsrIndex, Role::Address)})},
      {"smbus", "", RTBL_KIND_SMBUS, 0, sizeof(RTBL_SMBUS_RECORD), true, true,
       OPERANDS(
           RTBL_SMBUS_RECORD,
           (std::vector<FieldSpec>{FIELD(RTBL_SMBUS_RECORD, "addr8", SlaveAddress, Role::Address),
                                   FIELD(RTBL_SMBUS_RECORD, "cmd", Command, Role::Address)}))},
      {"pci", "", RTBL_KIND_PCI, 0, sizeof(RTBL_PCI_RECORD), true, true,
       OPERANDS(RTBL_PCI_RECORD,
                (std::vector<FieldSpec>{FIELD(RTBL_PCI_RECORD, "bus", Bus, Role::Address),
                                        FIELD(RTBL_PCI_RECORD, "dev", Device, Role::Address),
                                        FIELD(RTBL_PCI_RECORD, "fn", Function, Role::Address),
                                        FIELD(RTBL_PCI_RECORD, "reg", Register, Role::Address)}))},
      {"delay",
       "",
       RTBL_KIND_DELAY,
       0,
       sizeof(RTBL_DELAY_RECORD),
       false,
       false,
       {FIELD(RTBL_DELAY_RECORD, "unit", Unit, Role::Address),
        FIELD(RTBL_DELAY_RECORD, "count", Count, Role::Address)}},
  };
  return kLayouts;
}

#undef FIELD
#undef OPERANDS

constexpr std::string_view kKindNames = "mem, io, msr, smbus, pci, delay";

// The layout of a Flags byte, or null when it has no size.
const Layout *LayoutOf(uint8_t Flags) {
  for (const Layout &Candidate : Layouts()) {
    if ((Flags & RTBL_FLAGS_KIND_MASK) == Candidate.KindBits &&
        (Candidate.Addressing == 0 || (Flags & RTBL_FLAGS_ADDR_MASK) == Candidate.Addressing)) {
      return &Candidate;
    }
  }
  return nullptr;
}

struct OpName {
  std::string_view Name;
  uint16_t Low;
  bool Needs[2];  // AndMask, OrValue
};
constexpr OpName kOps[] = {
    {"write-or", RTBL_OP_WRITE_OR, {false, true}},
    {"write-and", RTBL_OP_WRITE_AND, {true, false}},
    {"write-and-or", RTBL_OP_WRITE_AND_OR, {true, true}},
    {"write-and-or-param", RTBL_OP_WRITE_AND_OR_PARAM, {true, false}},
    {"read", RTBL_OP_READ, {false, false}},
    {"read-or", RTBL_OP_READ_OR, {false, true}},
    {"read-and", RTBL_OP_READ_AND, {true, false}},
    {"read-and-or", RTBL_OP_READ_AND_OR, {true, true}},
};
constexpr std::string_view kHighPrefix = "high:";

// Whether a word that names both operations means them: the Param op's bit 8 is seen by the
// high set too, where only Read and Read And have a code with it.
bool NamesHold(const OpName *Low, const OpName *High) {
  if (Low == nullptr || High == nullptr || Low->Low != RTBL_OP_WRITE_AND_OR_PARAM) {
    return true;
  }
  const uint16_t HighCode = RTBL_OP_BOTH_SETS | RtblOpHigh(High->Low);
  return HighCode == RTBL_OP_HIGH_READ_BOTH_SETS || HighCode == RTBL_OP_HIGH_READ_AND_BOTH_SETS;
}
constexpr std::string_view kLowPrefix = "low:";

// A delay waits when Op & the set's mask is nonzero; these name the usual words.
struct DelayOpName {
  std::string_view Name;
  uint16_t Op;
};
constexpr DelayOpName kDelayOps[] = {{"low", 0x0001}, {"high", 0x0010}, {"always", 0x0100}};

struct WidthName {
  std::string_view Name;
  uint8_t Bits;
};
constexpr WidthName kWidths[] = {
    {"w8", WIDTH_8}, {"w16", WIDTH_16}, {"w32", WIDTH_32}, {"wnone", WIDTH_NONE}};

constexpr std::string_view kUnits[] = {"", "us", "ms", "s"};

using cli::ParseNumber;

uint64_t MaxOf(unsigned Size) {
  return Size >= 8 ? ~0ull : (1ull << (8 * Size)) - 1;
}

void Put(std::vector<uint8_t> &Bytes, size_t Offset, unsigned Size, uint64_t Value) {
  flash::PutLe(&Bytes[Offset], Value, Size);
}

uint64_t Get(std::span<const uint8_t> Bytes, size_t Offset, unsigned Size) {
  return flash::GetLe(&Bytes[Offset], Size);
}

std::string Hex(uint64_t Value, unsigned Size) {
  return fmt::format("0x{:0{}X}", Value, 2 * Size);
}

std::vector<std::string_view> Words(std::string_view Line) {
  std::vector<std::string_view> Out;
  size_t At = 0;
  while (true) {
    At = Line.find_first_not_of(" \t\r", At);
    if (At == std::string_view::npos) {
      break;
    }
    size_t End = Line.find_first_of(" \t\r", At);
    Out.push_back(Line.substr(At, End - At));
    At = End;
  }
  return Out;
}

// One record as a line of text gives it, every field checked and decided: what encoding
// writes, byte for byte, and nothing left to refuse.
struct ParsedRecord {
  const Layout *Shape = nullptr;
  uint8_t Flags = 0;
  uint16_t Op = 0;
  std::vector<uint64_t> Values;  // one per field of Shape, in its order
  uint32_t ParamIndex = RTBL_PARAM_INDEX_NONE;
  std::array<uint8_t, RTBL_RESERVED_BYTES> Reserved{};
};

// The packed bytes of a parsed record (Rtbl.h).
std::vector<uint8_t> EncodeRecord(const ParsedRecord &Record) {
  const Layout &L = *Record.Shape;
  std::vector<uint8_t> Bytes(L.Size, 0);
  Bytes[RTBL_FLAGS_OFFSET] = Record.Flags;
  Put(Bytes, RTBL_OP_OFFSET, 2, Record.Op);
  for (size_t Index = 0; Index < L.Fields.size(); Index++) {
    Put(Bytes, L.Fields[Index].Offset, L.Fields[Index].Size, Record.Values[Index]);
  }
  Put(Bytes, RtblParamIndexOffset(L.Size), 4, Record.ParamIndex);
  std::copy(Record.Reserved.begin(), Record.Reserved.end(),
            Bytes.begin() + RtblReservedOffset(L.Size));
  return Bytes;
}

// Parses one line of text that holds a record, refusing it with the line and field at fault.
class LineParser {
 public:
  explicit LineParser(unsigned Line) : Line_(Line) {}

  ParsedRecord Parse(const std::vector<std::string_view> &Tokens) {
    std::string_view Kind = Tokens[0];
    bool KnownKind = std::any_of(Layouts().begin(), Layouts().end(),
                                 [&](const Layout &L) { return L.Kind == Kind; });
    if (!KnownKind) {
      Fail("", fmt::format("'{}' is not a record kind ({})", Kind, kKindNames));
    }
    for (size_t Index = 1; Index < Tokens.size(); Index++) {
      Take(Kind, Tokens[Index]);
    }
    const Layout &Chosen = Resolve(Kind);
    for (const auto &Entry : Fields_) {
      const std::string &Name = Entry.first;
      bool Known = Name == "op" || Name == "param" || Name == "reserved" || Name == "flags" ||
                   std::any_of(Chosen.Fields.begin(), Chosen.Fields.end(),
                               [&](const FieldSpec &Field) { return Field.Name == Name; });
      if (!Known && Name == "addr" && Chosen.KindBits == RTBL_KIND_SMBUS) {
        Fail(Name,
             "an SMBus address is written addr8=, in the 8-bit form (the 7-bit address "
             "shifted left by one: the MCU at 7-bit 0x5D is addr8=0xBA)");
      }
      if (!Known) {
        Fail(Name,
             fmt::format("not a field of {} record ({})", Describe(Chosen), FieldList(Chosen)));
      }
    }
    ParsedRecord Record;
    Record.Shape = &Chosen;
    Record.Reserved = ParseReserved();
    Record.Flags = FlagsOf(Chosen);
    Record.Op = OpOf(Chosen);
    for (const FieldSpec &Field : Chosen.Fields) {
      Record.Values.push_back(FieldValue(Chosen, Field));
    }
    Record.ParamIndex = ParamIndex();
    return Record;
  }

 private:
  [[noreturn]] void Fail(std::string_view Field, const std::string &Message) const {
    if (Field.empty()) {
      throw TableTextError(fmt::format("line {}: {}", Line_, Message));
    }
    throw TableTextError(fmt::format("line {}: field '{}': {}", Line_, Field, Message));
  }

  static std::string Describe(const Layout &L) {
    const char *Article = L.Kind == "io" ? "an" : "a";
    return L.Form.empty() ? fmt::format("{} {}", Article, L.Kind)
                          : fmt::format("{} {} {}", Article, L.Kind, L.Form);
  }

  static std::string FieldList(const Layout &L) {
    std::string List;
    for (const FieldSpec &Field : L.Fields) {
      List += std::string(Field.Name) + ", ";
    }
    return List + "op, param, reserved, flags";
  }

  void Take(std::string_view Kind, std::string_view Token) {
    size_t Equals = Token.find('=');
    if (Equals != std::string_view::npos) {
      std::string Name(Token.substr(0, Equals));
      if (Name.empty()) {
        Fail("", fmt::format("'{}' names no field", Token));
      }
      if (!Fields_.emplace(Name, Token.substr(Equals + 1)).second) {
        Fail(Name, "given twice");
      }
      return;
    }
    if (Token == "direct" || Token == "index") {
      if (!Form_.empty()) {
        Fail("form", fmt::format("'{}' after '{}'", Token, Form_));
      }
      Form_ = Token;
      return;
    }
    for (const WidthName &Width : kWidths) {
      if (Token == Width.Name) {
        if (Width_) {
          Fail("width", fmt::format("'{}' after another width", Token));
        }
        Width_ = Width.Bits;
        return;
      }
    }
    if (Kind == "delay") {
      for (const DelayOpName &Op : kDelayOps) {
        if (Token == Op.Name) {
          if (OpWord_) {
            Fail("op", fmt::format("'{}' after another delay condition", Token));
          }
          OpWord_ = Op.Op;
          return;
        }
      }
      Fail("", fmt::format("'{}' is not a width or a delay condition (low, high, always)", Token));
    }
    bool High = Token.starts_with(kHighPrefix);
    std::string_view Name = Token;
    if (High) {
      Name.remove_prefix(kHighPrefix.size());
    } else if (Token.starts_with(kLowPrefix)) {
      Name.remove_prefix(kLowPrefix.size());
    }
    for (const OpName &Op : kOps) {
      if (Name != Op.Name) {
        continue;
      }
      if (High && Op.Low == RTBL_OP_WRITE_AND_OR_PARAM) {
        Fail("op", "the high op-code set has no Param op");
      }
      const OpName *&Slot = High ? HighOp_ : LowOp_;
      if (Slot != nullptr) {
        Fail("op", fmt::format("two operations for the {} op-code set ('{}', '{}')",
                               High ? "high" : "low", Slot->Name, Op.Name));
      }
      Slot = &Op;
      return;
    }
    Fail("", fmt::format("'{}' is not a form, width or operation", Token));
  }

  const Layout &Resolve(std::string_view Kind) const {
    for (const Layout &Candidate : Layouts()) {
      if (Candidate.Kind == Kind && (Candidate.Form.empty() || Candidate.Form == Form_)) {
        if (Candidate.Form.empty() && !Form_.empty()) {
          Fail("form", fmt::format("a {} record has no addressing form", Kind));
        }
        return Candidate;
      }
    }
    Fail("form",
         fmt::format("{} {} record needs 'direct' or 'index'", Kind == "io" ? "an" : "a", Kind));
  }

  std::optional<uint64_t> Number(const std::string &Name, unsigned Size) {
    auto Found = Fields_.find(Name);
    if (Found == Fields_.end()) {
      return std::nullopt;
    }
    std::optional<uint64_t> Value = ParseNumber(Found->second);
    if (!Value) {
      Fail(Name, fmt::format("'{}' is not a number (decimal or 0x hex)", Found->second));
    }
    if (*Value > MaxOf(Size)) {
      Fail(Name, fmt::format("{} does not fit {} bits", Found->second, 8 * Size));
    }
    return Value;
  }

  uint8_t FlagsOf(const Layout &L) {
    if (L.UsesWidth && !Width_ && !Fields_.contains("flags")) {
      Fail("width", fmt::format("{} record needs w8, w16, w32 or wnone", Describe(L)));
    }
    uint8_t Flags = static_cast<uint8_t>(L.KindBits | L.Addressing | Width_.value_or(0));
    if (std::optional<uint64_t> Raw = Number("flags", 1)) {
      if ((*Raw & RTBL_FLAGS_KIND_MASK) != L.KindBits ||
          (L.Addressing != 0 && (*Raw & RTBL_FLAGS_ADDR_MASK) != L.Addressing)) {
        Fail("flags",
             fmt::format("{} is not the Flags byte of {} record", Hex(*Raw, 1), Describe(L)));
      }
      if (Width_ && (*Raw & RTBL_FLAGS_WIDTH_MASK) != *Width_) {
        Fail("flags", fmt::format("{} disagrees with the width word", Hex(*Raw, 1)));
      }
      Flags = static_cast<uint8_t>(*Raw);
    }
    return Flags;
  }

  uint16_t OpOf(const Layout &L) {
    if (!L.HasOps && (LowOp_ || HighOp_)) {
      Fail("op", "a delay record takes low, high, always or op=");
    }
    std::optional<uint16_t> Named = OpWord_;
    if (!NamesHold(LowOp_, HighOp_)) {
      Fail("op", fmt::format("the Param op sets bit 8, which the high set sees too: 'high:{}' "
                             "would be code {}, which does nothing (with the Param op only "
                             "high:read and high:read-and act)",
                             HighOp_->Name, Hex(RTBL_OP_BOTH_SETS | RtblOpHigh(HighOp_->Low), 2)));
    }
    if (LowOp_ || HighOp_) {
      Named = static_cast<uint16_t>((LowOp_ ? LowOp_->Low : 0) |
                                    (HighOp_ ? RtblOpHigh(HighOp_->Low) : 0));
    }
    std::optional<uint64_t> Raw = Number("op", 2);
    if (Raw && Named && *Raw != *Named) {
      Fail("op", fmt::format("{} disagrees with the operations named ({})", Hex(*Raw, 2),
                             Hex(*Named, 2)));
    }
    if (!Raw && !Named) {
      Fail("op", L.HasOps ? "no operation named (e.g. write-and-or, high:read-and, or op=)"
                          : "no delay condition (low, high, always, or op=)");
    }
    return static_cast<uint16_t>(Raw ? *Raw : *Named);
  }

  uint64_t FieldValue(const Layout &L, const FieldSpec &Field) {
    std::string Name(Field.Name);
    if (L.Kind == "delay" && Name == "unit") {
      auto Found = Fields_.find(Name);
      if (Found != Fields_.end()) {
        for (size_t Unit = 1; Unit < std::size(kUnits); Unit++) {
          if (Found->second == kUnits[Unit]) {
            return Unit;
          }
        }
      }
    }
    std::optional<uint64_t> Value = Number(Name, Field.Size);
    if (Value) {
      return *Value;
    }
    bool Needed = Field.Use == Role::Address;
    for (const OpName *Op : {LowOp_, HighOp_}) {
      Needed = Needed || (Op != nullptr && ((Field.Use == Role::And && Op->Needs[0]) ||
                                            (Field.Use == Role::Or && Op->Needs[1])));
    }
    if (Needed) {
      Fail(Name, Field.Use == Role::Address
                     ? std::string("missing")
                     : fmt::format("missing; the operation combines with it"));
    }
    return 0;
  }

  uint32_t ParamIndex() {
    auto Found = Fields_.find("param");
    if (Found != Fields_.end() && Found->second == "none") {
      return RTBL_PARAM_INDEX_NONE;
    }
    std::optional<uint64_t> Value = Number("param", 4);
    if (!Value && LowOp_ != nullptr && LowOp_->Low == RTBL_OP_WRITE_AND_OR_PARAM) {
      Fail("param", "missing; the Param op reads ParamTable[param]");
    }
    return static_cast<uint32_t>(Value.value_or(RTBL_PARAM_INDEX_NONE));
  }

  // reserved=B0,B1,B2,B3,B4 in record order; default five 0xFF.
  std::array<uint8_t, RTBL_RESERVED_BYTES> ParseReserved() const {
    std::array<uint8_t, RTBL_RESERVED_BYTES> Reserved;
    Reserved.fill(0xFF);
    auto Found = Fields_.find("reserved");
    if (Found == Fields_.end()) {
      return Reserved;
    }
    std::string_view Text = Found->second;
    for (unsigned Byte = 0; Byte < RTBL_RESERVED_BYTES; Byte++) {
      size_t Comma = Text.find(',');
      std::optional<uint64_t> Value = ParseNumber(Text.substr(0, Comma));
      if (!Value || *Value > 0xFF ||
          (Byte + 1 < RTBL_RESERVED_BYTES) == (Comma == std::string_view::npos)) {
        Fail("reserved",
             fmt::format("'{}' is not five byte values separated by commas", Found->second));
      }
      Reserved[Byte] = static_cast<uint8_t>(*Value);
      Text.remove_prefix(Comma == std::string_view::npos ? Text.size() : Comma + 1);
    }
    return Reserved;
  }

  unsigned Line_;
  std::string_view Form_;
  std::optional<uint8_t> Width_;
  std::optional<uint16_t> OpWord_;  // delay conditions
  const OpName *LowOp_ = nullptr;
  const OpName *HighOp_ = nullptr;
  std::map<std::string, std::string_view, std::less<>> Fields_;
};

// The op word as names when it is exactly one low-set and/or one high-set operation.
std::string OpText(uint16_t Op) {
  for (int Low = -1; Low < static_cast<int>(std::size(kOps)); Low++) {
    for (int High = -1; High < static_cast<int>(std::size(kOps)); High++) {
      if ((Low < 0 && High < 0) || (High >= 0 && kOps[High].Low == RTBL_OP_WRITE_AND_OR_PARAM) ||
          !NamesHold(Low >= 0 ? &kOps[Low] : nullptr, High >= 0 ? &kOps[High] : nullptr)) {
        continue;
      }
      uint16_t Word = static_cast<uint16_t>((Low >= 0 ? kOps[Low].Low : 0) |
                                            (High >= 0 ? RtblOpHigh(kOps[High].Low) : 0));
      if (Word == Op) {
        std::string Text = Low >= 0 ? std::string(kOps[Low].Name) : "";
        if (High >= 0) {
          Text += fmt::format("{}{}{}", Low >= 0 ? " " : "", kHighPrefix, kOps[High].Name);
        }
        return Text;
      }
    }
  }
  return "op=" + Hex(Op, 2);
}

// Whether the record acts under OpSet, decoded by the engine itself: an op record whose code is
// an operation, a delay record whose op word the set's mask keeps a bit of.
bool ActsUnder(std::span<const uint8_t> Record, const Layout &L, RTBL_OP_SET OpSet) {
  const uint16_t Op = static_cast<uint16_t>(Get(Record, RTBL_OP_OFFSET, 2));
  if (!L.HasOps) {
    return (Op & RtblOpMask(OpSet)) != 0;
  }
  return RtblDecodeOp(Op, OpSet) != RtblOpNone;
}

bool WritesUnder(std::span<const uint8_t> Record, const Layout &L, RTBL_OP_SET OpSet) {
  if (!L.HasOps) {
    return false;
  }
  const RTBL_OPERATION Operation =
      RtblDecodeOp(static_cast<uint16_t>(Get(Record, RTBL_OP_OFFSET, 2)), OpSet);
  return Operation != RtblOpNone && Operation <= RtblOpWriteAndOrParam;
}

// The 8-bit form of an SMBus address is the 7-bit address shifted left by one, with the
// direction in bit 0; an address that fits 7 bits is most likely a 7-bit one written here.
constexpr uint8_t kSmbus7BitMax = 0x7F;
constexpr uint8_t kSmbusReadBit = 0x01;

// Why an SMBus record's address does not look like the 8-bit form, or empty.
std::string SmbusAddressProblem(std::span<const uint8_t> Record, bool Write, uint32_t Offset) {
  const uint8_t Address = Record[offsetof(RTBL_SMBUS_RECORD, SlaveAddress)];
  if (Address <= kSmbus7BitMax) {
    return fmt::format(
        "offset {}: SMBus address addr8={} fits 7 bits: addr8 is the 8-bit form, so this is 7-bit "
        "device {}{}; the 7-bit address {} is addr8={}",
        Offset, Hex(Address, 1), Hex(Address >> 1, 1),
        (Address & kSmbusReadBit) != 0 ? " with the read bit set" : "", Hex(Address, 1),
        Hex(static_cast<uint8_t>(Address << 1), 1));
  }
  if (Write && (Address & kSmbusReadBit) != 0) {
    return fmt::format(
        "offset {}: SMBus address addr8={} has the read bit (bit 0) set on a write operation: "
        "the controller sends it as a read; the write form is addr8={}",
        Offset, Hex(Address, 1), Hex(Address & ~kSmbusReadBit, 1));
  }
  return "";
}

const char *SetName(RTBL_OP_SET OpSet) {
  return RtblIsLowSet(OpSet) ? "low" : "high";
}

std::string DelayOpText(uint16_t Op) {
  for (const DelayOpName &Name : kDelayOps) {
    if (Name.Op == Op) {
      return std::string(Name.Name);
    }
  }
  return "op=" + Hex(Op, 2);
}

}  // namespace

std::optional<uint64_t> ParseTableNumber(std::string_view Text) {
  return ParseNumber(Text);
}

AssembledTable AssembleTable(std::string_view Text) {
  AssembledTable Table;
  unsigned Line = 0;
  while (!Text.empty()) {
    Line++;
    size_t End = Text.find('\n');
    std::string_view Current = Text.substr(0, End);
    Text.remove_prefix(End == std::string_view::npos ? Text.size() : End + 1);
    std::vector<std::string_view> Tokens = Words(Current.substr(0, Current.find('#')));
    if (Tokens.empty()) {
      continue;
    }
    std::vector<uint8_t> Record = EncodeRecord(LineParser(Line).Parse(Tokens));
    if (Table.Bytes.size() + Record.size() > UINT32_MAX) {
      throw TableTextError(fmt::format("line {}: the table passes 4 GiB", Line));
    }
    Table.Records.push_back(
        {Line, static_cast<uint32_t>(Table.Bytes.size()), static_cast<uint32_t>(Record.size())});
    Table.Bytes.insert(Table.Bytes.end(), Record.begin(), Record.end());
  }
  return Table;
}

std::string RecordProblem(std::span<const uint8_t> Bytes, uint32_t Offset) {
  if (Offset >= Bytes.size()) {
    return "";
  }
  const uint8_t Flags = Bytes[Offset];
  const uint32_t Size = RtblRecordSize(Flags);
  const uint8_t Kind = Flags & RTBL_FLAGS_KIND_MASK;
  if (Size == 0 && (Kind == RTBL_KIND_IO || Kind == RTBL_KIND_MEM)) {
    return fmt::format(
        "offset {}: flags {}: {} record with addressing {} (only 1, direct, or 2, "
        "index/data, exist)",
        Offset, Hex(Flags, 1), Kind == RTBL_KIND_IO ? "io" : "mem", Flags & RTBL_FLAGS_ADDR_MASK);
  }
  if (Size == 0) {
    return fmt::format("offset {}: flags {}: kind bits {} name no record kind", Offset,
                       Hex(Flags, 1), Hex(Kind, 1));
  }
  if (Size > Bytes.size() - Offset) {
    return fmt::format(
        "offset {}: {}-byte {} record cut short: the table ends {} bytes in, "
        "so its size is not a sum of whole records",
        Offset, Size, LayoutOf(Flags)->Kind, Bytes.size() - Offset);
  }
  return "";
}

std::string DisassembleRecord(std::span<const uint8_t> Record) {
  const uint8_t Flags = Record[0];
  const Layout &L = *LayoutOf(Flags);
  std::vector<std::string> Out{std::string(L.Kind)};
  if (!L.Form.empty()) {
    Out.emplace_back(L.Form);
  }
  const uint8_t Width = Flags & RTBL_FLAGS_WIDTH_MASK;
  if (L.UsesWidth || Width != 0) {
    for (const WidthName &Name : kWidths) {
      if (Name.Bits == Width) {
        Out.emplace_back(Name.Name);
      }
    }
  }
  const uint16_t Op = static_cast<uint16_t>(Get(Record, RTBL_OP_OFFSET, 2));
  Out.push_back(L.HasOps ? OpText(Op) : DelayOpText(Op));
  for (const FieldSpec &Field : L.Fields) {
    uint64_t Value = Get(Record, Field.Offset, Field.Size);
    if (L.Kind == "delay" && Field.Name == "unit" && Value >= 1 && Value < std::size(kUnits)) {
      Out.push_back(fmt::format("unit={}", kUnits[Value]));
    } else if (L.Kind == "delay" && Field.Name == "count") {
      Out.push_back(fmt::format("count={}", Value));
    } else {
      Out.push_back(fmt::format("{}={}", Field.Name, Hex(Value, Field.Size)));
    }
  }
  const uint32_t ParamIndex = static_cast<uint32_t>(Get(Record, RtblParamIndexOffset(L.Size), 4));
  if (ParamIndex != RTBL_PARAM_INDEX_NONE) {
    Out.push_back(fmt::format("param={}", ParamIndex));
  } else if (L.HasOps && (Op & RTBL_OP_MASK_LOW) == RTBL_OP_WRITE_AND_OR_PARAM) {
    // The assembler wants the Param op's index said, even when it is the "none" value.
    Out.push_back("param=none");
  }
  auto Reserved = Record.subspan(RtblReservedOffset(L.Size), RTBL_RESERVED_BYTES);
  if (std::any_of(Reserved.begin(), Reserved.end(),
                  [](uint8_t Byte) { return Byte != RTBL_RESERVED_FILL; })) {
    Out.push_back(fmt::format("reserved=0x{:02X},0x{:02X},0x{:02X},0x{:02X},0x{:02X}", Reserved[0],
                              Reserved[1], Reserved[2], Reserved[3], Reserved[4]));
  }
  if (L.Addressing == 0 && (Flags & RTBL_FLAGS_ADDR_MASK) != 0) {
    Out.push_back("flags=" + Hex(Flags, 1));
  }
  return fmt::format("{}", fmt::join(Out, " "));
}

Disassembly DisassembleTable(std::span<const uint8_t> Bytes) {
  Disassembly Result;
  while (Result.Offset < Bytes.size()) {
    Result.Error = RecordProblem(Bytes, Result.Offset);
    if (!Result.Error.empty()) {
      return Result;
    }
    const uint32_t Size = RtblRecordSize(Bytes[Result.Offset]);
    Result.Text += DisassembleRecord(Bytes.subspan(Result.Offset, Size)) + "\n";
    Result.Offset += Size;
  }
  return Result;
}

std::vector<TableFinding> CheckTable(std::span<const uint8_t> Bytes) {
  std::vector<TableFinding> Findings;
  if (Bytes.empty()) {
    Findings.push_back({true, 0, "the table is empty: it must hold at least one record"});
    return Findings;
  }
  uint32_t Offset = 0;
  while (Offset < Bytes.size()) {
    std::string Problem = RecordProblem(Bytes, Offset);
    if (!Problem.empty()) {
      Findings.push_back({true, Offset, Problem});
      if (RtblRecordSize(Bytes[Offset]) == 0) {
        Findings.push_back(
            {true, Offset,
             fmt::format("offset {}: nothing from here on is checked ({} byte{}): "
                         "a record of no size does not advance a runner",
                         Offset, Bytes.size() - Offset, Bytes.size() - Offset == 1 ? "" : "s")});
      }
      break;
    }
    const uint8_t Flags = Bytes[Offset];
    const Layout &L = *LayoutOf(Flags);
    const uint16_t Op = static_cast<uint16_t>(Get(Bytes, Offset + RTBL_OP_OFFSET, 2));
    if (L.HasOps && (Op & RTBL_OP_MASK_LOW) == RTBL_OP_WRITE_AND_OR_PARAM) {
      Findings.push_back(
          {true, Offset,
           fmt::format("offset {}: the Param op (low set 0x107) needs a parameter table, which "
                       "the runners do not pass: the record writes nothing and fails",
                       Offset)});
    }
    const uint8_t Width = Flags & RTBL_FLAGS_WIDTH_MASK;
    if (L.UsesWidth && Width == WIDTH_NONE) {
      Findings.push_back({false, Offset,
                          fmt::format("offset {}: width code 0xC0 moves no data: reads give 0 "
                                      "and writes store nothing",
                                      Offset)});
    } else if (L.KindBits == RTBL_KIND_SMBUS && Width == WIDTH_32) {
      Findings.push_back({false, Offset,
                          fmt::format("offset {}: an SMBus record of width 32 starts no "
                                      "transaction (w8 byte data, w16 word data)",
                                      Offset)});
    }
    const auto Record = Bytes.subspan(Offset, L.Size);
    if (!ActsUnder(Record, L, RTBL_OP_SET_LOW) && !ActsUnder(Record, L, RTBL_OP_SET_HIGH)) {
      Findings.push_back({false, Offset,
                          fmt::format("offset {}: op {} does nothing under either op-code set",
                                      Offset, Hex(Op, 2))});
    }
    if (L.KindBits == RTBL_KIND_SMBUS) {
      const bool Write =
          WritesUnder(Record, L, RTBL_OP_SET_LOW) || WritesUnder(Record, L, RTBL_OP_SET_HIGH);
      if (std::string Address = SmbusAddressProblem(Record, Write, Offset); !Address.empty()) {
        Findings.push_back({false, Offset, Address});
      }
    }
    Offset += L.Size;
  }
  return Findings;
}

std::vector<TableFinding> CheckRun(std::span<const uint8_t> Bytes, RTBL_OP_SET OpSet) {
  std::vector<TableFinding> Findings;
  for (uint32_t Offset = 0; Offset < Bytes.size() && RecordProblem(Bytes, Offset).empty();
       Offset += RtblRecordSize(Bytes[Offset])) {
    const Layout &L = *LayoutOf(Bytes[Offset]);
    const auto Record = Bytes.subspan(Offset, L.Size);
    const uint16_t Op = static_cast<uint16_t>(Get(Record, RTBL_OP_OFFSET, 2));
    if (!ActsUnder(Record, L, OpSet)) {
      Findings.push_back(
          {true, Offset,
           fmt::format("offset {}: the {} record does nothing under the {} op-code set of {} "
                       "(op {} is code {} there){}",
                       Offset, L.Kind, SetName(OpSet),
                       RtblIsLowSet(OpSet) ? "RtblRunTable" : "RtblRunTableChecked", Hex(Op, 2),
                       Hex(Op & RtblOpMask(OpSet), 2),
                       L.HasOps ? (RtblIsLowSet(OpSet) ? ": name a low-set operation, or run it "
                                                         "with --checked"
                                                       : ": name a high:OPERATION, or run it "
                                                         "without --checked")
                                : "")});
    }
    if (L.KindBits == RTBL_KIND_SMBUS) {
      std::string Problem = SmbusAddressProblem(Record, WritesUnder(Record, L, OpSet), Offset);
      if (!Problem.empty()) {
        Findings.push_back({false, Offset, Problem});
      }
    }
  }
  return Findings;
}

}  // namespace mcufw
