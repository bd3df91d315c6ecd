// The text formatter. One pass over the format, element by element, each element in five
// steps:
//
//   1. PrintCopyLiteralRun   a run of literal characters, emitted as it stands;
//   2. PrintParseDirective   the modifiers after "%": flags, width, precision;
//   3. PrintChooseText       the text of the element, by its conversion character;
//   4. PrintPrepareNumber    for a number: its digits, prefix and zero fill;
//   5. PrintEmitElement      width, prefix, padding and the characters.
//
// Everything lives in the caller's frame, and nothing calls back into the formatter: GUIDs,
// times and status values are rendered into the work buffer directly. Every character leaves
// through one run writer (PrintPutRun), bounds-checked once per run.
//
// The image has no 64-bit division helper, so decimal digits of values above 32 bits are made
// by dividing 16 bits at a time by the constant 10 (a multiply), hexadecimal ones by shifts.
#include "McuCmosGuardPei/Debug/FormatText.h"

namespace {

constexpr uint8_t PRINT_DIGIT_TABLE[] = "0123456789ABCDEF";
constexpr char PRINT_NULL_STRING[] = "<null string>";
constexpr char PRINT_NULL_GUID[] = "<null guid>";
constexpr char PRINT_NULL_TIME[] = "<null time>";
constexpr char PRINT_LINE_END[] = "\r\n";
constexpr char PRINT_BARE_CR[] = "\r";
constexpr char PRINT_EMPTY[] = "";
// Fill characters, a run of one repeated character each (read with a step of 0).
constexpr uint8_t PRINT_BLANK[] = " ";
constexpr uint8_t PRINT_COMMA[] = ",";
constexpr const uint8_t *PRINT_ZERO = PRINT_DIGIT_TABLE;

// No limit: a count that no text or buffer reaches.
constexpr uint32_t PRINT_UNLIMITED = 0xFFFFFFFF;

// Digits between the commas of a grouped number.
constexpr uint32_t PRINT_GROUP_DIGITS = 3;

// EFI_STATUS names, one terminated text after the other: the warnings by value (bit 31 clear,
// values 0 to 5), then the errors by code (bit 31 set, codes 1 to 33). Packed rather than in
// fixed-width rows: a name is found by counting terminators, which costs less than the padding.
constexpr uint32_t PRINT_WARNING_COUNT = 6;
constexpr uint32_t PRINT_ERROR_COUNT = 33;
constexpr char PRINT_STATUS_NAMES[] =
    "Success\0Warning Unknown Glyph\0Warning Delete Failure\0Warning Write Failure\0"
    "Warning Buffer Too Small\0Warning Stale Data\0"
    "Load Error\0Invalid Parameter\0Unsupported\0Bad Buffer Size\0Buffer Too Small\0"
    "Not Ready\0Device Error\0Write Protected\0Out of Resources\0Volume Corrupt\0"
    "Volume Full\0No Media\0Media changed\0Not Found\0Access Denied\0No Response\0"
    "No mapping\0Time out\0Not started\0Already started\0Aborted\0ICMP Error\0TFTP Error\0"
    "Protocol Error\0Incompatible Version\0Security Violation\0CRC Error\0End of Media\0"
    "Reserved (29)\0Reserved (30)\0End of File\0Invalid Language\0Compromised Data";
constexpr uint32_t PRINT_NO_NAME = 0xFFFFFFFF;

constexpr uint32_t PrintCountTexts(const char *Texts, uint32_t Size) {
  uint32_t Count = 0;
  for (uint32_t Index = 0; Index < Size; Index++) {
    Count += Texts[Index] == 0 ? 1 : 0;
  }
  return Count;
}
static_assert(PrintCountTexts(PRINT_STATUS_NAMES, sizeof(PRINT_STATUS_NAMES)) ==
                  PRINT_WARNING_COUNT + PRINT_ERROR_COUNT,
              "one name per warning value and per error code");

constexpr uint32_t PRINT_CALLER_FLAGS = PRINT_WIDE_OUTPUT | PRINT_WIDE_FORMAT | PRINT_COUNT_ONLY;

// Directive characters and what they mean, looked up by position: a short search costs the
// image less than a jump table and its relocations.
constexpr char PRINT_MODIFIERS[] = "-+ ,.";
constexpr uint16_t PRINT_MODIFIER_FLAGS[] = {PRINT_LEFT_ALIGN,    PRINT_PLUS_SIGN,
                                             PRINT_BLANK_SIGN,    PRINT_GROUP_THOUSANDS,
                                             PRINT_HAS_PRECISION, PRINT_64BIT};
// "l" and "L" take the flag after those of PRINT_MODIFIERS.
constexpr int32_t PRINT_MODIFIER_64BIT = sizeof(PRINT_MODIFIERS) - 1;
static_assert(sizeof(PRINT_MODIFIER_FLAGS) / sizeof(PRINT_MODIFIER_FLAGS[0]) ==
                  PRINT_MODIFIER_64BIT + 1 &&
              PRINT_MODIFIER_FLAGS[PRINT_MODIFIER_64BIT] == PRINT_64BIT);

// Every modifier of PRINT_MODIFIERS lies below "0", so a character from "0" up is a digit,
// "l"/"L" or the conversion.
constexpr bool PrintModifiersBelowDigits() {
  for (const char Modifier : PRINT_MODIFIERS) {
    if (Modifier >= '0') {
      return false;
    }
  }
  return true;
}
static_assert(PrintModifiersBelowDigits());

// The number conversions, the flags each sets and the flags each clears.
constexpr char PRINT_NUMBER_CONVERSIONS[] = "pXxud";
constexpr uint16_t PRINT_NUMBER_SETS[] = {PRINT_ZERO_FILL | PRINT_HEX, PRINT_ZERO_FILL | PRINT_HEX,
                                          PRINT_HEX, PRINT_UNSIGNED, 0};
constexpr uint16_t PRINT_NUMBER_CLEARS[] = {PRINT_PLUS_SIGN | PRINT_BLANK_SIGN | PRINT_64BIT, 0, 0,
                                            PRINT_PLUS_SIGN, 0};
static_assert(sizeof(PRINT_NUMBER_SETS) / sizeof(PRINT_NUMBER_SETS[0]) ==
                  sizeof(PRINT_NUMBER_CONVERSIONS) - 1 &&
              sizeof(PRINT_NUMBER_CLEARS) / sizeof(PRINT_NUMBER_CLEARS[0]) ==
                  sizeof(PRINT_NUMBER_CONVERSIONS) - 1);

// The work buffer holds a terminator and the 20 digits of the largest 64-bit number, or a
// rendered GUID (36 characters), time or status text with its terminator.
static_assert(PRINT_WORK_BUFFER_SIZE >= 1 + 20 && PRINT_WORK_BUFFER_SIZE >= 36 + 1);

// The position of Character in Set, or -1 (the terminator is never found).
int32_t PrintFindChar(const char *Set, uint16_t Character) {
  for (int32_t Index = 0; Set[Index] != 0; Index++) {
    if (static_cast<uint8_t>(Set[Index]) == Character) {
      return Index;
    }
  }
  return -1;
}

// One character of an 8-bit or 16-bit little-endian text, read byte by byte so that a text
// needs no particular alignment.
inline uint16_t PrintReadChar(const uint8_t *Text, uint32_t Wide) {
  return Wide == 0 ? Text[0] : static_cast<uint16_t>(Text[0] | (Text[1] << 8));
}

// Characters of Text (16-bit when Wide) before its terminator, at most Most.
uint32_t PrintTextLength(const uint8_t *Text, uint32_t Wide, uint32_t Most) {
  uint32_t Count = 0;
  if (Wide == 0) {  // the common width, without the per-character width test
    while (Count < Most && Text[Count] != 0) {
      Count++;
    }
    return Count;
  }
  while (Count < Most && PrintReadChar(Text + 2 * Count, 1) != 0) {
    Count++;
  }
  return Count;
}

// Whether a format character belongs to a literal run: anything but the terminator, "%", line
// feed and carriage return.
inline bool PrintIsLiteral(uint16_t Character) {
  // Letters, digits and most punctuation lie above "%": one comparison for them.
  return Character > '%' ||
         (Character != '%' && Character != 0 && Character != '\n' && Character != '\r');
}

// The format as it is read: the position of the next character and its width.
struct PRINT_FORMAT {
  const uint8_t *Cursor;
  uint32_t Wide;  // 1 for a 16-bit format
  uint32_t Step;  // bytes per character
};

inline uint16_t PrintFormatChar(const PRINT_FORMAT *Format) {
  return PrintReadChar(Format->Cursor, Format->Wide);
}

inline uint16_t PrintFormatNextChar(const PRINT_FORMAT *Format) {
  return PrintReadChar(Format->Cursor + Format->Step, Format->Wide);
}

// The variable arguments, passed by address to the steps that consume them.
struct PRINT_ARGUMENTS {
  va_list List;
};

// Where emitted characters go, counted in characters. Count-only mode has no base and no
// limit, so the same code counts what it would write.
struct PRINT_SINK {
  uint8_t *Base;   // null when only counting
  uint32_t Index;  // characters kept so far
  uint32_t Limit;  // characters that fit before the terminator cell
  uint32_t Wide;   // 1 for 16-bit output
};

// Emits Count characters of Text (16-bit when TextWide), Step bytes apart: 1 or 2 along a
// text, -1 backwards along a digit string, 0 to repeat one fill character. A Count of 0 or
// less emits nothing. The run is clipped to the room left once, so a fill is counted without
// being walked; characters beyond the room are dropped.
void PrintPutRun(PRINT_SINK *Sink, const uint8_t *Text, int32_t Count, int32_t Step,
                 uint32_t TextWide) {
  if (Count <= 0) {
    return;
  }
  const uint32_t Room = Sink->Limit - Sink->Index;
  uint32_t Run = static_cast<uint32_t>(Count) < Room ? static_cast<uint32_t>(Count) : Room;
  const uint32_t Index = Sink->Index;
  Sink->Index = Index + Run;
  if (Sink->Base == nullptr) {
    return;
  }
  uint8_t *Out = Sink->Base + (Index << Sink->Wide);
  if ((TextWide | Sink->Wide) == 0) {  // 8-bit into 8-bit, most runs: a plain copy is faster
    for (; Run != 0; Run--) {
      *Out++ = *Text;
      Text += Step;
    }
    return;
  }
  for (; Run != 0; Run--) {
    const uint16_t Character = PrintReadChar(Text, TextWide);
    Text += Step;
    *Out++ = static_cast<uint8_t>(Character);
    if (Sink->Wide != 0) {
      *Out++ = static_cast<uint8_t>(Character >> 8);
    }
  }
}

// Count copies of one fill character.
inline void PrintPutFill(PRINT_SINK *Sink, const uint8_t *Character, uint32_t Count) {
  PrintPutRun(Sink, Character, static_cast<int32_t>(Count), 0, 0);
}

// Step 1: the literal run at the cursor, up to the next "%", line end or terminator. A literal
// run is a row of one-character elements with default state: emitting it as one run gives the
// same text.
void PrintCopyLiteralRun(PRINT_SINK *Sink, PRINT_FORMAT *Format) {
  if ((Format->Wide | Sink->Wide) == 0 && Sink->Base != nullptr) {
    // 8-bit into 8-bit, as every trace line: copied as it is found, in one pass. The main loop
    // leaves room for at least one character.
    uint8_t *Out = Sink->Base + Sink->Index;
    uint32_t Room = Sink->Limit - Sink->Index;
    const uint8_t *Cursor = Format->Cursor;
    uint8_t Character = *Cursor;
    do {
      *Out++ = Character;
      Character = *++Cursor;
    } while (--Room != 0 && PrintIsLiteral(Character));
    Sink->Index = static_cast<uint32_t>(Out - Sink->Base);
    Format->Cursor = Cursor;
    return;
  }
  const uint8_t *const Start = Format->Cursor;
  int32_t Run = 0;
  do {
    Format->Cursor += Format->Step;
    Run++;
  } while (PrintIsLiteral(PrintFormatChar(Format)));
  PrintPutRun(Sink, Start, Run, static_cast<int32_t>(Format->Step), Format->Wide);
}

// The state of one element once its directive is parsed and its text chosen.
struct PRINT_ELEMENT {
  uint32_t Flags;
  uint32_t Width;
  uint32_t Precision;
  uint32_t Count;       // characters of a digit string, prefix and commas included
  const uint8_t *Text;  // a digit string points at its most significant digit
  uint32_t DigitPhase;  // digits already in the first group of a grouped number
  uint8_t Prefix;       // '+', ' ', '-' or 0
};

// Each element starts from the caller flags and these defaults.
void PrintResetElement(PRINT_ELEMENT *Element, uint32_t CallerFlags) {
  Element->Flags = CallerFlags & PRINT_CALLER_FLAGS;
  Element->Width = 0;
  Element->Precision = 1;
  Element->Count = 0;
  Element->DigitPhase = 0;
  Element->Prefix = 0;
}

// The index of a modifier character in PRINT_MODIFIER_FLAGS, or -1 for a conversion.
int32_t PrintModifierIndex(uint16_t Character) {
  if (Character < '0') {
    return PrintFindChar(PRINT_MODIFIERS, Character);
  }
  if (Character == 'l' || Character == 'L') {
    return PRINT_MODIFIER_64BIT;
  }
  return -1;
}

// Step 2: the modifiers after "%", in any order and repeated. A run of digits is one number, a
// "*" takes one from the arguments: the precision once "." has been seen, else the width; a
// later number replaces an earlier one. Returns the conversion character, where the cursor
// then stands (the terminator when the format ends inside the directive).
uint16_t PrintParseDirective(PRINT_FORMAT *Format, PRINT_ELEMENT *Element,
                             PRINT_ARGUMENTS *Arguments) {
  for (;;) {
    Format->Cursor += Format->Step;
    uint16_t Character = PrintFormatChar(Format);
    uint32_t Number;
    if (Character >= '0' && Character <= '9') {
      if (Character == '0' && (Element->Flags & PRINT_HAS_PRECISION) == 0) {
        Element->Flags |= PRINT_ZERO_FILL;
      }
      Number = 0;
      for (;;) {
        Number = Number * 10 + (Character - '0');
        const uint16_t Next = PrintFormatNextChar(Format);
        if (Next < '0' || Next > '9') {
          break;
        }
        Format->Cursor += Format->Step;
        Character = Next;
      }
    } else if (Character == '*') {
      Number = va_arg(Arguments->List, uint32_t);
    } else {
      const int32_t Modifier = PrintModifierIndex(Character);
      if (Modifier < 0) {
        return Character;
      }
      Element->Flags |= PRINT_MODIFIER_FLAGS[Modifier];
      continue;
    }
    if ((Element->Flags & PRINT_HAS_PRECISION) != 0) {
      Element->Precision = Number;
    } else {
      Element->Width = Number;
      Element->Flags |= PRINT_HAS_WIDTH;
    }
  }
}

// Writes Value in Radix with at least Digits digits (zero-filled) at Out; returns the end.
// The GUID, time and status texts share it.
char *PrintPutNumber(char *Out, uint32_t Value, uint32_t Digits, uint32_t Radix) {
  for (uint32_t Rest = Value / Radix, Natural = 1; Rest != 0; Rest /= Radix) {
    if (++Natural > Digits) {
      Digits = Natural;
    }
  }
  char *const End = Out + Digits;
  for (char *Digit = End; Digit != Out; Value /= Radix) {
    *--Digit = static_cast<char>(PRINT_DIGIT_TABLE[Value % Radix]);
  }
  return End;
}

// Templates of the GUID and time texts. A code below PRINT_TIME_CODE stands for byte code - 1
// of the EFI_GUID as two hexadecimal digits; PRINT_TIME_CODE + n for the EFI_TIME field at
// offset n in decimal (two digits at least, four for the 16-bit year at offset 0); a printable
// character for itself. So the GUID is what "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x"
// renders of Data1, Data2, Data3 and the Data4 bytes (Data1 to Data3 are little-endian, so
// their bytes go high byte first), and the time what "%02d/%02d/%04d  %02d:%02d" renders of
// Month, Day, Year, Hour and Minute.
constexpr uint8_t PRINT_GUID_CODE = 0x01;
constexpr uint8_t PRINT_TIME_CODE = 0x18;
constexpr char PRINT_GUID_TEMPLATE[] =
    "\x04\x03\x02\x01-\x06\x05-\x08\x07-\x09\x0A-\x0B\x0C\x0D\x0E\x0F\x10";
constexpr char PRINT_TIME_TEMPLATE[] = "\x1A/\x1B/\x18  \x1C:\x1D";
constexpr uint32_t PRINT_TIME_YEAR = 0;  // offset of the u16 Year in EFI_TIME
static_assert(PRINT_GUID_CODE + sizeof(EFI_GUID) <= PRINT_TIME_CODE && PRINT_TIME_CODE < ' ');

// Renders Template with the bytes of a GUID or time into Out, terminated.
void PrintTemplateText(char *Out, const char *Template, const uint8_t *Bytes) {
  for (; *Template != 0; Template++) {
    const uint8_t Code = static_cast<uint8_t>(*Template);
    if (Code >= ' ') {
      *Out++ = static_cast<char>(Code);
    } else if (Code < PRINT_TIME_CODE) {
      Out = PrintPutNumber(Out, Bytes[Code - PRINT_GUID_CODE], 2, 16);
    } else {
      const uint32_t Offset = Code - PRINT_TIME_CODE;
      uint32_t Value = Bytes[Offset];
      uint32_t Digits = 2;
      if (Offset == PRINT_TIME_YEAR) {
        Value |= Bytes[Offset + 1] << 8;
        Digits = 4;
      }
      Out = PrintPutNumber(Out, Value, Digits, 10);
    }
  }
  *Out = 0;
}

// The status name, or the value as "%08X" renders it into Work.
const char *PrintStatusText(char *Work, EFI_STATUS Status) {
  const uint32_t Code = Status & ~EFI_ERROR_BIT;
  uint32_t Name = PRINT_NO_NAME;
  if (Status == Code) {
    if (Code < PRINT_WARNING_COUNT) {
      Name = Code;
    }
  } else if (Code - 1 < PRINT_ERROR_COUNT) {
    Name = PRINT_WARNING_COUNT + Code - 1;
  }
  if (Name == PRINT_NO_NAME) {
    *PrintPutNumber(Work, Status, 8, 16) = 0;
    return Work;
  }
  const char *Text = PRINT_STATUS_NAMES;
  while (Name != 0) {
    if (*Text++ == 0) {
      Name--;
    }
  }
  return Text;
}

// Step 3: the text of an element by its conversion character (or the line-end character that
// started it). Sets Element->Text; a number conversion only sets its flags and returns TRUE,
// and PrintPrepareNumber makes its text. Consumes the argument of every conversion but the
// numbers', and the second character of a line-end pair.
bool PrintChooseText(uint16_t Conversion, PRINT_ELEMENT *Element, PRINT_ARGUMENTS *Arguments,
                     char *Work, PRINT_FORMAT *Format) {
  const char *Text = Work;
  if (Conversion == 'a' || Conversion == 's' || Conversion == 'S') {
    const void *Argument = va_arg(Arguments->List, const void *);
    if ((Element->Flags & PRINT_HAS_PRECISION) == 0) {
      Element->Precision = 0;
    }
    Text = PRINT_NULL_STRING;
    if (Argument != nullptr) {
      Text = static_cast<const char *>(Argument);
      if (Conversion != 'a') {
        Element->Flags |= PRINT_WIDE_ARGUMENT;
      }
    }
  } else if (const int32_t Number = PrintFindChar(PRINT_NUMBER_CONVERSIONS, Conversion);
             Number >= 0) {
    Element->Flags = (Element->Flags & ~static_cast<uint32_t>(PRINT_NUMBER_CLEARS[Number])) |
                     PRINT_NUMBER_SETS[Number];
    return true;
  } else if (Conversion == 0) {
    // The format ends inside the directive: its width, around nothing.
    Element->Precision = 0;
    Text = PRINT_EMPTY;
  } else if (Conversion == '\n' || Conversion == '\r') {
    // A line feed or carriage return, paired with the other one if it follows.
    const uint16_t Partner = Conversion == '\n' ? '\r' : '\n';
    Text = Conversion == '\n' ? PRINT_LINE_END : PRINT_BARE_CR;
    if (PrintFormatNextChar(Format) == Partner) {
      Text = PRINT_LINE_END;
      Format->Cursor += Format->Step;
    }
  } else if (Conversion == 'g' || Conversion == 't') {
    const uint8_t *Argument = va_arg(Arguments->List, const uint8_t *);
    Text = Conversion == 'g' ? PRINT_NULL_GUID : PRINT_NULL_TIME;
    if (Argument != nullptr) {
      PrintTemplateText(Work, Conversion == 'g' ? PRINT_GUID_TEMPLATE : PRINT_TIME_TEMPLATE,
                        Argument);
      Text = Work;
    }
  } else if (Conversion == 'r') {
    Text = PrintStatusText(Work, va_arg(Arguments->List, EFI_STATUS));
  } else {
    // "c", "%" and every unrecognised conversion: one 16-bit character, in the work buffer.
    uint16_t Character = Conversion;
    if (Conversion == 'c') {
      Character = static_cast<uint16_t>(va_arg(Arguments->List, uint32_t));
    }
    Work[0] = static_cast<char>(Character);
    Work[1] = static_cast<char>(Character >> 8);
    Work[2] = 0;
    Work[3] = 0;
    Element->Flags |= PRINT_WIDE_ARGUMENT;
  }
  Element->Text = reinterpret_cast<const uint8_t *>(Text);
  return false;
}

// Step 4: a number's value from the arguments, its sign or prefix, its digit string in Work
// (read backwards from Element->Text), its count with prefix and commas, and the zero fill.
void PrintPrepareNumber(PRINT_ELEMENT *Element, PRINT_ARGUMENTS *Arguments, char *Work) {
  uint32_t Flags = Element->Flags;
  uint64_t Value;
  if ((Flags & PRINT_64BIT) != 0) {
    Value = va_arg(Arguments->List, uint64_t);
  } else {
    Value = static_cast<uint64_t>(static_cast<int64_t>(va_arg(Arguments->List, int32_t)));
  }
  if ((Flags & PRINT_PLUS_SIGN) != 0) {
    Element->Prefix = '+';
  } else if ((Flags & PRINT_BLANK_SIGN) != 0) {
    Element->Prefix = ' ';
  }
  uint32_t Radix = 10;
  if ((Flags & PRINT_HEX) != 0) {
    Radix = 16;
    Flags &= ~PRINT_GROUP_THOUSANDS;
    if ((Flags & PRINT_64BIT) == 0) {
      Value = static_cast<uint32_t>(Value);
    }
  } else {
    if ((Flags & PRINT_GROUP_THOUSANDS) != 0) {
      Flags &= ~PRINT_ZERO_FILL;
      Element->Precision = 1;
    }
    if ((Flags & PRINT_UNSIGNED) == 0) {
      if (static_cast<int64_t>(Value) < 0) {
        Element->Prefix = '-';
        Value = 0 - Value;
      }
    } else if ((Flags & PRINT_64BIT) == 0) {
      Value = static_cast<uint32_t>(Value);
    }
  }

  const char *Last = PrintValueDigits(Work, Radix, Value);
  uint32_t Digits = static_cast<uint32_t>(Last - Work);
  if (Value == 0 && Element->Precision == 0) {
    Digits = 0;
  }
  Element->Count = Digits;
  if ((Flags & PRINT_GROUP_THOUSANDS) != 0 && Digits > 0) {
    Element->DigitPhase = (PRINT_GROUP_DIGITS - Digits % PRINT_GROUP_DIGITS) % PRINT_GROUP_DIGITS;
    Element->Count += (Digits - 1) / PRINT_GROUP_DIGITS;
  }
  if (Element->Prefix != 0) {
    Element->Count++;
    Element->Precision++;
  }
  // Zero fill to the width, unless left-aligned or a precision was given.
  if ((Flags & (PRINT_ZERO_FILL | PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN | PRINT_HAS_PRECISION)) ==
      (PRINT_ZERO_FILL | PRINT_HAS_WIDTH)) {
    Element->Precision = Element->Width;
  }
  Element->Flags = Flags | PRINT_DIGITS_REVERSED;
  Element->Text = reinterpret_cast<const uint8_t *>(Last);
}

// Step 5: width, prefix, padding and the characters of one element, each part one run. Out
// of line: 92 bytes less in the image (measured).
[[gnu::noinline]] void PrintEmitElement(PRINT_SINK *Sink, const PRINT_ELEMENT *Element) {
  const uint32_t Flags = Element->Flags;
  const uint32_t TextWide = (Flags & PRINT_WIDE_ARGUMENT) != 0 ? 1 : 0;
  const bool IsNumber = (Flags & PRINT_DIGITS_REVERSED) != 0;
  const uint8_t *Text = Element->Text;
  uint32_t Count = Element->Count;
  if (!IsNumber) {
    // The characters before the terminator, at most the precision when "." gave one.
    Count = PrintTextLength(
        Text, TextWide, (Flags & PRINT_HAS_PRECISION) != 0 ? Element->Precision : PRINT_UNLIMITED);
  }
  const uint32_t Padded = Element->Precision > Count ? Element->Precision : Count;
  const uint32_t Align = Flags & (PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN);
  const uint32_t Fill = Element->Width - Padded;

  if (Align == PRINT_HAS_WIDTH) {
    PrintPutFill(Sink, PRINT_BLANK, Fill);
  }
  const uint8_t *Pad = PRINT_BLANK;
  uint32_t Index = 0;
  if (IsNumber) {
    Pad = PRINT_ZERO;
    if (Element->Prefix != 0) {
      PrintPutRun(Sink, &Element->Prefix, 1, 0, 0);
      Index = 1;
    }
  }
  PrintPutFill(Sink, Pad, Padded - Count);

  // Runs up to the next comma; without grouping, the whole text is one run. Count never takes
  // the run past the text's terminator: the length above, or the digit count, stops before it.
  const bool Group = (Flags & PRINT_GROUP_THOUSANDS) != 0;
  const int32_t Step = IsNumber ? -1 : static_cast<int32_t>(1 + TextWide);
  uint32_t DigitPhase = Element->DigitPhase;
  while (Index < Count) {
    uint32_t Run = Count - Index;
    if (Group && Run > PRINT_GROUP_DIGITS - DigitPhase) {
      Run = PRINT_GROUP_DIGITS - DigitPhase;
    }
    PrintPutRun(Sink, Text, static_cast<int32_t>(Run), Step, TextWide);
    Text += static_cast<int32_t>(Run) * Step;
    Index += Run;
    if (Group && (DigitPhase += Run) == PRINT_GROUP_DIGITS) {
      DigitPhase = 0;
      if (++Index < Count) {
        PrintPutFill(Sink, PRINT_COMMA, 1);
      }
    }
  }

  if (Align == (PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN)) {
    PrintPutFill(Sink, PRINT_BLANK, Fill);
  }
}

}  // namespace

