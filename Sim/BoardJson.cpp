// Board files: JSON to BoardConfig and back. Every field is optional and takes the default
// board's value when left out; unknown fields are errors; each error names its field.
#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "Sim/Board.h"

namespace sim {

namespace {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

// Throws BoardError with the text "path: what". An empty path stands for the root value and is
// shown as "board". As it never returns, callers such as Number and Choice may end on it without a
// return statement.
[[noreturn]] void Fail(const std::string &Path, const std::string &What) {
  throw BoardError((Path.empty() ? std::string("board") : Path) + ": " + What);
}

// A top-level key gets no leading dot: Join("", "pci") is "pci", while Join("pci[1]", "device") is
// "pci[1].device".
std::string Join(const std::string &Path, const std::string &Key) {
  return Path.empty() ? Key : Path + "." + Key;
}

std::string Index(const std::string &Path, size_t At) {
  return Path + "[" + std::to_string(At) + "]";
}

// Digits is a minimum width, filled with zeros, and cuts nothing off: Hex(27, 4) is "0x001B", and
// Hex(0x12345, 4) keeps its five digits. With 0 the number is written as short as it goes.
std::string Hex(uint64_t Value, int Digits = 0) {
  return fmt::format("0x{:0{}X}", Value, Digits);
}

// A JSON object whose keys must all be among Allowed, names or records with a Name.
template <typename Names, typename NameOf>
const Json &ObjectOf(const Json &Value, const std::string &Path, const Names &Allowed,
                     NameOf Name) {
  if (!Value.is_object()) {
    Fail(Path, "expected an object");
  }
  // Compares each key of the object with the whole Allowed list, so a misspelt optional field is
  // an error instead of a silent default. The first unknown key met is the one reported.
  for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
    const std::string &Key = Item.key();
    if (std::none_of(std::begin(Allowed), std::end(Allowed),
                     [&](const auto &Each) { return Key == Name(Each); })) {
      Fail(Join(Path, Key), "unknown field");
    }
  }
  // Returns the argument itself, not a copy, so a caller can check and use a value in one
  // expression. The reference lives only as long as the JSON tree it points into.
  return Value;
}

// ObjectOf for a plain list of key names. It tells only which keys may occur; that a key is
// required is for the caller to check with contains().
const Json &Object(const Json &Value, const std::string &Path,
                   std::initializer_list<const char *> Allowed) {
  return ObjectOf(Value, Path, Allowed, [](const char *Name) { return Name; });
}

// A JSON object whose keys are data (offsets, MSR indices).
const Json &Map(const Json &Value, const std::string &Path) {
  // The test has to come before items(), which also walks arrays and would hand out their indices
  // "0", "1" as keys.
  if (!Value.is_object()) {
    Fail(Path, "expected an object");
  }
  return Value;
}

const Json &Array(const Json &Value, const std::string &Path) {
  // In this JSON library size() is 0 for null and 1 for a scalar, so without this test a null
  // would pass for an empty list in the loops that call Array.
  if (!Value.is_array()) {
    Fail(Path, "expected an array");
  }
  return Value;
}

// A number from 0 to Max: a JSON integer, or a string in decimal or 0x hex.
uint64_t Number(const Json &Value, const std::string &Path, uint64_t Max) {
  // One message serves every way to fail, so a wrong type, a bad digit and a value above Max all
  // tell the reader the range that is accepted.
  const std::string Expected = "expected a number from 0 to " + Hex(Max);
  uint64_t Result = 0;
  // The parser stores an integer without a minus sign as unsigned. Negative and fractional numbers
  // are neither that nor a string and end in the last branch.
  if (Value.is_number_unsigned()) {
    Result = Value.get<uint64_t>();
  } else if (Value.is_string()) {
    const std::string Text = Value.get<std::string>();
    // The length must be above 2, so a bare "0x" is not taken as hex; it goes on as decimal text
    // and fails on its 'x'.
    const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
    const std::string Digits = IsHex ? Text.substr(2) : Text;
    const auto Valid = [&](char C) {
      return IsHex ? std::isxdigit(static_cast<unsigned char>(C)) != 0
                   : std::isdigit(static_cast<unsigned char>(C)) != 0;
    };
    // The characters are checked first because stoull alone would skip leading blanks, take a sign
    // (wrapping "-1" to a huge value) and stop quietly at the first bad character. The largest
    // 64-bit value has 20 decimal digits, hence the length limit.
    if (Digits.empty() || Digits.size() > 20 || !std::all_of(Digits.begin(), Digits.end(), Valid)) {
      Fail(Path, Expected);
    }
    // Twenty digits can still be too many for 64 bits: 99999999999999999999 passes the checks
    // above and makes stoull throw. The exception is turned into an error that names the field.
    try {
      Result = std::stoull(Digits, nullptr, IsHex ? 16 : 10);
    } catch (const std::exception &) {
      Fail(Path, Expected);
    }
  } else {
    Fail(Path, Expected);
  }
  // Both forms meet here, so callers can narrow the result with a cast once they pass a Max that
  // fits the target type.
  if (Result > Max) {
    Fail(Path, Expected);
  }
  return Result;
}

// Keys that are numbers (register offsets, MSR indices): "0x1B" and "27" are two spellings of
// one key, which JSON alone cannot see.
class SpelledKeys {
 public:
  // Reads a key as a number and refuses a value this instance has already returned. Use one
  // instance for each JSON object, as the same offset in two objects is no clash.
  uint64_t Take(const std::string &Key, const std::string &Path, uint64_t Max) {
    const uint64_t Value = Number(Json(Key), Path, Max);
    // emplace leaves an existing entry alone, so At then points at the earlier spelling and the
    // message can quote it: after "0x1B", the key "27" is reported as the same key as "0x1B".
    const auto [At, New] = Seen_.emplace(Value, Key);
    if (!New) {
      Fail(Path, "the same key as \"" + At->second + "\"");
    }
    return Value;
  }

