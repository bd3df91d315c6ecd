// The value forms of a board file, each read strictly: what a file says is what the board gets.
#include "Sim/BoardValues.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include <fmt/format.h>

namespace sim::boardfile {

// Reports a bad value by throwing, so it never returns; Number and SignedNumber rely on that when
// they dereference their optional right after the check. An empty path means the whole document,
// and the message then starts with "board: ".
void Fail(const std::string &Path, const std::string &What) {
  throw BoardError((Path.empty() ? std::string("board") : Path) + ": " + What);
}

// A key at the top level gets no leading dot: "" and "pci" give "pci", while "pci[1]" and "bus"
// give "pci[1].bus".
std::string Join(const std::string &Path, const std::string &Key) {
  return Path.empty() ? Key : Path + "." + Key;
}

std::string Index(const std::string &Path, size_t At) {
  return fmt::format("{}[{}]", Path, At);
}

// Digits is a minimum width, padded with zeros after the 0x; a wider value is not cut. Hex(5, 2)
// gives "0x05" and Hex(0x1234, 2) gives "0x1234".
std::string Hex(uint64_t Value, int Digits) {
  return fmt::format("0x{:0{}X}", Value, Digits);
}

// Hands back the reference it was given, so a caller can check and use the value in one
// expression, without a copy.
const Json &Array(const Json &Value, const std::string &Path) {
  if (!Value.is_array()) {
    Fail(Path, "expected an array");
  }
  return Value;
}

const Json &Map(const Json &Value, const std::string &Path) {
  if (!Value.is_object()) {
    Fail(Path, "expected an object");
  }
  return Value;
}

namespace {

// Digits only, after "0x" for hex: no sign, no blank, at most 20 digits. Nothing when the
// text is no such number or does not fit 64 bits.
std::optional<uint64_t> Digits(std::string_view Text) {
  // A bare "0x" is too short to count as hex; it is then read as decimal and refused at the x.
  const bool IsHex = Text.size() > 2 && Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X');
  const std::string_view Digits = IsHex ? Text.substr(2) : Text;
  // UINT64_MAX has 20 decimal digits. Leading zeros count toward the limit, the 0x does not.
  if (Digits.empty() || Digits.size() > 20) {
    return std::nullopt;
  }
  const unsigned Base = IsHex ? 16 : 10;
  uint64_t Result = 0;
  for (const char C : Digits) {
    const unsigned char U = static_cast<unsigned char>(C);
    unsigned Digit;
    if (std::isdigit(U)) {
      Digit = static_cast<unsigned>(C - '0');
    } else if (IsHex && std::isxdigit(U)) {
      Digit = static_cast<unsigned>(std::toupper(U) - 'A' + 10);
    } else {
      return std::nullopt;
    }
    // Tested before the multiplication, since a wrapped result could no longer be told from a good
    // one. In decimal, 1844674407370955161 may still take a 5, which gives UINT64_MAX, but not a
    // 6, for which the bound drops to 1844674407370955160.
    if (Result > (UINT64_MAX - Digit) / Base) {
      return std::nullopt;
    }
    Result = Result * Base + Digit;
  }
  return Result;
}

}  // namespace

uint64_t Number(const Json &Value, const std::string &Path, uint64_t Max) {
  std::optional<uint64_t> Result;
  // The JSON parser stores a whole number without a minus sign as unsigned, so negative numbers
  // and fractions leave Result empty and fail below, as does text that Digits refuses.
  if (Value.is_number_unsigned()) {
    Result = Value.get<uint64_t>();
  } else if (Value.is_string()) {
    Result = Digits(Value.get_ref<const std::string &>());
  }
  if (!Result || *Result > Max) {
    Fail(Path, "expected a number from 0 to " + Hex(Max));
  }
  return *Result;
}

int64_t SignedNumber(const Json &Value, const std::string &Path, int64_t Min, int64_t Max) {
  std::optional<int64_t> Result;
  if (Value.is_number_integer()) {
    Result = Value.get<int64_t>();
  } else if (Value.is_string()) {
    std::string_view Text = Value.get_ref<const std::string &>();
    const bool Negative = !Text.empty() && Text[0] == '-';
    if (!Text.empty() && (Text[0] == '-' || Text[0] == '+')) {
      Text.remove_prefix(1);
    }
    // Digits would also take "0x10", so the text after the sign is first held to decimal digits;
    // this refuses signed hex, a second sign and a sign standing alone.
    const bool Decimal = !Text.empty() && std::all_of(Text.begin(), Text.end(), [](char C) {
      return std::isdigit(static_cast<unsigned char>(C)) != 0;
    });
    const std::optional<uint64_t> Magnitude = Decimal ? Digits(Text) : std::nullopt;
    // Within this bound both the cast and the negation stay inside int64_t.
    if (Magnitude && *Magnitude <= static_cast<uint64_t>(INT64_MAX)) {
      Result = Negative ? -static_cast<int64_t>(*Magnitude) : static_cast<int64_t>(*Magnitude);
    }
  }
  if (!Result || *Result < Min || *Result > Max) {
    Fail(Path, fmt::format("expected a number from {} to {}", Min, Max));
  }
  return *Result;
}

// Nothing is converted: 0, 1 and "true" are refused.
bool Boolean(const Json &Value, const std::string &Path) {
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

// Finds keys that differ as text but name the same number, such as "16" and "0x10", which the JSON
// reader sees as two keys. Emplace keeps the first spelling, so the error can quote it. One
// instance serves one object, as its values add up over the calls.
uint64_t SpelledKeys::Take(const std::string &Key, const std::string &Path, uint64_t Max) {
  const uint64_t Value = Number(Json(Key), Path, Max);
  const auto [At, New] = Seen_.emplace(Value, Key);
  if (!New) {
    Fail(Path, "the same key as \"" + At->second + "\"");
  }
  return Value;
}

std::vector<uint8_t> Bytes(const Json &Value, const std::string &Path, std::optional<size_t> Size) {
  std::vector<uint8_t> Result;
  if (Value.is_string()) {
    const std::string &Text = Value.get_ref<const std::string &>();
    Result.reserve(Text.size() / 2);
    int High = -1;  // the first digit of a byte, while its second is due
    for (const char C : Text) {
      const unsigned char U = static_cast<unsigned char>(C);
      if (std::isxdigit(U)) {
        const int Digit = std::isdigit(U) ? C - '0' : std::toupper(U) - 'A' + 10;
        if (High < 0) {
          High = Digit;
        } else {
          // The pair "1F" arrives as 1, then 15, and becomes 1 << 4 | 15 = 0x1F.
          Result.push_back(static_cast<uint8_t>(High << 4 | Digit));
          High = -1;
        }
      } else if (C != ' ' && C != '\t' && C != '\n') {
        Fail(Path, "expected hex digits");
      } else if (High >= 0) {
        // Blanks may separate bytes but not split one: "12 34" is two bytes, "1 234" fails at the
        // blank.
        Fail(Path, "a blank inside a byte's two hex digits");
      }
    }
    if (High >= 0) {
      Fail(Path, "expected an even number of hex digits");
    }
  } else if (Value.is_array()) {
    Result.reserve(Value.size());
    for (size_t At = 0; At < Value.size(); At++) {
      Result.push_back(static_cast<uint8_t>(Number(Value[At], Index(Path, At), 0xFF)));
    }
  } else if (Value.is_object()) {
    for (auto Item = Value.begin(); Item != Value.end(); ++Item) {
      if (Item.key() != "size" && Item.key() != "set") {
        Fail(Join(Path, Item.key()), "unknown field");
      }
    }
    // A fixed Size makes "size" optional; if it is given all the same, it must agree, or the check
    // at the end fails.
    size_t Length = Size.value_or(0);
    if (Value.contains("size")) {
      // The cap of 0x1000000 bounds what a short file can make the next step allocate.
      Length = Number(Value["size"], Join(Path, "size"), 0x1000000);
    } else if (!Size) {
      Fail(Join(Path, "size"), "required");
    }
    // Bytes that "set" does not name stay zero. The buffer has its full length before any offset
    // is checked against it.
    Result.assign(Length, 0);
    if (Value.contains("set")) {
      const std::string SetPath = Join(Path, "set");
      SpelledKeys Seen;
      for (const auto &[Key, Byte] : Map(Value["set"], SetPath).items()) {
        const std::string KeyPath = Join(SetPath, Key);
        const uint64_t Offset = Seen.Take(Key, KeyPath, 0xFFFFFFFF);
        if (Offset >= Result.size()) {
          Fail(KeyPath, "offset outside the " + std::to_string(Result.size()) + " bytes");
        }
        Result[Offset] = static_cast<uint8_t>(Number(Byte, KeyPath, 0xFF));
      }
    }
  } else {
    Fail(Path, "expected a hex string, an array of bytes or {\"size\", \"set\"}");
  }
  // Holds for all three forms. BytesKey copies the result into a std::array of this size and
  // depends on it.
  if (Size && Result.size() != *Size) {
    Fail(Path,
         "expected " + std::to_string(*Size) + " bytes, got " + std::to_string(Result.size()));
  }
  return Result;
}

// Writes a form that Bytes reads back. Up to 32 nonzero bytes are listed by offset: 256 bytes with
// only 0x5A at 0x10 become size 256 and set {"0x10": "0x5A"}. Denser data becomes one hex string.
OrderedJson BytesToJson(std::span<const uint8_t> Data) {
  const size_t NonZero = std::count_if(Data.begin(), Data.end(), [](uint8_t B) { return B; });
  if (NonZero <= 32) {
    OrderedJson Set = OrderedJson::object();
    for (size_t At = 0; At < Data.size(); At++) {
      if (Data[At] != 0) {
        // Up to 0x100 bytes the last offset is 0xFF, so two digits line up; larger data gets four.
        Set[Hex(At, Data.size() > 0x100 ? 4 : 2)] = Hex(Data[At], 2);
      }
    }
    return {{"size", Data.size()}, {"set", Set}};
  }
  std::string Digits;
  Digits.reserve(2 * Data.size());
  for (const uint8_t Byte : Data) {
    fmt::format_to(std::back_inserter(Digits), "{:02X}", Byte);
  }
  return Digits;
}

void FailChoice(const std::string &Path, std::span<const char *const> Names) {
  std::string Expected = "expected ";
  for (size_t At = 0; At < Names.size(); At++) {
    // The first name is tested before the last, so a single name gets no " or ". Three read as
    // "a", "b" or "c".
    Expected += fmt::format("{}\"{}\"",
                            At == 0                  ? ""
                            : At + 1 == Names.size() ? " or "
                                                     : ", ",
                            Names[At]);
  }
  Fail(Path, Expected);
}

RtcTime ParseRtc(const Json &Value, const std::string &Path) {
  const std::string Expected = "expected a date and time \"YYYY-MM-DDTHH:MM:SS\", year 2000..2099";
  const std::string T = Text(Value, Path);
  // Digits exactly where the pattern has them: no sign, no blank, no short field.
  constexpr std::string_view kPattern = "dddd-dd-ddTdd:dd:dd";
  // Equal lengths let the loop below index both texts by the same position.
  if (T.size() != kPattern.size()) {
    Fail(Path, Expected);
  }
  for (size_t At = 0; At < T.size(); At++) {
    const bool Digit = std::isdigit(static_cast<unsigned char>(T[At])) != 0;
    if (kPattern[At] == 'd' ? !Digit : T[At] != kPattern[At]) {
      Fail(Path, Expected);
    }
  }
  // The pattern check has left only digits in these places, so stoul cannot throw.
  const auto Field = [&](size_t At, size_t Count) {
    return static_cast<unsigned>(std::stoul(T.substr(At, Count)));
  };
  const unsigned Year = Field(0, 4), Month = Field(5, 2), Day = Field(8, 2), Hour = Field(11, 2),
                 Minute = Field(14, 2), Second = Field(17, 2);
  // February has 29 here; the leap test below refuses that day in other years.
  static constexpr unsigned kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool Leap = Year % 4 == 0;  // exact for 2000..2099
  // The month's range is tested before kDays[Month - 1], which would otherwise be read out of
  // bounds for month 0 or 13.
  if (Year < 2000 || Year > 2099 || Month < 1 || Month > 12 || Day < 1 || Day > kDays[Month - 1] ||
      (Month == 2 && Day == 29 && !Leap) || Hour > 23 || Minute > 59 || Second > 59) {
    Fail(Path, Expected);
  }
  return {static_cast<uint16_t>(Year), static_cast<uint8_t>(Month),  static_cast<uint8_t>(Day),
          static_cast<uint8_t>(Hour),  static_cast<uint8_t>(Minute), static_cast<uint8_t>(Second)};
}

// Pads each field with zeros to the fixed widths ParseRtc demands, so its output can be read back.
std::string RtcText(const RtcTime &Time) {
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", Time.Year, Time.Month, Time.Day,
                     Time.Hour, Time.Minute, Time.Second);
}

std::string PciName(const PciFunction &F) {
  return fmt::format("{:02X}:{:02X}.{:X}", F.Bus, F.Device, F.Function);
}

}  // namespace sim::boardfile
