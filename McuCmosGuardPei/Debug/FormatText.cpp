// The text formatter, written for flash bytes: the board drops every message it formats, so
// its speed buys nothing there. One pass over the format, element by element (a literal
// character, a line end or a directive), each element in four named steps:
//
//   1. PrintParseDirective   the modifiers after "%": flags, width, precision;
//   2. PrintChooseText       the element's text, by its conversion character;
//   3. PrintPrepareNumber    for a number: its digits, sign and zero fill;
//   4. PrintEmitElement      width, sign, padding, the characters and their commas.
//
// Every character leaves through one writer, PrintWrite, which either repeats a fill character
// or copies the current source text (an argument text, a placeholder, the work buffer, or a
// digit string read backwards), bounds-checked once per call.
//
// Everything lives in the caller's frame, and nothing calls back into the formatter: GUIDs,
// times and status values are rendered into the work buffer directly. The image has no 64-bit
// division helper, so digits are made by a long division in 32-bit steps (PrintValueDigits).
#include "McuCmosGuardPei/Debug/FormatText.h"

namespace {

constexpr uint8_t PRINT_DIGIT_TABLE[] = "0123456789ABCDEF";
constexpr char PRINT_NULL_STRING[] = "<null string>";
constexpr char PRINT_NULL_GUID[] = "<null guid>";
constexpr char PRINT_NULL_TIME[] = "<null time>";
constexpr char PRINT_LINE_END[] = "\r\n";
constexpr char PRINT_BARE_CR[] = "\r";
constexpr char PRINT_EMPTY[] = "";

// No limit: a count that no text or buffer reaches.
constexpr uint32_t PRINT_UNLIMITED = 0xFFFFFFFF;

// Digits between the commas of a grouped number.
constexpr uint32_t PRINT_GROUP_DIGITS = 3;

// The conversion of an element that is a literal character of the format: a value no 16-bit
// format character has, so it matches no conversion and the character stands for itself.
constexpr uint32_t PRINT_LITERAL = 0x10000;

// EFI_STATUS names, one terminated text after the other: the warnings by value (bit 31 clear,
// values 0 to 5), then the errors by code (bit 31 set, codes 1 to 33). Packed rather than in
// fixed-width rows, and with pieces that recur in them stored once: a byte below
// PRINT_STATUS_WORD_END stands for word (byte - 1) of PRINT_STATUS_WORDS. The pieces are the
// set a search over the names' substrings found to take the fewest bytes, words and names
// together (446 instead of the 565 of the plain names, held below); the static_assert below
// expands every name, so any other set works as well. A name is found by counting terminators.
constexpr uint32_t PRINT_WARNING_COUNT = 6;
constexpr uint32_t PRINT_ERROR_COUNT = 33;
constexpr char PRINT_STATUS_WORDS[] =
    "Warning \0 Error\0Reserved (\0Media\0rted\0Buffer \0Too Small\0Invalid \0End of\0e Failure\0"
    "Not \0Volume \0rit\0eady\0ta\0Prot\0No \0ed\0es\0om\0e ";
constexpr char PRINT_STATUS_NAMES[] =
    "Succ\23s\0\1Unknown Glyph\0\1Delet\12\0\1W\15\12\0\1\6\7\0\1S\17l\25Da\17\0Load\2\0"
    "\10Parameter\0Unsuppo\5\0Bad \6Size\0\6\7\0\13R\16\0Device\2\0W\15\25\20ect\22\0"
    "Out of R\23ourc\23\0\14Corrupt\0\14Full\0\21\4\0\4 chang\22\0\13Found\0Acc\23s Deni\22\0"
    "\21R\23ponse\0\21mapping\0Tim\25out\0\13s\17\5\0Alr\16 s\17\5\0Abo\5\0ICMP\2\0TFTP\2\0"
    "\20ocol\2\0Inc\24patibl\25Version\0Secu\15y Violation\0CRC\2\0\11 \4\0\00329)\0\00330)\0"
    "\11 File\0\10Language\0C\24pr\24is\22 Da\17";
constexpr uint8_t PRINT_STATUS_WORD_END = ' ';  // codes 1 to 31: no name holds a control byte
constexpr uint32_t PRINT_NO_NAME = 0xFFFFFFFF;

// The plain names, for the compile-time check only: no code reads them, so the image holds
// only the packed form.
constexpr const char *PRINT_STATUS_PLAIN[] = {"Success",
                                              "Warning Unknown Glyph",
                                              "Warning Delete Failure",
                                              "Warning Write Failure",
                                              "Warning Buffer Too Small",
                                              "Warning Stale Data",
                                              "Load Error",
                                              "Invalid Parameter",
                                              "Unsupported",
                                              "Bad Buffer Size",
                                              "Buffer Too Small",
                                              "Not Ready",
                                              "Device Error",
                                              "Write Protected",
                                              "Out of Resources",
                                              "Volume Corrupt",
                                              "Volume Full",
                                              "No Media",
                                              "Media changed",
                                              "Not Found",
                                              "Access Denied",
                                              "No Response",
                                              "No mapping",
                                              "Time out",
                                              "Not started",
                                              "Already started",
                                              "Aborted",
                                              "ICMP Error",
                                              "TFTP Error",
                                              "Protocol Error",
                                              "Incompatible Version",
                                              "Security Violation",
                                              "CRC Error",
                                              "End of Media",
                                              "Reserved (29)",
                                              "Reserved (30)",
                                              "End of File",
                                              "Invalid Language",
                                              "Compromised Data"};

// The text after Index terminators of Texts: text Index of a packed list.
constexpr const char *PrintNthText(const char *Texts, uint32_t Index) {
  while (Index != 0) {
    if (*Texts++ == 0) {
      Index--;
    }
  }
  return Texts;
}

constexpr uint32_t PrintCountTexts(const char *Texts, uint32_t Size) {
  uint32_t Count = 0;
  for (uint32_t Index = 0; Index < Size; Index++) {
    Count += Texts[Index] == 0 ? 1 : 0;
  }
  return Count;
}

// Whether packed name Index expands to its plain text, terminator included.
constexpr bool PrintStatusNameMatches(uint32_t Index) {
  const char *Plain = PRINT_STATUS_PLAIN[Index];
  for (const char *Packed = PrintNthText(PRINT_STATUS_NAMES, Index);; Packed++) {
    const uint8_t Code = static_cast<uint8_t>(*Packed);
    if (Code != 0 && Code < PRINT_STATUS_WORD_END) {
      for (const char *Word = PrintNthText(PRINT_STATUS_WORDS, Code - 1U); *Word != 0; Word++) {
        if (*Plain++ != *Word) {
          return false;
        }
      }
    } else if (*Plain++ != *Packed) {
      return false;
    } else if (Code == 0) {
      return true;
    }
  }
}

constexpr bool PrintStatusNamesMatch() {
  for (uint32_t Index = 0; Index < PRINT_WARNING_COUNT + PRINT_ERROR_COUNT; Index++) {
    if (!PrintStatusNameMatches(Index)) {
      return false;
    }
  }
  return true;
}
static_assert(PrintCountTexts(PRINT_STATUS_NAMES, sizeof(PRINT_STATUS_NAMES)) ==
                  PRINT_WARNING_COUNT + PRINT_ERROR_COUNT,
              "one name per warning value and per error code");
static_assert(PrintCountTexts(PRINT_STATUS_WORDS, sizeof(PRINT_STATUS_WORDS)) <
                  PRINT_STATUS_WORD_END,
              "every word has a code");
static_assert(sizeof(PRINT_STATUS_WORDS) + sizeof(PRINT_STATUS_NAMES) == 446,
              "the packed names' size, as noted above");
static_assert(sizeof(PRINT_STATUS_PLAIN) / sizeof(PRINT_STATUS_PLAIN[0]) ==
                      PRINT_WARNING_COUNT + PRINT_ERROR_COUNT &&
                  PrintStatusNamesMatch(),
              "the packed names give the status names");

// Directive characters and what they mean, looked up by position in a short string: one byte
// of data per character.
constexpr char PRINT_MODIFIERS[] = "-+ ,.lL";
constexpr uint16_t PRINT_MODIFIER_FLAGS[] = {
    PRINT_LEFT_ALIGN,    PRINT_PLUS_SIGN, PRINT_BLANK_SIGN, PRINT_GROUP_THOUSANDS,
    PRINT_HAS_PRECISION, PRINT_64BIT,     PRINT_64BIT};
static_assert(sizeof(PRINT_MODIFIER_FLAGS) / sizeof(PRINT_MODIFIER_FLAGS[0]) ==
              sizeof(PRINT_MODIFIERS) - 1);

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
int32_t PrintFindChar(const char *Set, uint32_t Character) {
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
  while (Count < Most && PrintReadChar(Text + (Count << Wide), Wide) != 0) {
    Count++;
  }
  return Count;
}

// A text as it is read: the position of its next character, the bytes from one character to
// the next (1 or 2 along a text, -1 back along a digit string) and its character width.
struct PRINT_TEXT {
  const uint8_t *Cursor;
  int32_t Step;
  uint32_t Wide;  // 1 for 16-bit characters
};

inline uint16_t PrintTextChar(const PRINT_TEXT *Text) {
  return PrintReadChar(Text->Cursor, Text->Wide);
}

inline uint16_t PrintTextNextChar(const PRINT_TEXT *Text) {
  return PrintReadChar(Text->Cursor + Text->Step, Text->Wide);
}

// Where emitted characters go, counted in characters, and the text they are copied from.
// Count-only mode has no base and no limit, so the same code counts what it would write.
struct PRINT_WRITER {
  uint8_t *Base;      // null when only counting
  uint32_t Index;     // characters kept (or counted) so far
  uint32_t Limit;     // characters that fit before the terminator cell
  uint32_t Wide;      // 1 for 16-bit output
  PRINT_TEXT Source;  // the current element's text
};

// Everything one call works with, in the caller's frame.
struct PRINT_CALL {
  PRINT_WRITER Writer;
  PRINT_TEXT Format;  // the cursor stands on the character being handled
  va_list Arguments;
  char Work[PRINT_WORK_BUFFER_SIZE];
};

// The state of one element: its own flags (PRINT_LEFT_ALIGN to PRINT_UNSIGNED), apart from the
// caller's. Width and precision are unsigned 32-bit, as the directive gives them.
struct PRINT_ELEMENT {
  uint32_t Flags;
  uint32_t Width;
  uint32_t Precision;
  uint32_t Count;       // a number's characters: digits, sign and commas
  uint32_t DigitPhase;  // digits missing from the first group of a grouped number
  uint16_t Prefix;      // a number's sign: '+', ' ', '-', or 0 for none
};

// The writer: Count characters, each a copy of Fill or, for Fill 0, the next character of the
// source text. A Count of 0 or less writes nothing. The count is clipped to the room left
// once, so a fill is counted without being walked; characters beyond the room are dropped.
void PrintWrite(PRINT_WRITER *Writer, int32_t Count, uint16_t Fill) {
  if (Count <= 0) {
    return;
  }
  const uint32_t Room = Writer->Limit - Writer->Index;
  uint32_t Run = static_cast<uint32_t>(Count) < Room ? static_cast<uint32_t>(Count) : Room;
  const uint32_t Index = Writer->Index;
  Writer->Index = Index + Run;
  if (Writer->Base == nullptr) {
    return;
  }
  uint8_t *Out = Writer->Base + (Index << Writer->Wide);
  for (; Run != 0; Run--) {
    uint16_t Character = Fill;
    if (Character == 0) {
      Character = PrintTextChar(&Writer->Source);
      Writer->Source.Cursor += Writer->Source.Step;
    }
    *Out++ = static_cast<uint8_t>(Character);
    if (Writer->Wide != 0) {
      *Out++ = static_cast<uint8_t>(Character >> 8);
    }
  }
}

// The element's text from here on: Text, 16-bit when Wide.
void PrintSetSource(PRINT_CALL *Call, const void *Text, uint32_t Wide) {
  Call->Writer.Source.Cursor = static_cast<const uint8_t *>(Text);
  Call->Writer.Source.Step = static_cast<int32_t>(1 + Wide);
  Call->Writer.Source.Wide = Wide;
}

// Step 1: the modifiers after "%", in any order and repeated. A run of digits is one number, a
// "*" takes one from the arguments: the precision once "." has been seen, else the width; a
// later number replaces an earlier one. Each digit stores the run's number so far, so the run
// needs no look-ahead. Returns the conversion character, where the cursor then stands (the
// terminator when the format ends inside the directive).
uint32_t PrintParseDirective(PRINT_CALL *Call, PRINT_ELEMENT *Element) {
  PRINT_TEXT *Format = &Call->Format;
  bool InDigits = false;  // the previous character was a digit of the current number
  uint32_t Number = 0;
  for (;;) {
    Format->Cursor += Format->Step;
    const uint16_t Character = PrintTextChar(Format);
    const uint32_t Digit = static_cast<uint32_t>(Character) - '0';
    if (Digit <= 9) {
      if (!InDigits) {
        Number = 0;
        if (Digit == 0 && (Element->Flags & PRINT_HAS_PRECISION) == 0) {
          Element->Flags |= PRINT_ZERO_FILL;
        }
      }
      Number = Number * 10 + Digit;
      InDigits = true;
    } else if (Character == '*') {
      Number = va_arg(Call->Arguments, uint32_t);
      InDigits = false;
    } else {
      const int32_t Modifier = PrintFindChar(PRINT_MODIFIERS, Character);
      if (Modifier < 0) {
        return Character;
      }
      Element->Flags |= PRINT_MODIFIER_FLAGS[Modifier];
      InDigits = false;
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
// The GUID, time and status texts share it. The digits come from PrintValueDigits, whose
// terminator in front of them stops the copy.
char *PrintPutNumber(char *Out, uint32_t Value, uint32_t Digits, uint32_t Radix) {
  char Reversed[1 + 10];  // a terminator and the ten digits of the largest 32-bit number
  const char *Digit = PrintValueDigits(Reversed, Radix, Value);
  for (uint32_t Natural = static_cast<uint32_t>(Digit - Reversed); Natural < Digits; Digits--) {
    *Out++ = '0';
  }
  while (*Digit != 0) {
    *Out++ = *Digit--;
  }
  return Out;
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

// The status name, expanded into Work, or the value as "%08X" renders it there.
void PrintStatusText(char *Work, EFI_STATUS Status) {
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
    return;
  }
  for (const char *Packed = PrintNthText(PRINT_STATUS_NAMES, Name); *Packed != 0; Packed++) {
    const uint8_t Byte = static_cast<uint8_t>(*Packed);
    if (Byte < PRINT_STATUS_WORD_END) {
      for (const char *Word = PrintNthText(PRINT_STATUS_WORDS, Byte - 1U); *Word != 0; Word++) {
        *Work++ = *Word;
      }
    } else {
      *Work++ = static_cast<char>(Byte);
    }
  }
  *Work = 0;
}

// Step 2: the text of an element by its conversion character (the line-end character that
// started it, or PRINT_LITERAL for any other literal character). Sets the source text; a
// number conversion only sets its flags and returns true, and PrintPrepareNumber makes its
// text. Consumes the argument of every conversion but the numbers', and the second character
// of a line-end pair.
bool PrintChooseText(PRINT_CALL *Call, PRINT_ELEMENT *Element, uint32_t Conversion) {
  const void *Text = Call->Work;
  uint32_t Wide = 0;
  if (Conversion == 'a' || Conversion == 's' || Conversion == 'S') {
    const void *Argument = va_arg(Call->Arguments, const void *);
    if ((Element->Flags & PRINT_HAS_PRECISION) == 0) {
      Element->Precision = 0;
    }
    Text = PRINT_NULL_STRING;
    if (Argument != nullptr) {
      Text = Argument;
      Wide = Conversion != 'a' ? 1 : 0;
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
    if (PrintTextNextChar(&Call->Format) == Partner) {
      Text = PRINT_LINE_END;
      Call->Format.Cursor += Call->Format.Step;
    }
  } else if (Conversion == 'g' || Conversion == 't') {
    const uint8_t *Argument = va_arg(Call->Arguments, const uint8_t *);
    Text = Conversion == 'g' ? PRINT_NULL_GUID : PRINT_NULL_TIME;
    if (Argument != nullptr) {
      PrintTemplateText(Call->Work, Conversion == 'g' ? PRINT_GUID_TEMPLATE : PRINT_TIME_TEMPLATE,
                        Argument);
      Text = Call->Work;
    }
  } else if (Conversion == 'r') {
    PrintStatusText(Call->Work, va_arg(Call->Arguments, EFI_STATUS));
  } else {
    // "c", a literal character, "%" and every unrecognised conversion: one 16-bit character
    // in the work buffer, the one under the cursor unless "c" takes it from the arguments.
    uint32_t Character = PrintTextChar(&Call->Format);
    if (Conversion == 'c') {
      Character = va_arg(Call->Arguments, uint32_t);
    }
    Call->Work[0] = static_cast<char>(Character);
    Call->Work[1] = static_cast<char>(Character >> 8);
    Call->Work[2] = 0;
    Call->Work[3] = 0;
    Wide = 1;
  }
  PrintSetSource(Call, Text, Wide);
  return false;
}

// Step 3: a number's value from the arguments, its sign, its digit string in the work buffer
// (the source text, read backwards from the most significant digit), its count with sign and
// commas, and the zero fill.
void PrintPrepareNumber(PRINT_CALL *Call, PRINT_ELEMENT *Element) {
  uint32_t Flags = Element->Flags;
  uint64_t Value;
  if ((Flags & PRINT_64BIT) != 0) {
    Value = va_arg(Call->Arguments, uint64_t);
  } else {
    Value = static_cast<uint64_t>(static_cast<int64_t>(va_arg(Call->Arguments, int32_t)));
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

  const char *Last = PrintValueDigits(Call->Work, Radix, Value);
  uint32_t Digits = static_cast<uint32_t>(Last - Call->Work);
  if (Value == 0 && Element->Precision == 0) {
    Digits = 0;
  }
  Element->Count = Digits;
  if ((Flags & PRINT_GROUP_THOUSANDS) != 0 && Digits > 0) {
    // (Digits - 1) in groups: the whole groups after the first are the commas, and the rest
    // tells how short the first group is.
    Element->Count += (Digits - 1) / PRINT_GROUP_DIGITS;
    Element->DigitPhase = PRINT_GROUP_DIGITS - 1 - (Digits - 1) % PRINT_GROUP_DIGITS;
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
  Call->Writer.Source.Cursor = reinterpret_cast<const uint8_t *>(Last);
  Call->Writer.Source.Step = -1;
  Call->Writer.Source.Wide = 0;
}

// Step 4: width, sign, padding and the characters of one element. The fills are plain signed
// 32-bit arithmetic: width and precision are unsigned 32-bit, and a difference of 2^31 or
// more reads as negative, so it fills nothing (a negative "*" width among them).
void PrintEmitElement(PRINT_WRITER *Writer, const PRINT_ELEMENT *Element) {
  const uint32_t Flags = Element->Flags;
  const bool IsNumber = (Flags & PRINT_DIGITS_REVERSED) != 0;
  uint32_t Count = Element->Count;
  if (!IsNumber) {
    // The characters before the terminator, at most the precision when "." gave one.
    Count =
        PrintTextLength(Writer->Source.Cursor, Writer->Source.Wide,
                        (Flags & PRINT_HAS_PRECISION) != 0 ? Element->Precision : PRINT_UNLIMITED);
  }
  const uint32_t Padded = Element->Precision > Count ? Element->Precision : Count;
  const int32_t Fill = static_cast<int32_t>(Element->Width - Padded);
  const uint32_t Align = Flags & (PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN);

  if (Align == PRINT_HAS_WIDTH) {
    PrintWrite(Writer, Fill, ' ');
  }
  // A number's sign (no sign, no character) and zeros; a text's blanks.
  const uint32_t Signed = Element->Prefix != 0 ? 1 : 0;
  PrintWrite(Writer, static_cast<int32_t>(Signed), Element->Prefix);
  PrintWrite(Writer, static_cast<int32_t>(Padded - Count), IsNumber ? '0' : ' ');

  // The characters, and with grouping a comma after every third, which takes a place of the
  // count (the count of a number includes its commas) and is written only when a place
  // follows it. The count never takes the copy past the text's terminator: the length above,
  // or the digit count, stops before it.
  uint32_t DigitPhase = Element->DigitPhase;
  for (uint32_t Index = Signed; Index < Count;) {
    PrintWrite(Writer, 1, 0);
    Index++;
    if ((Flags & PRINT_GROUP_THOUSANDS) != 0 && ++DigitPhase == PRINT_GROUP_DIGITS) {
      DigitPhase = 0;
      if (++Index < Count) {
        PrintWrite(Writer, 1, ',');
      }
    }
  }

  if (Align == (PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN)) {
    PrintWrite(Writer, Fill, ' ');
  }
}

}  // namespace

// One long division by Radix per digit, in 32-bit steps: the high word, then the low word's
// two halves, each with the running remainder (below the radix) in front, so every partial
// dividend fits in 32 bits and no 64-bit division helper is needed.
char *PrintValueDigits(char *Buffer, uint32_t Radix, uint64_t Value) {
  if (Radix != 16) {
    Radix = 10;
  }
  uint32_t High = static_cast<uint32_t>(Value >> 32);
  uint32_t Low = static_cast<uint32_t>(Value);
  char *Digit = Buffer;
  *Digit = 0;
  do {
    uint32_t Remainder = High % Radix;
    High /= Radix;
    const uint32_t Upper = (Remainder << 16) | (Low >> 16);
    Remainder = Upper % Radix;
    const uint32_t Lower = (Remainder << 16) | (Low & 0xFFFF);
    Low = ((Upper / Radix) << 16) | (Lower / Radix);
    *++Digit = static_cast<char>(PRINT_DIGIT_TABLE[Lower % Radix]);
  } while ((High | Low) != 0);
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
  PRINT_CALL Call;
  Call.Format.Cursor = static_cast<const uint8_t *>(Format);
  Call.Format.Wide = (Flags & PRINT_WIDE_FORMAT) != 0 ? 1 : 0;
  Call.Format.Step = static_cast<int32_t>(1 + Call.Format.Wide);
  // In count-only mode the position never moves, so a present buffer of one cell stops the
  // main loop before the first element, and no other size ever stops it.
  if (PrintTextLength(Call.Format.Cursor, Call.Format.Wide, PRINT_MAX_LENGTH + 1) >
          PRINT_MAX_LENGTH ||
      (CountOnly && BufferSize == 1)) {
    return 0;
  }

  PRINT_WRITER *const Writer = &Call.Writer;
  Writer->Wide = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 1 : 0;
  Writer->Index = 0;
  Writer->Base = nullptr;
  Writer->Limit = PRINT_UNLIMITED;
  if (!CountOnly) {
    Writer->Base = static_cast<uint8_t *>(Buffer);
    Writer->Limit = BufferSize - 1;
  }

  va_copy(Call.Arguments, Arguments);
  for (;;) {
    const uint16_t Character = PrintTextChar(&Call.Format);
    if (Character == 0 || Writer->Index >= Writer->Limit) {
      break;
    }
    // Each element starts from these defaults.
    PRINT_ELEMENT Element;
    Element.Flags = 0;
    Element.Width = 0;
    Element.Precision = 1;
    Element.Count = 0;
    Element.DigitPhase = 0;
    Element.Prefix = 0;
    uint32_t Conversion = PRINT_LITERAL;
    if (Character == '%') {
      Conversion = PrintParseDirective(&Call, &Element);
    } else if (Character == '\n' || Character == '\r') {
      Conversion = Character;
    }
    if (PrintChooseText(&Call, &Element, Conversion)) {
      PrintPrepareNumber(&Call, &Element);
    }
    PrintEmitElement(Writer, &Element);
    if (Conversion == 0) {
      break;  // the format ended inside the directive
    }
    Call.Format.Cursor += Call.Format.Step;
  }
  va_end(Call.Arguments);

  if (!CountOnly) {
    uint8_t *Terminator = Writer->Base + (Writer->Index << Writer->Wide);
    Terminator[0] = 0;
    Terminator[Writer->Wide] = 0;
  }
  return Writer->Index;
}

uint32_t FormatText(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  const uint32_t Length = FormatTextList(Buffer, BufferSize, Flags, Format, Arguments);
  va_end(Arguments);
  return Length;
}