 private:
  // From a key's numeric value to the spelling that was met first.
  std::map<uint64_t, std::string> Seen_;
};

bool Boolean(const Json &Value, const std::string &Path) {
  // No conversion is made: 0, 1 and "true" are all refused.
  if (!Value.is_boolean()) {
    Fail(Path, "expected true or false");
  }
  return Value.get<bool>();
}

std::string Text(const Json &Value, const std::string &Path) {
  if (!Value.is_string()) {
    Fail(Path, "expected a string");
  }
  return Value.get<std::string>();
}

// Bytes: a hex string ("0A1B..", blanks allowed), an array of byte values, or
// {"size": N, "set": {"0x10": "0xFF", ...}} (every other byte 0). Size, when given, is the
// exact length a fixed-size field needs.
std::vector<uint8_t> Bytes(const Json &Value, const std::string &Path, std::optional<size_t> Size) {
  std::vector<uint8_t> Result;
  if (Value.is_string()) {
    std::string Digits;
    for (const char C : Value.get<std::string>()) {
      // Digits collects the hex digits without the blanks, and its length tells whether a byte is
      // half read. "0A 1B" is accepted; in "0 A1B" the blank comes when one digit is held, so it
      // is refused.
      if (std::isxdigit(static_cast<unsigned char>(C))) {
        Digits += C;
      } else if (C != ' ' && C != '\t' && C != '\n') {
        Fail(Path, "expected hex digits");
      } else if (Digits.size() % 2 != 0) {
        Fail(Path, "a blank inside a byte's two hex digits");
      }
    }
    // The loop below takes the digits in pairs, so a single digit left at the end must be refused
    // first.
    if (Digits.size() % 2 != 0) {
      Fail(Path, "expected an even number of hex digits");
    }
    for (size_t At = 0; At < Digits.size(); At += 2) {
      Result.push_back(static_cast<uint8_t>(std::stoul(Digits.substr(At, 2), nullptr, 16)));
    }
  } else if (Value.is_array()) {
    for (size_t At = 0; At < Value.size(); At++) {
      Result.push_back(static_cast<uint8_t>(Number(Value[At], Index(Path, At), 0xFF)));
    }
  } else if (Value.is_object()) {
    Object(Value, Path, {"size", "set"});
    // A fixed-size field already knows its length, so "size" may be left out there. If it is given
    // all the same, it must agree with Size, which the check at the end sees to.
    size_t Length = Size.value_or(0);
    if (Value.contains("size")) {
      // The cap of 0x1000000 bytes (16 MiB) is applied before the buffer is allocated, so a short
      // entry cannot ask for more than that.
      Length = Number(Value["size"], Join(Path, "size"), 0x1000000);
    } else if (!Size) {
      Fail(Join(Path, "size"), "required");
    }
    // The buffer gets its full length before "set" is read, as the offsets there are checked
    // against it. Without "set" it stays all zero.
    Result.assign(Length, 0);
  } else {
    Fail(Path, "expected a hex string, an array of bytes or {\"size\", \"set\"}");
  }
  if (Value.is_object() && Value.contains("set")) {
    const std::string SetPath = Join(Path, "set");
    SpelledKeys Seen;
    for (const auto &[Key, Byte] : Map(Value["set"], SetPath).items()) {
      const std::string KeyPath = Join(SetPath, Key);
      const uint64_t Offset = Seen.Take(Key, KeyPath, 0xFFFFFFFF);
      // Offsets count from 0, so with a size of 16 the last one is 0x0F and 0x10 is refused. This
      // check is what keeps the write below inside the buffer.
      if (Offset >= Result.size()) {
        Fail(KeyPath, "offset outside the " + std::to_string(Result.size()) + " bytes");
      }
      Result[Offset] = static_cast<uint8_t>(Number(Byte, KeyPath, 0xFF));
    }
  }
  // Applies to all three forms. An empty hex string or array gives no bytes, which passes where
  // Size is absent and fails where a fixed length is needed.
  if (Size && Result.size() != *Size) {
    Fail(Path,
         "expected " + std::to_string(*Size) + " bytes, got " + std::to_string(Result.size()));
  }
  return Result;
}

template <size_t N>
std::array<uint8_t, N> FixedBytes(const Json &Value, const std::string &Path) {
  // Passing N makes Bytes return exactly N bytes or throw, so the copy below fills the array and
  // cannot run past it.
  const std::vector<uint8_t> Data = Bytes(Value, Path, N);
  std::array<uint8_t, N> Result{};
  std::copy(Data.begin(), Data.end(), Result.begin());
  return Result;
}

// Dump side: the sparse form while few bytes are set, a hex string otherwise.
OrderedJson BytesToJson(const std::vector<uint8_t> &Data) {
  // Counts the bytes that are not 0. Up to 32 of them are listed one by one; an empty buffer
  // becomes a size of 0 with an empty set, which Bytes reads back as no bytes.
  const size_t NonZero = std::count_if(Data.begin(), Data.end(), [](uint8_t B) { return B; });
  if (NonZero <= 32) {
    OrderedJson Set = OrderedJson::object();
    for (size_t At = 0; At < Data.size(); At++) {
      if (Data[At] != 0) {
        // Offsets have two digits up to 256 bytes and at least four beyond: byte 0x10 is "0x10" in
        // a 256-byte block and "0x0010" in a 512-byte one. The loop inserts them in ascending
        // order, which OrderedJson keeps.
        Set[Hex(At, Data.size() > 0x100 ? 4 : 2)] = Hex(Data[At], 2);
      }
    }
    return {{"size", Data.size()}, {"set", Set}};
  }
  // Two digits for each byte, zeros included, with no blanks between them: the hex string form
  // that Bytes accepts.
  return fmt::format("{:02X}", fmt::join(Data, ""));
}

template <size_t N>
OrderedJson BytesToJson(const std::array<uint8_t, N> &Data) {
  return BytesToJson(std::vector<uint8_t>(Data.begin(), Data.end()));
}

// Named states of a device: the board file spells them as these strings.
constexpr std::pair<AcpiTimerState, const char *> kAcpiTimerNames[] = {
    {AcpiTimerState::Running, "running"},
    {AcpiTimerState::Stopped, "stopped"},
    {AcpiTimerState::NotDecoded, "not_decoded"},
};
constexpr std::pair<SmbusCompletion, const char *> kCompletionNames[] = {
    {SmbusCompletion::Normal, "normal"},
    {SmbusCompletion::ByteDoneOnly, "byte_done_only"},
    {SmbusCompletion::FailedOnly, "failed_only"},
};

// Looks the string up in a name table and returns the state beside it. A value that is no string
// and a string not in the table end in the same error, which lists the names from that table, so
// the message follows when the table changes.
template <typename State, size_t N>
State Choice(const Json &Value, const std::string &Path,
             const std::pair<State, const char *> (&Names)[N]) {
  if (Value.is_string()) {
    for (const auto &[Known, Name] : Names) {
      if (Value.get<std::string>() == Name) {
        return Known;
      }
    }
  }
  std::string Expected = "expected ";
  for (size_t At = 0; At < N; At++) {
    // No separator before the first name, " or " before the last and a comma between the others:
    // expected "running", "stopped" or "not_decoded".
    Expected += std::string(At == 0       ? ""
                            : At + 1 == N ? " or "
                                          : ", ") +
                "\"" + Names[At].second + "\"";
  }
  Fail(Path, Expected);
}

// The reverse of Choice, over the same table. A state that is not in the table is written under
// the first entry's name, so a new state needs its own entry to survive a dump and a reload.
template <typename State, size_t N>
const char *ChoiceName(State Value, const std::pair<State, const char *> (&Names)[N]) {
  for (const auto &[Known, Name] : Names) {
    if (Known == Value) {
      return Name;
    }
  }
  return Names[0].second;
}

// Bus and device as two hex digits, the function as one: device 31, function 3 on bus 0 is
// "00:1F.3".
std::string PciName(const PciFunction &F) {
  return fmt::format("{:02X}:{:02X}.{:X}", F.Bus, F.Device, F.Function);
}

void ParsePci(const Json &Value, const std::string &Path, BoardConfig &Board) {
  // A given list replaces the default board's functions as a whole; nothing is merged. An empty
  // array therefore describes a board with no PCI functions.
  Board.Pci.clear();
  for (size_t At = 0; At < Array(Value, Path).size(); At++) {
    const std::string P = Index(Path, At);
    const Json &Entry = Object(Value[At], P,
                               {"bus", "device", "function", "vendor_id", "device_id", "command",
                                "class", "prog_if", "revision", "header_type", "registers"});
    PciFunction F;
    // Only the bus may be left out of a location. The other fields keep the values a new
    // PciFunction starts with.
    for (const char *Required : {"device", "function"}) {
      if (!Entry.contains(Required)) {
        Fail(Join(P, Required), "required");
      }
    }
    // Reads one optional number into a member and leaves the member alone when the key is missing.
    // The cast would drop high bits silently, so Max must not exceed what the target type holds.
    const auto Field = [&](const char *Key, uint64_t Max, auto &Target) {
      if (Entry.contains(Key)) {
        Target = static_cast<std::remove_reference_t<decltype(Target)>>(
            Number(Entry[Key], Join(P, Key), Max));
      }
    };
    Field("bus", 0xFF, F.Bus);
    Field("device", 31, F.Device);
    Field("function", 7, F.Function);
    Field("vendor_id", 0xFFFF, F.VendorId);
    Field("device_id", 0xFFFF, F.DeviceId);
    Field("command", 0xFFFF, F.Command);
    Field("class", 0xFFFF, F.ClassWord);
    Field("prog_if", 0xFF, F.ProgIf);
    Field("revision", 0xFF, F.Revision);
    Field("header_type", 0xFF, F.HeaderType);
    if (Entry.contains("registers")) {
      const std::string RP = Join(P, "registers");
      for (size_t R = 0; R < Array(Entry["registers"], RP).size(); R++) {
        const std::string RegPath = Index(RP, R);
        const Json &Reg = Object(Entry["registers"][R], RegPath, {"offset", "width", "value"});
        for (const char *Required : {"offset", "value"}) {
          if (!Reg.contains(Required)) {
            Fail(Join(RegPath, Required), "required");
          }
        }
        PciRegister Register;
        Register.Offset =
            static_cast<uint8_t>(Number(Reg["offset"], Join(RegPath, "offset"), 0xFF));
        if (Reg.contains("width")) {
          const uint64_t Width = Number(Reg["width"], Join(RegPath, "width"), 32);
          // Number has limited the width to 32 already; this leaves only the three access sizes.
          // Without "width" the register keeps the width a new PciRegister has.
          if (Width != 8 && Width != 16 && Width != 32) {
            Fail(Join(RegPath, "width"), "expected 8, 16 or 32");
          }
          Register.Width = static_cast<uint8_t>(Width);
        }
        // The whole register has to fit, not just its first byte: a 32-bit one at 0xFC ends
        // exactly at 256 and passes, while at 0xFE it would end at 258 and is refused.
        if (Register.Offset + Register.Width / 8 > 256) {
          Fail(Join(RegPath, "offset"), "runs past the 256-byte configuration space");
        }
        // The limit comes from the width, so the width must be read first. For 16 bits it is (1 <<
        // 16) - 1 = 0xFFFF, and a value that does not fit is an error rather than being cut.
        Register.Value = static_cast<uint32_t>(
            Number(Reg["value"], Join(RegPath, "value"),
                   Register.Width == 32 ? 0xFFFFFFFF : (1ull << Register.Width) - 1));
        F.Registers.push_back(Register);
      }
    }
    // Looks only among the functions read so far, so it must run before the push below, or each
    // function would find itself. The error is given at the later of the two entries.
    if (Board.FindPci(F.Bus, F.Device, F.Function) != nullptr) {
      Fail(P, "function " + PciName(F) + " is listed twice");
    }
    Board.Pci.push_back(F);
  }
}

// Shared by the MCU and the EEPROMs. On the bus, these two addresses choose which 256-byte half of
// a 512-byte SPD is seen, so a device placed there would clash with that.
void CheckSmbusAddress(uint8_t Address, const std::string &Path) {
  if (Address == 0x36 || Address == 0x37) {
    Fail(Path, "0x36 and 0x37 are the SPD page-select addresses");
  }
}

RtcTime ParseRtc(const Json &Value, const std::string &Path) {
  const std::string Expected = "expected a date and time \"YYYY-MM-DDTHH:MM:SS\", year 2000..2099";
  const std::string T = Text(Value, Path);
  // Digits exactly where the pattern has them: no sign, no blank, no short field.
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  if (T.size() != kPattern.size()) {
    Fail(Path, Expected);
  }
  // Compares the text with the pattern position by position: a 'd' wants a digit, anything else
  // wants itself. After this loop each field is known to be all digits, so the stoul calls below
  // cannot throw.
  for (size_t At = 0; At < T.size(); At++) {
    const bool Digit = std::isdigit(static_cast<unsigned char>(T[At])) != 0;
    if (kPattern[At] == 'd' ? !Digit : T[At] != kPattern[At]) {
      Fail(Path, Expected);
    }
  }
  // Reads Count digits starting at At. The offsets used below are those of the digit groups in
  // kPattern, for example 11 for the hour, and must change with it.
  const auto Field = [&](size_t At, size_t Count) {
    return static_cast<unsigned>(std::stoul(T.substr(At, Count)));
  };
  const unsigned Year = Field(0, 4), Month = Field(5, 2), Day = Field(8, 2), Hour = Field(11, 2),
                 Minute = Field(14, 2), Second = Field(17, 2);
  // February has 29 here; the 29th of a common year is refused by its own term in the condition
  // below.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = Year % 4 == 0;  // exact for 2000..2099
  // The order of the terms matters: the month is known to be 1..12 before it indexes kDays.
  // 2023-02-29 gets past the day limit of 29 but fails the next term, since 2023 % 4 is 3.
  if (Year < 2000 || Year > 2099 || Month < 1 || Month > 12 || Day < 1 || Day > kDays[Month - 1] ||
      (Month == 2 && Day == 29 && !Leap) || Hour > 23 || Minute > 59 || Second > 59) {
    Fail(Path, Expected);
  }
  return {static_cast<uint16_t>(Year), static_cast<uint8_t>(Month),  static_cast<uint8_t>(Day),
          static_cast<uint8_t>(Hour),  static_cast<uint8_t>(Minute), static_cast<uint8_t>(Second)};
}

// A region or variable of Adding bytes may join the board only within kBoardMemoryLimit in
// all: a machine allocates every byte, and a short board file could otherwise ask for
// gigabytes.
void CheckMemoryLimit(const BoardConfig &Board, uint64_t Adding, const std::string &Path) {
  // Board must not yet hold the new entry, or its bytes would count twice. Callers therefore check
  // before they push. A total equal to the limit is accepted.
  const uint64_t Total = BoardMemoryBytes(Board) + Adding;
  if (Total > kBoardMemoryLimit) {
    Fail(Path, "the board's memory regions and variables may hold at most " +
                   std::to_string(kBoardMemoryLimit >> 20) +
                   " MiB in all; with this one they "
                   "would hold " +
                   std::to_string(Total) + " bytes");
  }
}

void ParseMemory(const Json &Value, const std::string &Path, BoardConfig &Board) {
  // As with pci, a given list replaces the default board's regions as a whole.
  Board.Memory.clear();
  for (size_t At = 0; At < Array(Value, Path).size(); At++) {
    const std::string P = Index(Path, At);
    const Json &Entry = Object(Value[At], P, {"name", "base", "size", "read_only", "bytes"});
    for (const char *Required : {"name", "base", "size"}) {
      if (!Entry.contains(Required)) {
        Fail(Join(P, Required), "required");
      }
    }
    MemoryRegion Region;
    Region.Name = Text(Entry["name"], Join(P, "name"));
    if (Region.Name.empty()) {
      Fail(Join(P, "name"), "expected a non-empty string");
    }
    Region.Base = static_cast<uint32_t>(Number(Entry["base"], Join(P, "base"), 0xFFFFFFFF));
    // One region may have at most 0x10000000 bytes (256 MiB), whatever the limit for the whole
    // board leaves.
    Region.Size = static_cast<uint32_t>(Number(Entry["size"], Join(P, "size"), 0x10000000));
    // The sum is made in 64 bits: base 0xFFFFF000 with size 0x1000 ends at 0x100000000 exactly and
    // is accepted, while in 32 bits such an end would wrap to 0 and tell nothing.
    if (Region.Size == 0 || static_cast<uint64_t>(Region.Base) + Region.Size > 0x100000000ull) {
      Fail(Join(P, "size"), "expected a non-empty region below 4 GiB");
    }
    // Done before the resize below, so a region over the board's limit is refused before its full
    // size is allocated.
    CheckMemoryLimit(Board, Region.Size, Join(P, "size"));
    if (Entry.contains("read_only")) {
      Region.ReadOnly = Boolean(Entry["read_only"], Join(P, "read_only"));
    }
    if (Entry.contains("bytes")) {
      Region.Bytes = Bytes(Entry["bytes"], Join(P, "bytes"), std::nullopt);
      if (Region.Bytes.size() > Region.Size) {
        Fail(Join(P, "bytes"), "more bytes than the region's size");
      }
    }
    // The given bytes are the start of the region and zeros fill the rest. From here on
    // Bytes.size() equals Size.
    Region.Bytes.resize(Region.Size, 0);
    for (size_t Other = 0; Other < Board.Memory.size(); Other++) {
      const MemoryRegion &O = Board.Memory[Other];
      if (O.Name == Region.Name) {
        Fail(Join(P, "name"), "\"" + Region.Name + "\" is used by " + Index(Path, Other));
      }
      // Each region is taken as base up to, but not including, its end, and two overlap when each
      // starts before the other ends. Neighbours are fine: 0x1000 to 0x2000 and a region based at
      // 0x2000 do not meet.
      if (Region.Base < static_cast<uint64_t>(O.Base) + O.Size &&
          O.Base < static_cast<uint64_t>(Region.Base) + Region.Size) {
        Fail(Join(P, "base"), "overlaps " + Index(Path, Other) + " (" + O.Name + ")");
      }
    }
    Board.Memory.push_back(std::move(Region));
  }
}

void ParseVariables(const Json &Value, const std::string &Path, BoardConfig &Board) {
  // A given list replaces the default board's variables; an empty array leaves none.
  Board.Variables.clear();
  for (size_t At = 0; At < Array(Value, Path).size(); At++) {
    const std::string P = Index(Path, At);
    const Json &Entry = Object(Value[At], P, {"name", "guid", "attributes", "bytes"});
    for (const char *Required : {"name", "guid"}) {
      if (!Entry.contains(Required)) {
        Fail(Join(P, Required), "required");
      }
    }
    UefiVariable Variable;
    Variable.Name = Text(Entry["name"], Join(P, "name"));
    if (Variable.Name.empty()) {
      Fail(Join(P, "name"), "expected a non-empty string");
    }
    const std::optional<Guid> VendorGuid = ParseGuid(Text(Entry["guid"], Join(P, "guid")));
    if (!VendorGuid) {
      Fail(Join(P, "guid"), "expected a GUID 8-4-4-4-12 hex digits");
    }
    Variable.VendorGuid = *VendorGuid;
    // Without "attributes" the variable keeps the value a new UefiVariable has, and without
    // "bytes" its data is empty.
    if (Entry.contains("attributes")) {
      Variable.Attributes =
          static_cast<uint32_t>(Number(Entry["attributes"], Join(P, "attributes"), 0xFFFFFFFF));
    }
    if (Entry.contains("bytes")) {
      Variable.Data = Bytes(Entry["bytes"], Join(P, "bytes"), std::nullopt);
      // Unlike a region, a variable states no size up front, so its data is read first and counted
      // after. The regions already on the board count towards the same limit.
      CheckMemoryLimit(Board, Variable.Data.size(), Join(P, "bytes"));
    }
    // Name and GUID together identify a variable, so the same name under another GUID is accepted.
    if (Board.FindVariable(Variable.Name, Variable.VendorGuid) != nullptr) {
      Fail(P, "variable \"" + Variable.Name + "\" is listed twice");
    }
    Board.Variables.push_back(std::move(Variable));
  }
}

void ParseName(const Json &Value, const std::string &Path, BoardConfig &Board) {
  Board.Name = Text(Value, Path);
}

// Changes only the fields given; the others stay as on the default board. Whether a PCI function
// exists at the resulting place is left to CheckControllerFunction, when the board is complete.
void ParseSmbusController(const Json &Value, const std::string &Path, BoardConfig &Board) {
  const Json &S = Object(Value, Path, {"bus", "device", "function", "io_size"});
  SmbusControllerConfig &C = Board.SmbusController;
  if (S.contains("bus")) {
    C.Bus = static_cast<uint8_t>(Number(S["bus"], Join(Path, "bus"), 0xFF));
  }
  if (S.contains("device")) {
    C.Device = static_cast<uint8_t>(Number(S["device"], Join(Path, "device"), 31));
  }
  if (S.contains("function")) {
    C.Function = static_cast<uint8_t>(Number(S["function"], Join(Path, "function"), 7));
  }
  if (S.contains("io_size")) {
    const uint64_t Size = Number(S["io_size"], Join(Path, "io_size"), 256);
    // A power of two shares no bit with the number below it: 32 & 31 is 0, but 24 & 23 is 16, so
    // 24 is refused.
    if (Size < 16 || (Size & (Size - 1)) != 0) {
      Fail(Join(Path, "io_size"), "expected a power of two from 16 to 256");
    }
    C.IoSize = static_cast<uint16_t>(Size);
  }
}

void ParseMcu(const Json &Value, const std::string &Path, BoardConfig &Board) {
  const Json &M = Object(Value, Path, {"address", "power_on", "registers", "no_ack_registers"});
  if (M.contains("address")) {
    Board.Mcu.Address = static_cast<uint8_t>(Number(M["address"], Join(Path, "address"), 0x7F));
    CheckSmbusAddress(Board.Mcu.Address, Join(Path, "address"));
  }
  // Read before "registers": this replaces all 256 power-on values, and "registers" then changes
  // single ones on top. In the other order those changes would be lost.
  if (M.contains("power_on")) {
    Board.Mcu.PowerOn = FixedBytes<256>(M["power_on"], Join(Path, "power_on"));
  }
  if (M.contains("registers")) {
    SpelledKeys Seen;
    const std::string Registers = Join(Path, "registers");
    for (const auto &[Key, Byte] : Map(M["registers"], Registers).items()) {
      const std::string P = Join(Registers, Key);
      // The key limit of 0xFF is also the last index of the 256-byte PowerOn array, so the index
      // is always in range.
      Board.Mcu.PowerOn[Seen.Take(Key, P, 0xFF)] = static_cast<uint8_t>(Number(Byte, P, 0xFF));
    }
  }
  if (M.contains("no_ack_registers")) {
    const std::string NoAck = Join(Path, "no_ack_registers");
    const Json &List = Array(M["no_ack_registers"], NoAck);
    for (size_t At = 0; At < List.size(); At++) {
      Board.Mcu.NoAckRegisters.push_back(
          static_cast<uint8_t>(Number(List[At], Index(NoAck, At), 0xFF)));
    }
  }
}

void ParseSpd(const Json &Value, const std::string &Path, BoardConfig &Board) {
  Board.Spd.clear();
  for (size_t At = 0; At < Array(Value, Path).size(); At++) {
    const std::string P = Index(Path, At);
    const Json &S = Object(Value[At], P, {"address", "bytes"});
    if (!S.contains("address")) {
      Fail(Join(P, "address"), "required");
    }
    SpdConfig Spd;
    Spd.Address = static_cast<uint8_t>(Number(S["address"], Join(P, "address"), 0x7F));
    CheckSmbusAddress(Spd.Address, Join(P, "address"));
    // Given contents must be exactly 512 bytes; otherwise they are made for the address, which is
    // why the address is read first. Two entries on one address are not noticed here but in
    // CheckDistinctSmbusAddresses.
    Spd.Bytes = S.contains("bytes") ? Bytes(S["bytes"], Join(P, "bytes"), 512)
                                    : DefaultSpdContents(Spd.Address);
    Board.Spd.push_back(std::move(Spd));
  }
}

// The MCU and the EEPROMs share the bus: no two of them on one address. Checked once both are
// known, whichever of the two sections the file gives.
void CheckDistinctSmbusAddresses(const BoardConfig &Board) {
  // Starts with the MCU's address and adds each EEPROM's in turn; insert reports false when the
  // address is already there. A clash is therefore always reported at the spd entry, even when the
  // file gives only the MCU's address.
  std::set<uint8_t> Used = {Board.Mcu.Address};
  for (size_t At = 0; At < Board.Spd.size(); At++) {
    if (!Used.insert(Board.Spd[At].Address).second) {
      Fail(Join(Index("spd", At), "address"),
           Hex(Board.Spd[At].Address, 2) + " is already used by another device");
    }
  }
}

// The controller a file places is one of its PCI functions, and one with an I/O base register:
// a location that names no function, or a bridge, describes no board. A file that leaves
// smbus_controller out and its function out of pci describes a board without the controller.
void CheckControllerFunction(const Json &Root, const BoardConfig &Board) {
  if (!Root.contains("smbus_controller")) {
    return;
  }
  // Board holds the final values here, so a file that gives only some of the location's fields is
  // checked with the default board's values for the others.
  const SmbusControllerConfig &C = Board.SmbusController;
  const std::string Where = fmt::format("{:02X}:{:02X}.{}", C.Bus, C.Device, C.Function);
  const PciFunction *Function = Board.FindPci(C.Bus, C.Device, C.Function);
  // The note about the default board tells a user whose file has no pci section which list the
  // location was looked up in.
  if (Function == nullptr) {
    Fail("smbus_controller",
         Where + " is no function of pci" + (Root.contains("pci") ? "" : " (the default board's)"));
  }
  // Bit 7 of the header type only marks a multi-function device, so it is masked off: 0x81 & 0x7F
  // is 0x01, a bridge just as 0x01 is.
  if ((Function->HeaderType & 0x7F) == 0x01) {
    // The entry's index is worked out by subtracting the start of the Pci vector from the pointer,
    // which needs FindPci to return a pointer to an element of that same vector.
    Fail("smbus_controller",
         fmt::format("{} is {}, a PCI-to-PCI bridge (header_type 0x{:02X}) whose register 0x20 "
                     "is no I/O base register",
                     Where, Index("pci", static_cast<size_t>(Function - Board.Pci.data())),
                     Function->HeaderType));
  }
}

void ParseCmos(const Json &Value, const std::string &Path, BoardConfig &Board) {
  const Json &C = Object(Value, Path, {"standard", "extended"});
  // Each half is replaced whole, with exactly 128 bytes, and a half that is left out keeps the
  // default board's contents.
  if (C.contains("standard")) {
    Board.CmosStandard = FixedBytes<128>(C["standard"], Join(Path, "standard"));
  }
  if (C.contains("extended")) {
    Board.CmosExtended = FixedBytes<128>(C["extended"], Join(Path, "extended"));
  }
}

// Gives ParseRtc the signature the section table needs.
void ParseRtcSection(const Json &Value, const std::string &Path, BoardConfig &Board) {
  Board.Rtc = ParseRtc(Value, Path);
}

void ParseAcpiTimerStart(const Json &Value, const std::string &Path, BoardConfig &Board) {
  // The start value is limited to 24 bits.
  Board.AcpiTimerStart = static_cast<uint32_t>(Number(Value, Path, 0xFFFFFF));
}

void ParseMsrs(const Json &Value, const std::string &Path, BoardConfig &Board) {
  // The list replaces the default board's MSRs, so an index that is not given is not on the board.
  // The indices may have 32 bits and the values the full 64.
  Board.Msrs.clear();
  SpelledKeys Seen;
  for (const auto &[Key, Msr] : Map(Value, Path).items()) {
    const std::string P = Join(Path, Key);
    Board.Msrs[static_cast<uint32_t>(Seen.Take(Key, P, 0xFFFFFFFF))] = Number(Msr, P, ~0ull);
  }
}

void ParseFaults(const Json &Value, const std::string &Path, BoardConfig &Board) {
  // Each switch that is left out keeps the default board's setting, so a file need name only the
  // faults it wants changed.
  const Json &F = Object(Value, Path,
                         {"no_ack", "bus_error", "controller_never_completes", "controller_missing",
                          "acpi_timer", "smbus_completion", "smbus_busy_until_ns", "smbus_in_use",
                          "smbus_stale_status", "cmos_extended_missing"});
  FaultSwitches &Faults = Board.Faults;
  const auto Field = [&](const char *Key) { return Join(Path, Key); };
  if (F.contains("no_ack")) {
    // A given list replaces the default one, so "no_ack": [] turns these faults off.
    Faults.NoAcknowledge.clear();
    for (size_t At = 0; At < Array(F["no_ack"], Field("no_ack")).size(); At++) {
      Faults.NoAcknowledge.push_back(
          static_cast<uint8_t>(Number(F["no_ack"][At], Index(Field("no_ack"), At), 0x7F)));
    }
  }
  if (F.contains("bus_error")) {
    Faults.BusError = Boolean(F["bus_error"], Field("bus_error"));
  }
  if (F.contains("controller_never_completes")) {
    Faults.ControllerNeverCompletes =
        Boolean(F["controller_never_completes"], Field("controller_never_completes"));
  }
  if (F.contains("controller_missing")) {
    Faults.ControllerMissing = Boolean(F["controller_missing"], Field("controller_missing"));
  }
  if (F.contains("acpi_timer")) {
    Faults.AcpiTimer = Choice(F["acpi_timer"], Field("acpi_timer"), kAcpiTimerNames);
  }
  if (F.contains("smbus_completion")) {
    Faults.Completion = Choice(F["smbus_completion"], Field("smbus_completion"), kCompletionNames);
  }
  if (F.contains("smbus_busy_until_ns")) {
    // ~0ull lets through any value that fits in 64 bits.
    Faults.SmbusBusyUntilNs = Number(F["smbus_busy_until_ns"], Field("smbus_busy_until_ns"), ~0ull);
  }
  if (F.contains("smbus_in_use")) {
    Faults.SmbusInUse = Boolean(F["smbus_in_use"], Field("smbus_in_use"));
  }
  if (F.contains("smbus_stale_status")) {
    const uint64_t Bits = Number(F["smbus_stale_status"], Field("smbus_stale_status"), 0xFF);
    // 0xBE has bits 1 to 5 and 7, so the two bits refused here are 0 and 6: 0x04 is accepted,
    // while 0x41 or 0x44 is an error.
    if ((Bits & ~0xBEull) != 0) {
      Fail(Field("smbus_stale_status"),
           "expected event bits within 0xBE (busy and in use have their own settings)");
    }
    Faults.SmbusStaleStatus = static_cast<uint8_t>(Bits);
  }
  if (F.contains("cmos_extended_missing")) {
    Faults.CmosExtendedMissing =
        Boolean(F["cmos_extended_missing"], Field("cmos_extended_missing"));
  }
}

void ParsePei(const Json &Value, const std::string &Path, BoardConfig &Board) {
  const Json &P = Object(Value, Path, {"smbus_ppi", "variable_ppi", "smbus_execute_status"});
  if (P.contains("smbus_ppi")) {
    Board.Pei.SmbusPpiPresent = Boolean(P["smbus_ppi"], Join(Path, "smbus_ppi"));
  }
  if (P.contains("variable_ppi")) {
    Board.Pei.VariablePpiPresent = Boolean(P["variable_ppi"], Join(Path, "variable_ppi"));
  }
  if (P.contains("smbus_execute_status")) {
    const Json &S = P["smbus_execute_status"];
    // Three cases: left out keeps the default board's setting, null clears it, and a number sets
    // it. BoardToOrderedJson writes null when no status is set.
    Board.Pei.SmbusExecuteStatus = S.is_null()
                                       ? std::nullopt
                                       : std::optional<uint32_t>(static_cast<uint32_t>(Number(
                                             S, Join(Path, "smbus_execute_status"), 0xFFFFFFFF)));
  }
}

void ParseCaptured(const Json &Value, const std::string &Path, BoardConfig &Board) {
  const Json &C = Object(Value, Path, {"from", "unread", "notes"});
  // Built from empty instead of changing the board's record, so fields that are left out end up
  // empty. Even an empty object leaves the board with a capture record.
  CaptureRecord Record;
  if (C.contains("from")) {
    Record.From = Text(C["from"], Join(Path, "from"));
  }
  // Appends a list of strings to Into, and adds nothing when the key is missing.
  const auto Texts = [&](const char *Key, std::vector<std::string> &Into) {
    if (C.contains(Key)) {
      const Json &List = Array(C[Key], Join(Path, Key));
      for (size_t At = 0; At < List.size(); At++) {
        Into.push_back(Text(List[At], Index(Join(Path, Key), At)));
      }
    }
  };
  Texts("unread", Record.Unread);
  Texts("notes", Record.Notes);
  Board.Captured = Record;
}

// The top-level fields of a board file, in the order they are read, each with its parser.
struct BoardSection {
  const char *Name;
  void (*Parse)(const Json &Value, const std::string &Path, BoardConfig &Board);
};
// The sections are read in this order, not in the file's. When several sections have errors, the
// one reported is the first in this table.
constexpr BoardSection kBoardSections[] = {
    {"name", ParseName},
    {"pci", ParsePci},
    {"smbus_controller", ParseSmbusController},
    {"mcu", ParseMcu},
    {"spd", ParseSpd},
    {"cmos", ParseCmos},
    {"rtc", ParseRtcSection},
    {"acpi_timer_start", ParseAcpiTimerStart},
    {"msrs", ParseMsrs},
    {"memory", ParseMemory},
    {"faults", ParseFaults},
    {"variables", ParseVariables},
    {"pei", ParsePei},
    {"captured", ParseCaptured},
};

}  // namespace