char *PrintValueDigits(char *Buffer, uint32_t Radix, uint64_t Value) {
  char *Digit = Buffer;
  *Digit = 0;
  if (Radix == 16) {
    do {
      *++Digit = static_cast<char>(PRINT_DIGIT_TABLE[Value & 0xF]);
      Value >>= 4;
    } while (Value != 0);
    return Digit;
  }
  // Above 32 bits, one long division by 10 per digit in 32-bit steps: the high word, then the
  // low word's two halves, each with the running remainder (below 10) in front, so every
  // partial dividend fits in 32 bits and the divisor stays the constant 10.
  uint32_t High = static_cast<uint32_t>(Value >> 32);
  uint32_t Low = static_cast<uint32_t>(Value);
  while (High != 0) {
    uint32_t Remainder = High % 10;
    High /= 10;
    const uint32_t Upper = (Remainder << 16) | (Low >> 16);
    Remainder = Upper % 10;
    const uint32_t Lower = (Remainder << 16) | (Low & 0xFFFF);
    Low = ((Upper / 10) << 16) | (Lower / 10);
    *++Digit = static_cast<char>(PRINT_DIGIT_TABLE[Lower % 10]);
  }
  do {
    *++Digit = static_cast<char>(PRINT_DIGIT_TABLE[Low % 10]);
    Low /= 10;
  } while (Low != 0);
  return Digit;
}

