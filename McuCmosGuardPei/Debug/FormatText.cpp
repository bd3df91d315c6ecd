// The text formatter. One pass over the format, element by element: a literal run, a line end,
// or a "%" directive. Everything lives in the caller's frame, and nothing calls back into the
// formatter: GUIDs, times and status values are rendered into the work buffer directly.
//
// Every character leaves through one run writer (PrintPutRun): a run of a text, of a digit
// string read backwards, or of one fill character, bounds-checked once per run. Literal runs of
// an 8-bit format into an 8-bit buffer are found and copied in the same pass.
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
// Fill characters, a run of one repeated character each (read with a step of 0).
constexpr uint8_t PRINT_BLANK[] = " ";
constexpr uint8_t PRINT_COMMA[] = ",";
constexpr const uint8_t *PRINT_ZERO = PRINT_DIGIT_TABLE;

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

constexpr uint32_t PRINT_CALLER_FLAGS = PRINT_WIDE_OUTPUT | PRINT_WIDE_FORMAT | PRINT_COUNT_ONLY;

// Directive characters and what they mean, looked up by position: a short search costs the
// image less than a jump table and its relocations.
constexpr char PRINT_MODIFIERS[] = "-+ ,.";  // "l" and "L" take the last flag
constexpr uint16_t PRINT_MODIFIER_FLAGS[] = {PRINT_LEFT_ALIGN,    PRINT_PLUS_SIGN,
                                             PRINT_BLANK_SIGN,    PRINT_GROUP_THOUSANDS,
                                             PRINT_HAS_PRECISION, PRINT_64BIT};
// The number conversions, the flags each sets and the flags each clears.
constexpr char PRINT_NUMBER_CONVERSIONS[] = "pXxud";
constexpr uint16_t PRINT_NUMBER_SETS[] = {PRINT_ZERO_FILL | PRINT_HEX, PRINT_ZERO_FILL | PRINT_HEX,
                                          PRINT_HEX, PRINT_UNSIGNED, 0};
constexpr uint16_t PRINT_NUMBER_CLEARS[] = {PRINT_PLUS_SIGN | PRINT_BLANK_SIGN | PRINT_64BIT, 0, 0,
                                            PRINT_PLUS_SIGN, 0};

// The position of Character in Set, or -1 (the terminator is never found).
int32_t PrintFindChar(const char *Set, uint16_t Character) {
  for (int32_t Index = 0; Set[Index] != 0; Index++) {
    if (static_cast<uint8_t>(Set[Index]) == Character) {
      return Index;
    }
  }
  return -1;
}

// Whether a format character belongs to a literal run: anything but the terminator, "%", line
// feed and carriage return. One comparison for every character above "%", two for a blank.
inline BOOLEAN PrintIsLiteral(uint16_t Character) {
  return Character > '%' || Character == ' ' ||
         (Character != '%' && (Character > '\r' || ((0x2401u >> Character) & 1) == 0));
}

// Where emitted characters go, counted in characters. Count-only mode has no base and no
// limit, so the same code counts what it would write.
struct PRINT_SINK {
  uint8_t *Base;   // null when only counting
  uint32_t Index;  // characters kept so far
  uint32_t Limit;  // characters that fit before the terminator cell
  uint32_t Wide;   // 1 for 16-bit output
};

// One character of an 8-bit or 16-bit little-endian text, read byte by byte so that a text
// needs no particular alignment.
inline uint16_t PrintReadChar(const uint8_t *Text, uint32_t Wide) {
  return Wide == 0 ? Text[0] : static_cast<uint16_t>(Text[0] | (Text[1] << 8));
}