// Starts from the default board and lets each section that is present overwrite its part. An error
// leaves by exception, so no half-read board is returned. Keys given twice are already merged in
// Root and cannot be seen here; ParseStrictJson looks for them.
BoardConfig ParseBoardJson(const nlohmann::json &Root) {
  BoardConfig Board = DefaultBoard();
  // Called for its check alone. It runs before the sections, so an unknown top-level field is
  // reported ahead of any error inside a section.
  ObjectOf(Root, "", kBoardSections, [](const BoardSection &Section) { return Section.Name; });
  for (const BoardSection &Section : kBoardSections) {
    if (Root.contains(Section.Name)) {
      Section.Parse(Root[Section.Name], Section.Name, Board);
    }
  }
  // These two compare sections with one another, so they wait until all are read; the values
  // compared may come from the file or from the default board.
  CheckDistinctSmbusAddresses(Board);
  CheckControllerFunction(Root, Board);
  return Board;
}

namespace {

// The path of the value being parsed, kept from the parser's events, so that a key given twice
// is named where it stands: "pci[1].device".
class KeyChecker {
 public:
  // The parser calls this for each event. It returns true throughout, since false would make the
  // parser drop the value just read.
  bool operator()(int, Json::parse_event_t Event, Json &Parsed) {
    using Kind = Json::parse_event_t;
    if (Event == Kind::key) {
      // A key can only come inside an open object, whose object_start has pushed a frame, so
      // back() is valid here.
      Frame &Top = Frames_.back();
      Top.Key = Parsed.get<std::string>();
      // The JSON library would accept the second key and keep just one of the two values, so this
      // is the only point where the repetition shows.
      if (!Top.Keys.insert(Top.Key).second) {
        Fail(Join(Top.Path, Top.Key), "given twice");
      }
      return true;
    }
    // The container is closed, so the top frame is its parent's again.
    if (Event == Kind::object_end || Event == Kind::array_end) {
      Frames_.pop_back();
      return true;
    }
    // A value, or the start of an object or array: the next element of its parent.
    std::string Path;
    if (!Frames_.empty()) {
      Frame &Top = Frames_.back();
      // Next has to advance for plain values too, or the indices after them would be wrong. For
      // "pci[1].device": the array's frame has the path "pci", its second object takes index 1 and
      // the path "pci[1]", and the key is joined to that.
      Path = Top.IsArray ? Index(Top.Path, Top.Next++) : Join(Top.Path, Top.Key);
    }
    if (Event == Kind::object_start || Event == Kind::array_start) {
      // Only containers need a frame. The outermost one finds the stack empty and keeps the empty
      // path of the root.
      Frames_.push_back({std::move(Path), Event == Kind::array_start});
    }
    return true;
  }