uint32_t PrintStrLength8(const CHAR8 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  return PrintTextLength(reinterpret_cast<const uint8_t *>(Text), 0, PRINT_MAX_LENGTH + 1);
}

uint32_t PrintStrLength16(const CHAR16 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  return PrintTextLength(reinterpret_cast<const uint8_t *>(Text), 1, PRINT_MAX_LENGTH + 1);
}

uint32_t FormatTextList(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format,
                        va_list Arguments) {
  const bool CountOnly = (Flags & PRINT_COUNT_ONLY) != 0;
  if (Format == nullptr || BufferSize > PRINT_MAX_LENGTH ||
      (!CountOnly && (BufferSize == 0 || Buffer == nullptr))) {
    return 0;
  }
  PRINT_FORMAT Reader;
  Reader.Cursor = static_cast<const uint8_t *>(Format);
  Reader.Wide = (Flags & PRINT_WIDE_FORMAT) != 0 ? 1 : 0;
  Reader.Step = 1 + Reader.Wide;
  // In count-only mode the position never moves, so a present buffer of one cell stops the
  // main loop before the first element, and no other size ever stops it.
  if (PrintTextLength(Reader.Cursor, Reader.Wide, PRINT_MAX_LENGTH + 1) > PRINT_MAX_LENGTH ||
      (CountOnly && BufferSize == 1)) {
    return 0;
  }

  PRINT_SINK Sink;
  Sink.Wide = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 1 : 0;
  Sink.Index = 0;
  Sink.Base = nullptr;
  Sink.Limit = PRINT_UNLIMITED;
  if (!CountOnly) {
    Sink.Base = static_cast<uint8_t *>(Buffer);
    Sink.Limit = BufferSize - 1;
  }

  PRINT_ARGUMENTS Remaining;
  va_copy(Remaining.List, Arguments);
  char Work[PRINT_WORK_BUFFER_SIZE];
  for (;;) {
    uint16_t Character = PrintFormatChar(&Reader);
    if (Character == 0 || Sink.Index >= Sink.Limit) {
      break;
    }
    if (PrintIsLiteral(Character)) {
      PrintCopyLiteralRun(&Sink, &Reader);
      continue;
    }
    PRINT_ELEMENT Element;
    PrintResetElement(&Element, Flags);
    if (Character == '%') {
      Character = PrintParseDirective(&Reader, &Element, &Remaining);
    }
    if (PrintChooseText(Character, &Element, &Remaining, Work, &Reader)) {
      PrintPrepareNumber(&Element, &Remaining, Work);
    }
    PrintEmitElement(&Sink, &Element);
    if (Character == 0) {
      break;  // the format ended inside the directive
    }
    Reader.Cursor += Reader.Step;
  }
  va_end(Remaining.List);

  if (!CountOnly) {
    uint8_t *Terminator = Sink.Base + (Sink.Index << Sink.Wide);
    Terminator[0] = 0;
    Terminator[Sink.Wide] = 0;
  }
  return Sink.Index;
}

uint32_t FormatText(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  const uint32_t Length = FormatTextList(Buffer, BufferSize, Flags, Format, Arguments);
  va_end(Arguments);
  return Length;
}