// Emits Count characters of Text (16-bit when TextWide), Step bytes apart: 1 or 2 along a
// text, -1 backwards along a digit string, 0 to repeat one fill character. A Count of 0 or
// less emits nothing. The run is clipped to the room left once, so a fill is counted without
// being walked; characters beyond the room are dropped.
[[gnu::noinline]] void PrintPutRun(PRINT_SINK *Sink, const uint8_t *Text, int32_t Count,
                                   int32_t Step, uint32_t TextWide) {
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
  if ((TextWide | Sink->Wide) == 0) {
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

// Most fills of a trace line are empty: test before the call.
inline void PrintPutFill(PRINT_SINK *Sink, const uint8_t *Character, uint32_t Count) {
  if (static_cast<int32_t>(Count) > 0) {
    PrintPutRun(Sink, Character, static_cast<int32_t>(Count), 0, 0);
  }
}

// The state of one element once its directive is parsed and its text chosen.
struct PRINT_ELEMENT {
  uint32_t Flags;
  uint32_t Width;
  uint32_t Precision;
  uint32_t Count;       // characters of a digit string, prefix and commas included
  const uint8_t *Text;  // a digit string points at its most significant digit
  uint32_t DigitPhase;
  uint8_t Prefix;  // '+', ' ', '-' or 0
};

// Width, prefix, padding and the characters of one element, each part one run.
[[gnu::noinline]] void PrintEmitElement(PRINT_SINK *Sink, const PRINT_ELEMENT *Element) {
  const uint32_t Flags = Element->Flags;
  const uint32_t TextWide = (Flags & PRINT_WIDE_ARGUMENT) != 0 ? 1 : 0;
  const BOOLEAN IsNumber = (Flags & PRINT_DIGITS_REVERSED) != 0;
  const uint8_t *Text = Element->Text;
  uint32_t Count = Element->Count;
  // An 8-bit text with no width, precision or grouping into an 8-bit buffer is the text as it
  // stands: copied as it is measured, in one pass.
  if ((Flags & (PRINT_DIGITS_REVERSED | PRINT_HAS_WIDTH | PRINT_HAS_PRECISION |
                PRINT_GROUP_THOUSANDS | PRINT_WIDE_ARGUMENT)) == 0 &&
      Sink->Wide == 0 && Sink->Base != nullptr) {
    uint8_t *const Out = Sink->Base + Sink->Index;
    const uint32_t Room = Sink->Limit - Sink->Index;
    uint32_t Run = 0;
    for (uint8_t Character; Run < Room && (Character = Text[Run]) != 0; Run++) {
      Out[Run] = Character;
    }
    Sink->Index += Run;
    return;
  }
  if (!IsNumber) {
    // The characters before the terminator, at most the precision when "." gave one.
    const uint32_t Most = (Flags & PRINT_HAS_PRECISION) != 0 ? Element->Precision : 0xFFFFFFFF;
    Count = 0;
    if (TextWide == 0) {
      while (Count < Most && Text[Count] != 0) {
        Count++;
      }
    } else {
      for (const uint8_t *Scan = Text; Count < Most && PrintReadChar(Scan, 1) != 0; Scan += 2) {
        Count++;
      }
    }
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
  // the run past the text's terminator: the scan above, or the digit count, stops before it.
  const BOOLEAN Group = (Flags & PRINT_GROUP_THOUSANDS) != 0;
  const int32_t Step = IsNumber ? -1 : static_cast<int32_t>(1 + TextWide);
  uint32_t DigitPhase = Element->DigitPhase;
  while (Index < Count) {
    uint32_t Run = Count - Index;
    if (Group && Run > 3 - DigitPhase) {
      Run = 3 - DigitPhase;
    }
    PrintPutRun(Sink, Text, static_cast<int32_t>(Run), Step, TextWide);
    Text += static_cast<int32_t>(Run) * Step;
    Index += Run;
    if (Group && (DigitPhase += Run) == 3) {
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

// Writes Value in Radix with at least Digits digits (zero-filled) at Out; returns the end.
// Out of line: the GUID, time and status texts share it.
[[gnu::noinline]] char *PrintPutNumber(char *Out, uint32_t Value, uint32_t Digits, uint32_t Radix) {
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

// Templates of the GUID and time texts: codes 1 to 16 stand for byte code - 1 of the EFI_GUID
// as two hexadecimal digits, codes 0x18 + n for the EFI_TIME field at offset n in decimal (two
// digits at least, four for the 16-bit year), any other character for itself. So the GUID is
// what "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" renders of Data1, Data2, Data3 and the
// Data4 bytes (Data1 to Data3 are little-endian, so their bytes go high byte first), and the
// time what "%02d/%02d/%04d  %02d:%02d" renders of Month, Day, Year, Hour and Minute.
constexpr char PRINT_GUID_TEMPLATE[] =
    "\x04\x03\x02\x01-\x06\x05-\x08\x07-\x09\x0A-\x0B\x0C\x0D\x0E\x0F\x10";
constexpr char PRINT_TIME_TEMPLATE[] = "\x1A/\x1B/\x18  \x1C:\x1D";
constexpr uint8_t PRINT_TIME_CODE = 0x18;

// Renders Template with the bytes of a GUID or time into Out, terminated.
void PrintTemplateText(char *Out, const char *Template, const uint8_t *Bytes) {
  for (; *Template != 0; Template++) {
    const uint8_t Code = static_cast<uint8_t>(*Template);
    if (Code >= ' ') {
      *Out++ = static_cast<char>(Code);
    } else if (Code < PRINT_TIME_CODE) {
      Out = PrintPutNumber(Out, Bytes[Code - 1], 2, 16);
    } else {
      const uint32_t Offset = Code - PRINT_TIME_CODE;
      uint32_t Value = Bytes[Offset];
      uint32_t Digits = 2;
      if (Offset == 0) {  // the year
        Value |= Bytes[1] << 8;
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
  uint32_t Name = Code;
  if (Status != Code) {
    Name = Code - 1 + PRINT_WARNING_COUNT;
    if (Code - 1 >= PRINT_ERROR_COUNT) {
      Name = 0xFFFFFFFF;
    }
  } else if (Code >= PRINT_WARNING_COUNT) {
    Name = 0xFFFFFFFF;
  }
  if (Name == 0xFFFFFFFF) {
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

}  // namespace

uint8_t *PrintFillRun(uint8_t *Position, uint8_t *End, int32_t Count, uint16_t Character,
                      uint32_t CharBytes) {
  for (; Count > 0 && Position < End; Count--) {
    *Position++ = static_cast<uint8_t>(Character);
    if (CharBytes == 2) {
      *Position++ = static_cast<uint8_t>(Character >> 8);
    }
  }
  return Position;
}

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

// The bound is checked once per four characters; a character is read only after a nonzero
// one, so the scan never passes the terminator.
uint32_t PrintStrLength8(const CHAR8 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  uint32_t Length = 0;
  while (Length <= PRINT_MAX_LENGTH && Text[Length] != 0) {
    if (Text[Length + 1] == 0) {
      Length += 1;
      break;
    }
    if (Text[Length + 2] == 0) {
      Length += 2;
      break;
    }
    if (Text[Length + 3] == 0) {
      Length += 3;
      break;
    }
    Length += 4;
  }
  return Length > PRINT_MAX_LENGTH ? PRINT_MAX_LENGTH + 1 : Length;
}

uint32_t PrintStrLength16(const CHAR16 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  uint32_t Length = 0;
  while (Length <= PRINT_MAX_LENGTH && Text[Length] != 0) {
    Length++;
  }
  return Length;
}

uint32_t FormatTextList(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format,
                        va_list Arguments) {
  const BOOLEAN CountOnly = (Flags & PRINT_COUNT_ONLY) != 0;
  if (Format == nullptr || BufferSize > PRINT_MAX_LENGTH ||
      (!CountOnly && (BufferSize == 0 || Buffer == nullptr))) {
    return 0;
  }
  const uint32_t FormatWide = (Flags & PRINT_WIDE_FORMAT) != 0 ? 1 : 0;
  const uint32_t FormatLength = FormatWide != 0
                                    ? PrintStrLength16(static_cast<const CHAR16 *>(Format))
                                    : PrintStrLength8(static_cast<const CHAR8 *>(Format));
  // In count-only mode the position never moves, so a present buffer of one cell stops the
  // main loop before the first element, and no other size ever stops it.
  if (FormatLength > PRINT_MAX_LENGTH || (CountOnly && BufferSize == 1)) {
    return 0;
  }

  PRINT_SINK Sink;
  Sink.Wide = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 1 : 0;
  Sink.Index = 0;
  Sink.Base = nullptr;
  Sink.Limit = 0xFFFFFFFF;
  if (!CountOnly) {
    Sink.Base = static_cast<uint8_t *>(Buffer);
    Sink.Limit = BufferSize - 1;
  }
  // The common case, 8-bit format into an 8-bit buffer, copies literal runs as it finds them.
  const BOOLEAN Narrow = (FormatWide | Sink.Wide) == 0 && !CountOnly;
  const uint32_t FormatStep = 1 + FormatWide;
  const uint8_t *const FormatEnd = static_cast<const uint8_t *>(Format) + FormatLength;

  char Work[PRINT_WORK_BUFFER_SIZE];

  const uint8_t *Cursor = static_cast<const uint8_t *>(Format);
  for (;;) {
    uint16_t Character = PrintReadChar(Cursor, FormatWide);
    if (Character == 0 || Sink.Index >= Sink.Limit) {
      break;
    }
    // A literal run is a row of one-character elements with default state: emitting it as
    // one run gives the same text.
    if (PrintIsLiteral(Character)) {
      if (Narrow) {
        // When the rest of the format fits in the room left, no run can overflow: the
        // terminator ends it first, so the room is checked once per run, not per character.
        uint8_t *Out = Sink.Base + Sink.Index;
        const uint32_t Room = Sink.Limit - Sink.Index;
        const uint8_t *const Start = Cursor;
        uint8_t Next = static_cast<uint8_t>(Character);
        if (static_cast<uint32_t>(FormatEnd - Cursor) < Room) {
          for (;;) {
            *Out++ = Next;
            Next = *++Cursor;
            if (Next > '%' || Next == ' ') [[likely]] {
              continue;
            }
            if (!PrintIsLiteral(Next)) {
              break;
            }
          }
        } else {
          const uint8_t *const Stop = Cursor + Room;
          do {
            *Out++ = Next;
            Next = *++Cursor;
          } while (Cursor != Stop && PrintIsLiteral(Next));
        }
        Sink.Index += static_cast<uint32_t>(Cursor - Start);
        continue;
      }
      const uint8_t *const Start = Cursor;
      int32_t Run = 0;
      do {
        Cursor += FormatStep;
        Run++;
      } while (PrintIsLiteral(PrintReadChar(Cursor, FormatWide)));
      PrintPutRun(&Sink, Start, Run, static_cast<int32_t>(FormatStep), FormatWide);
      continue;
    }

    PRINT_ELEMENT Element;
    Element.Flags = Flags & PRINT_CALLER_FLAGS;
    Element.Width = 0;
    Element.Precision = 1;
    Element.Prefix = 0;
    Element.DigitPhase = 0;
    Element.Count = 0;

    if (Character == '%') {
      for (;;) {
        Cursor += FormatStep;
        Character = PrintReadChar(Cursor, FormatWide);
        uint32_t Number;
        if (Character >= '0' && Character <= '9') {
          // A run of digits is one number: the precision after ".", else the width. A later
          // run replaces an earlier one.
          if (Character == '0' && (Element.Flags & PRINT_HAS_PRECISION) == 0) {
            Element.Flags |= PRINT_ZERO_FILL;
          }
          Number = 0;
          for (;;) {
            Number = Number * 10 + (Character - '0');
            const uint16_t Next = PrintReadChar(Cursor + FormatStep, FormatWide);
            if (Next < '0' || Next > '9') {
              break;
            }
            Cursor += FormatStep;
            Character = Next;
          }
        } else if (Character == '*') {
          Number = va_arg(Arguments, uint32_t);
        } else {
          // Every modifier but "l" and "L" lies below "0", so a conversion letter is known at
          // once.
          int32_t Modifier = 5;
          if (Character < '0') {
            Modifier = PrintFindChar(PRINT_MODIFIERS, Character);
          } else if ((Character | 0x20) != 'l') {
            Modifier = -1;
          }
          if (Modifier < 0) {
            break;
          }
          Element.Flags |= PRINT_MODIFIER_FLAGS[Modifier];
          continue;
        }
        if ((Element.Flags & PRINT_HAS_PRECISION) != 0) {
          Element.Precision = Number;
        } else {
          Element.Width = Number;
          Element.Flags |= PRINT_HAS_WIDTH;
        }
      }
    }

    // Character is now the conversion, or the line-end character that started the element.
    const char *Text8 = Work;
    int32_t Number = -1;
    if (Character == 'a' || Character == 's' || Character == 'S') {
      const void *Argument = va_arg(Arguments, const void *);
      if ((Element.Flags & PRINT_HAS_PRECISION) == 0) {
        Element.Precision = 0;
      }
      Text8 = PRINT_NULL_STRING;
      if (Argument != nullptr) {
        Text8 = static_cast<const char *>(Argument);
        if (Character != 'a') {
          Element.Flags |= PRINT_WIDE_ARGUMENT;
        }
      }
    } else if ((Number = PrintFindChar(PRINT_NUMBER_CONVERSIONS, Character)) >= 0) {
      Element.Flags = (Element.Flags & ~static_cast<uint32_t>(PRINT_NUMBER_CLEARS[Number])) |
                      PRINT_NUMBER_SETS[Number];
    } else if (Character == 0) {  // the format ends inside the directive: its width, around nothing
      Element.Precision = 0;
      Text8 = PRINT_LINE_END + 2;
    } else if (Character == '\n' || Character == '\r') {
      // A line feed or carriage return, paired with the other one if it follows.
      const uint16_t Next = PrintReadChar(Cursor + FormatStep, FormatWide);
      Text8 = Character == '\n' ? PRINT_LINE_END : PRINT_BARE_CR;
      if (Next == (Character ^ ('\n' ^ '\r'))) {
        Text8 = PRINT_LINE_END;
        Cursor += FormatStep;
      }
    } else if (Character == 'g' || Character == 't') {
      const uint8_t *Argument = va_arg(Arguments, const uint8_t *);
      Text8 = Character == 'g' ? PRINT_NULL_GUID : PRINT_NULL_TIME;
      if (Argument != nullptr) {
        PrintTemplateText(Work, Character == 'g' ? PRINT_GUID_TEMPLATE : PRINT_TIME_TEMPLATE,
                          Argument);
        Text8 = Work;
      }
    } else if (Character == 'r') {
      Text8 = PrintStatusText(Work, va_arg(Arguments, EFI_STATUS));
    } else {
      // "c", "%" and every unrecognised conversion: one 16-bit character.
      if (Character == 'c') {
        Character = static_cast<uint16_t>(va_arg(Arguments, uint32_t));
      }
      // The work buffer holds it: a one-character element needs no other text.
      Work[0] = static_cast<char>(Character);
      Work[1] = static_cast<char>(Character >> 8);
      Work[2] = 0;
      Work[3] = 0;
      Element.Flags |= PRINT_WIDE_ARGUMENT;
      Character = 1;  // anything but the terminator: the format goes on
    }
    Element.Text = reinterpret_cast<const uint8_t *>(Text8);

    if (Number >= 0) {
      uint32_t ElementFlags = Element.Flags;
      uint64_t Value;
      if ((ElementFlags & PRINT_64BIT) != 0) {
        Value = va_arg(Arguments, uint64_t);
      } else {
        Value = static_cast<uint64_t>(static_cast<int64_t>(va_arg(Arguments, int32_t)));
      }
      if ((ElementFlags & PRINT_PLUS_SIGN) != 0) {
        Element.Prefix = '+';
      } else if ((ElementFlags & PRINT_BLANK_SIGN) != 0) {
        Element.Prefix = ' ';
      }
      uint32_t Radix = 10;
      if ((ElementFlags & PRINT_HEX) != 0) {
        Radix = 16;
        ElementFlags &= ~PRINT_GROUP_THOUSANDS;
        if ((ElementFlags & PRINT_64BIT) == 0) {
          Value = static_cast<uint32_t>(Value);
        }
      } else {
        if ((ElementFlags & PRINT_GROUP_THOUSANDS) != 0) {
          ElementFlags &= ~PRINT_ZERO_FILL;
          Element.Precision = 1;
        }
        if ((ElementFlags & PRINT_UNSIGNED) == 0) {
          if (static_cast<int64_t>(Value) < 0) {
            Element.Prefix = '-';
            Value = 0 - Value;
          }
        } else if ((ElementFlags & PRINT_64BIT) == 0) {
          Value = static_cast<uint32_t>(Value);
        }
      }
      const char *Last = PrintValueDigits(Work, Radix, Value);
      uint32_t Digits = static_cast<uint32_t>(Last - Work);
      if (Value == 0 && Element.Precision == 0) {
        Digits = 0;
      }
      Element.Count = Digits;
      if ((ElementFlags & PRINT_GROUP_THOUSANDS) != 0 && Digits > 0) {
        Element.DigitPhase = (3 - Digits % 3) % 3;
        Element.Count += (Digits - 1) / 3;
      }
      if (Element.Prefix != 0) {
        Element.Count++;
        Element.Precision++;
      }
      if ((ElementFlags & (PRINT_ZERO_FILL | PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN |
                           PRINT_HAS_PRECISION)) == (PRINT_ZERO_FILL | PRINT_HAS_WIDTH)) {
        Element.Precision = Element.Width;
      }
      Element.Flags = ElementFlags | PRINT_DIGITS_REVERSED;
      Element.Text = reinterpret_cast<const uint8_t *>(Last);
    }

    PrintEmitElement(&Sink, &Element);
    if (Character == 0) {
      break;
    }
    Cursor += FormatStep;
  }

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