 private:
  // One open object or array. Next is used for arrays, Key and Keys for objects. Each object has
  // its own Keys, so entries of a list may repeat one another's field names.
  struct Frame {
    std::string Path;
    bool IsArray;
    size_t Next = 0;
    std::string Key;
    std::set<std::string> Keys;
  };
  // The containers open at this point, the innermost last. It has to start empty, so each parse is
  // given a new KeyChecker.
  std::vector<Frame> Frames_;
};

Json ParseStrictJson(std::string_view Text) {
  // The parser stops at a NUL as at the end of the text, so what follows one is looked at here.
  const size_t Nul = Text.find('\0');
  try {
    // Without a NUL, Nul is npos and substr gives the whole text. With one, only the part before
    // it is parsed, so an error in that part is reported ahead of the NUL.
    Json Root = Json::parse(Text.substr(0, Nul), KeyChecker());
    if (Nul != std::string_view::npos) {
      Fail("", "bytes after the JSON value, from byte " + std::to_string(Nul) + " (a NUL)");
    }
    return Root;
  } catch (const Json::parse_error &Error) {
    const std::string What = Error.what();
    // The library throws the same type for bad syntax and for text left over after a complete
    // value, so the two are told apart by the words of its message. This depends on the library's
    // wording.
    if (What.find("expected end of input") != std::string::npos) {
      // The library counts bytes from 1, so 1 is taken off to give an offset from 0, as Nul is.
      // For "{}x" it reports 3 and the message says 2.
      Fail("", "bytes after the JSON value, from byte " + std::to_string(Error.byte - 1));
    }
    Fail("", "not valid JSON: " + What);
  } catch (const Json::out_of_range &Error) {
    // A number too large even for a double is the parser's range error, not a syntax error.
    Fail("", std::string("not valid JSON: ") + Error.what());
  }
}

}  // namespace

// The text goes through the strict parser first, so repeated keys and leftover bytes are refused
// before any field is read.
BoardConfig ParseBoardText(std::string_view Text) {
  return ParseBoardJson(ParseStrictJson(Text));
}

BoardConfig LoadBoardFile(const std::filesystem::path &Path) {
  const std::string Name = Path.string();
  std::error_code Status;
  // The overloads with an error code do not throw, so a path that cannot be examined also ends in
  // a BoardError with the file's name.
  if (!std::filesystem::is_regular_file(Path, Status)) {
    throw BoardError(
        Name + ": cannot read the board file: " +
        (std::filesystem::exists(Path, Status) ? "not a regular file" : "no such file"));
  }
  std::ifstream In(Path, std::ios::binary);
  // One byte beyond the limit tells a file that is too large, or grew since it was sized.
  std::string Text(
      std::min<uint64_t>(std::filesystem::file_size(Path, Status), kMaxBoardFileBytes) + 1, '\0');
  // Asks for the whole buffer, one byte more than the file's size or the limit, whichever is
  // smaller. If file_size fails it returns the largest possible value, and the limit then decides.
  In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
  // Reaching the end before the buffer is full is the normal case and sets the eof and fail bits,
  // so the test is for bad(), a read error on the stream.
  if (In.bad()) {
    throw BoardError(Name + ": cannot read the board file");
  }
  // Cuts the text to what was read. Otherwise the zero bytes left in the buffer would be reported
  // as a NUL after the JSON value.
  Text.resize(static_cast<size_t>(In.gcount()));
  if (Text.size() > kMaxBoardFileBytes) {
    throw BoardError(Name + ": larger than " + std::to_string(kMaxBoardFileBytes) +
                     " bytes, the limit for a board file");
  }
  // Puts the file's name in front of the field's path, as in "my.json: pci[1].device: given
  // twice".
  try {
    return ParseBoardText(Text);
  } catch (const BoardError &Error) {
    throw BoardError(Name + ": " + Error.what());
  }
}

namespace {

// Writes the fields in the order of kBoardSections, which OrderedJson keeps. Each key must be
// spelled as in the matching parser's list, or a dumped file would be refused as having an unknown
// field.
OrderedJson BoardToOrderedJson(const BoardConfig &Board) {
  OrderedJson Root;
  Root["name"] = Board.Name;
  // Made an array from the start, because a default JSON value is null: an empty list would then
  // be written as null, which Array refuses on reading.
  OrderedJson Pci = OrderedJson::array();
  for (const PciFunction &F : Board.Pci) {
    OrderedJson Entry = {{"bus", F.Bus},
                         {"device", F.Device},
                         {"function", F.Function},
                         {"vendor_id", Hex(F.VendorId, 4)},
                         {"device_id", Hex(F.DeviceId, 4)},
                         {"command", Hex(F.Command, 4)},
                         {"class", Hex(F.ClassWord, 4)},
                         {"prog_if", Hex(F.ProgIf, 2)},
                         {"revision", Hex(F.Revision, 2)},
                         {"header_type", Hex(F.HeaderType, 2)}};
    OrderedJson Registers = OrderedJson::array();
    for (const PciRegister &R : F.Registers) {
      // Four bits make one hex digit, so width / 4 gives 2, 4 or 8 digits for 8, 16 or 32 bits.
      Registers.push_back(
          {{"offset", Hex(R.Offset, 2)}, {"width", R.Width}, {"value", Hex(R.Value, R.Width / 4)}});
    }
    Entry["registers"] = Registers;
    Pci.push_back(Entry);
  }
  Root["pci"] = Pci;
  const SmbusControllerConfig &C = Board.SmbusController;
  // A board without the controller's function has no controller: the file says so by leaving
  // both out (a location naming no function is refused).
  if (Board.FindPci(C.Bus, C.Device, C.Function) != nullptr) {
    Root["smbus_controller"] = {
        {"bus", C.Bus}, {"device", C.Device}, {"function", C.Function}, {"io_size", C.IoSize}};
  }
  OrderedJson McuNoAck = OrderedJson::array();
  for (const uint8_t Register : Board.Mcu.NoAckRegisters) {
    McuNoAck.push_back(Hex(Register, 2));
  }
  // The power-on block holds the value of every register, so the parser's "registers" shorthand is
  // not needed in the output.
  Root["mcu"] = {{"address", Hex(Board.Mcu.Address, 2)},
                 {"power_on", BytesToJson(Board.Mcu.PowerOn)},
                 {"no_ack_registers", McuNoAck}};
  OrderedJson Spd = OrderedJson::array();
  for (const SpdConfig &S : Board.Spd) {
    Spd.push_back({{"address", Hex(S.Address, 2)}, {"bytes", BytesToJson(S.Bytes)}});
  }
  Root["spd"] = Spd;
  Root["cmos"] = {{"standard", BytesToJson(Board.CmosStandard)},
                  {"extended", BytesToJson(Board.CmosExtended)}};
  // Each field is filled with zeros to its full width, because ParseRtc accepts digits only
  // exactly where its pattern has them.
  Root["rtc"] = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", Board.Rtc.Year, Board.Rtc.Month,
                            Board.Rtc.Day, Board.Rtc.Hour, Board.Rtc.Minute, Board.Rtc.Second);
  Root["acpi_timer_start"] = Hex(Board.AcpiTimerStart, 6);
  // An object from the start, for the same reason as the arrays: with no MSRs a null would be
  // written, and Map refuses that.
  OrderedJson Msrs = OrderedJson::object();
  for (const auto &[Index, Value] : Board.Msrs) {
    Msrs[Hex(Index, 8)] = Hex(Value, 16);
  }
  Root["msrs"] = Msrs;
  OrderedJson Memory = OrderedJson::array();
  for (const MemoryRegion &R : Board.Memory) {
    // After ParseMemory a region's bytes cover its whole size, so a mostly empty region comes out
    // in the short sparse form whatever its length.
    Memory.push_back({{"name", R.Name},
                      {"base", Hex(R.Base, 8)},
                      {"size", Hex(R.Size)},
                      {"read_only", R.ReadOnly},
                      {"bytes", BytesToJson(R.Bytes)}});
  }
  Root["memory"] = Memory;
  OrderedJson NoAck = OrderedJson::array();
  for (const uint8_t Address : Board.Faults.NoAcknowledge) {
    NoAck.push_back(Hex(Address, 2));
  }
  // All switches are written, also those that are off, so the file means the same whatever the
  // default board's settings are.
  Root["faults"] = {{"no_ack", NoAck},
                    {"bus_error", Board.Faults.BusError},
                    {"controller_never_completes", Board.Faults.ControllerNeverCompletes},
                    {"controller_missing", Board.Faults.ControllerMissing},
                    {"acpi_timer", ChoiceName(Board.Faults.AcpiTimer, kAcpiTimerNames)},
                    {"smbus_completion", ChoiceName(Board.Faults.Completion, kCompletionNames)},
                    {"smbus_busy_until_ns", Board.Faults.SmbusBusyUntilNs},
                    {"smbus_in_use", Board.Faults.SmbusInUse},
                    {"smbus_stale_status", Hex(Board.Faults.SmbusStaleStatus, 2)},
                    {"cmos_extended_missing", Board.Faults.CmosExtendedMissing}};
  OrderedJson Variables = OrderedJson::array();
  for (const UefiVariable &V : Board.Variables) {
    Variables.push_back({{"name", V.Name},
                         {"guid", FormatGuid(V.VendorGuid)},
                         {"attributes", Hex(V.Attributes, 8)},
                         {"bytes", BytesToJson(V.Data)}});
  }
  Root["variables"] = Variables;
  // A missing status is written as null and not left out, because a left-out field would take the
  // default board's value on reading.
  Root["pei"] = {{"smbus_ppi", Board.Pei.SmbusPpiPresent},
                 {"variable_ppi", Board.Pei.VariablePpiPresent},
                 {"smbus_execute_status", Board.Pei.SmbusExecuteStatus
                                              ? OrderedJson(Hex(*Board.Pei.SmbusExecuteStatus, 8))
                                              : OrderedJson(nullptr)}};
  if (Board.Captured) {
    Root["captured"] = {{"from", Board.Captured->From},
                        {"unread", Board.Captured->Unread},
                        {"notes", Board.Captured->Notes}};
  }
  return Root;
}

}  // namespace

// Goes through text to turn the ordered JSON into the plain type, which sorts its keys. dump()
// throws if a string of the board is not valid UTF-8.
nlohmann::json BoardToJson(const BoardConfig &Board) {
  return Json::parse(BoardToOrderedJson(Board).dump());
}

// The text of a board file, indented by two blanks with a newline at the end, its fields in the
// order they were written rather than sorted.
std::string BoardToText(const BoardConfig &Board) {
  return BoardToOrderedJson(Board).dump(2) + "\n";
}

}  // namespace sim
