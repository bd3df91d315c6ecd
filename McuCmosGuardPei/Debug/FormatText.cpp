// The text formatter. One pass over the format, element by element: a literal character, a
// line end, or a "%" directive. Everything lives in the caller's frame; the only nested call is
// FormatText rendering a GUID, time or status into the work buffer.
//
// The image has no 64-bit division helper, so decimal digits of values above 32 bits are made
// by dividing 16 bits at a time by the constant 10 (a multiply), hexadecimal ones by shifts.
#include "McuCmosGuardPei/Debug/FormatText.h"

namespace {

constexpr char PRINT_DIGIT_TABLE[] = "0123456789ABCDEF";
constexpr char PRINT_NULL_STRING[] = "<null string>";
constexpr char PRINT_NULL_GUID[] = "<null guid>";
constexpr char PRINT_NULL_TIME[] = "<null time>";
constexpr char PRINT_LINE_END[] = "\r\n";
constexpr char PRINT_BARE_CR[] = "\r";
constexpr char PRINT_GUID_FORMAT[] = "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x";
constexpr char PRINT_TIME_FORMAT[] = "%02d/%02d/%04d  %02d:%02d";
constexpr char PRINT_STATUS_FORMAT[] = "%08X";

// EFI_STATUS names, indexed by warning value (bit 31 clear) and by error code (bit 31 set,
// code 1 in row 0). Rows are zero-filled, so each is terminated.
constexpr uint32_t PRINT_WARNING_COUNT = 6;
constexpr char PRINT_WARNING_NAMES[PRINT_WARNING_COUNT][25] = {
    "Success",
    "Warning Unknown Glyph",
    "Warning Delete Failure",
    "Warning Write Failure",
    "Warning Buffer Too Small",
    "Warning Stale Data",
};
constexpr uint32_t PRINT_ERROR_COUNT = 33;
constexpr char PRINT_ERROR_NAMES[PRINT_ERROR_COUNT][21] = {
    "Load Error",           "Invalid Parameter",  "Unsupported",
    "Bad Buffer Size",      "Buffer Too Small",   "Not Ready",
    "Device Error",         "Write Protected",    "Out of Resources",
    "Volume Corrupt",       "Volume Full",        "No Media",
    "Media changed",        "Not Found",          "Access Denied",
    "No Response",          "No mapping",         "Time out",
    "Not started",          "Already started",    "Aborted",
    "ICMP Error",           "TFTP Error",         "Protocol Error",
    "Incompatible Version", "Security Violation", "CRC Error",
    "End of Media",         "Reserved (29)",      "Reserved (30)",
    "End of File",          "Invalid Language",   "Compromised Data",
};

constexpr uint32_t PRINT_CALLER_FLAGS = PRINT_WIDE_OUTPUT | PRINT_WIDE_FORMAT | PRINT_COUNT_ONLY;

// The flag a modifier character sets, or 0 when the character is the conversion.
inline uint32_t PrintModifierFlag(uint16_t Character) {
  switch (Character) {
    case '-':
      return PRINT_LEFT_ALIGN;
    case '+':
      return PRINT_PLUS_SIGN;
    case ' ':
      return PRINT_BLANK_SIGN;
    case ',':
      return PRINT_GROUP_THOUSANDS;
    case 'l':
    case 'L':
      return PRINT_64BIT;
    case '.':
      return PRINT_HAS_PRECISION;
    default:
      return 0;
  }
}

// Where emitted characters go, counted in characters. Count-only mode has no base and no
// limit, so the same code counts what it would write.
struct PRINT_SINK {
  uint8_t *Base;   // null when only counting
  uint32_t Index;  // characters kept so far
  uint32_t Limit;  // characters that fit before the terminator cell
  uint32_t CharBytes;
};

// One character of an 8-bit or 16-bit little-endian text, read byte by byte so that a text
// needs no particular alignment.
inline uint16_t PrintReadChar(const uint8_t *Text, uint32_t CharBytes) {
  return CharBytes == 1 ? Text[0] : static_cast<uint16_t>(Text[0] | (Text[1] << 8));
}

// Out of line: the hot paths copy runs directly, and this keeps the image small.
[[gnu::noinline]] void PrintEmit(PRINT_SINK &Sink, uint16_t Character) {
  if (Sink.Index < Sink.Limit) {
    if (Sink.Base != nullptr) {
      uint8_t *Position = Sink.Base + Sink.Index * Sink.CharBytes;
      Position[0] = static_cast<uint8_t>(Character);
      if (Sink.CharBytes == 2) {
        Position[1] = static_cast<uint8_t>(Character >> 8);
      }
    }
    Sink.Index++;
  }
}

// A fill is clipped to the room left, so counting one costs nothing per character. Out of
// line: it has several callers and most of their fills are empty.
[[gnu::noinline]] void PrintEmitRun(PRINT_SINK &Sink, uint32_t Count, uint16_t Character) {
  const uint32_t Room = Sink.Limit - Sink.Index;
  const uint32_t Run = Count < Room ? Count : Room;
  if (Sink.Base != nullptr) {
    uint8_t *Position = Sink.Base + Sink.Index * Sink.CharBytes;
    PrintFillRun(Position, Position + Run * Sink.CharBytes, static_cast<int32_t>(Run), Character,
                 Sink.CharBytes);
  }
  Sink.Index += Run;
}

inline void PrintEmitFill(PRINT_SINK &Sink, int32_t Count, uint16_t Character) {
  if (Count > 0) {
    PrintEmitRun(Sink, static_cast<uint32_t>(Count), Character);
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
  uint16_t Prefix;  // '+', ' ', '-' or 0
};

// Width, prefix, padding and the characters of one element. Out of line to keep the main
// loop's registers for the format.
[[gnu::noinline]] void PrintEmitElement(PRINT_SINK &Sink, const PRINT_ELEMENT *Element) {
  const uint32_t Flags = Element->Flags;
  const uint32_t TextBytes = (Flags & PRINT_WIDE_ARGUMENT) != 0 ? 2 : 1;
  const BOOLEAN IsNumber = (Flags & PRINT_DIGITS_REVERSED) != 0;
  uint32_t Count = Element->Count;
  if (!IsNumber) {
    Count = 0;
    const uint8_t *Scan = Element->Text;
    while (((Flags & PRINT_HAS_PRECISION) == 0 || Count < Element->Precision) &&
           PrintReadChar(Scan, TextBytes) != 0) {
      Count++;
      Scan += TextBytes;
    }
  }
  const uint32_t Padded = Element->Precision > Count ? Element->Precision : Count;
  const BOOLEAN HasWidth = (Flags & PRINT_HAS_WIDTH) != 0;
  const BOOLEAN LeftAlign = (Flags & PRINT_LEFT_ALIGN) != 0;

  if (HasWidth && !LeftAlign) {
    PrintEmitFill(Sink, static_cast<int32_t>(Element->Width - Padded), ' ');
  }
  if (IsNumber) {
    if (Element->Prefix != 0) {
      PrintEmit(Sink, Element->Prefix);
    }
    PrintEmitFill(Sink, static_cast<int32_t>(Padded - Count), '0');
  } else {
    PrintEmitFill(Sink, static_cast<int32_t>(Padded - Count), ' ');
  }

  const uint8_t *Text = Element->Text;
  uint32_t Index = Element->Prefix != 0 ? 1 : 0;
  // Without grouping, every one of the Count characters is a text character (the scan above,
  // or the digit count, guarantees no terminator among them): 8-bit into 8-bit is a copy.
  if ((Flags & PRINT_GROUP_THOUSANDS) == 0 && TextBytes == 1 && Sink.CharBytes == 1 &&
      Sink.Base != nullptr) {
    const uint32_t Room = Sink.Limit - Sink.Index;
    uint32_t Run = Count > Index ? Count - Index : 0;
    Run = Run < Room ? Run : Room;
    uint8_t *Out = Sink.Base + Sink.Index;
    Sink.Index += Run;
    if (IsNumber) {
      while (Run-- != 0) {
        *Out++ = *Text--;
      }
    } else {
      while (Run-- != 0) {
        *Out++ = *Text++;
      }
    }
    Index = Count;
  }
  uint32_t DigitPhase = Element->DigitPhase;
  while (Index < Count) {
    uint16_t Character;
    if (IsNumber) {
      Character = *Text--;  // the terminator at the work buffer's start ends the digits
    } else {
      Character = PrintReadChar(Text, TextBytes);
      Text += TextBytes;
    }
    if (Character == 0) {
      break;
    }
    PrintEmit(Sink, Character);
    Index++;
    if ((Flags & PRINT_GROUP_THOUSANDS) != 0 && ++DigitPhase == 3) {
      DigitPhase = 0;
      Index++;
      if (Index < Count) {
        PrintEmit(Sink, ',');
      }
    }
  }

  if (HasWidth && LeftAlign) {
    PrintEmitFill(Sink, static_cast<int32_t>(Element->Width - Padded), ' ');
  }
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
      *++Digit = PRINT_DIGIT_TABLE[Value & 0xF];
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
    *++Digit = PRINT_DIGIT_TABLE[Lower % 10];
  }
  do {
    *++Digit = PRINT_DIGIT_TABLE[Low % 10];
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
  const uint32_t FormatBytes = (Flags & PRINT_WIDE_FORMAT) != 0 ? 2 : 1;
  const uint32_t FormatLength = FormatBytes == 2
                                    ? PrintStrLength16(static_cast<const CHAR16 *>(Format))
                                    : PrintStrLength8(static_cast<const CHAR8 *>(Format));
  // In count-only mode the position never moves, so a present buffer of one cell stops the
  // main loop before the first element, and no other size ever stops it.
  if (FormatLength > PRINT_MAX_LENGTH || (CountOnly && BufferSize == 1)) {
    return 0;
  }

  PRINT_SINK Sink;
  Sink.CharBytes = (Flags & PRINT_WIDE_OUTPUT) != 0 ? 2 : 1;
  Sink.Index = 0;
  Sink.Base = nullptr;
  Sink.Limit = 0xFFFFFFFF;
  if (!CountOnly) {
    Sink.Base = static_cast<uint8_t *>(Buffer);
    Sink.Limit = BufferSize - 1;
  }
  // The common case, 8-bit format into an 8-bit buffer, copies literal runs directly.
  const BOOLEAN Narrow = FormatBytes == 1 && Sink.CharBytes == 1 && !CountOnly;

  char Work[PRINT_WORK_BUFFER_SIZE];
  uint8_t OneCharacter[4];  // a one-character 16-bit text and its terminator
  OneCharacter[2] = 0;
  OneCharacter[3] = 0;

  const uint8_t *Cursor = static_cast<const uint8_t *>(Format);
  for (;;) {
    uint16_t Character = PrintReadChar(Cursor, FormatBytes);
    if (Character == 0 || Sink.Index >= Sink.Limit) {
      break;
    }
    // A plain literal is a one-character element with default state: emitting it directly
    // gives the same text, at a fraction of the work.
    if (Character != '%' && Character != '\n' && Character != '\r') {
      if (Narrow) {
        uint8_t *const Out = Sink.Base + Sink.Index;
        const uint32_t Room = Sink.Limit - Sink.Index;
        uint32_t Run = 0;
        uint8_t Next = static_cast<uint8_t>(Character);
        do {
          Out[Run] = Next;
          Next = Cursor[++Run];
          // Letters, digits, most punctuation and the blank stay in the run; the few other
          // characters up to "%" (the specials among them) go back through the main loop.
        } while (Run < Room && (Next > '%' || Next == ' '));
        Cursor += Run;
        Sink.Index += Run;
        continue;
      }
      PrintEmit(Sink, Character);
      Cursor += FormatBytes;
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
        Cursor += FormatBytes;
        Character = PrintReadChar(Cursor, FormatBytes);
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
            const uint16_t Next = PrintReadChar(Cursor + FormatBytes, FormatBytes);
            if (Next < '0' || Next > '9') {
              break;
            }
            Cursor += FormatBytes;
            Character = Next;
          }
        } else if (Character == '*') {
          Number = va_arg(Arguments, uint32_t);
        } else {
          const uint32_t Modifier = PrintModifierFlag(Character);
          if (Modifier == 0) {
            break;
          }
          Element.Flags |= Modifier;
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
    const char *Text8 = nullptr;
    BOOLEAN IsNumber = FALSE;
    switch (Character) {
      case 0:  // the format ends inside the directive: its width, around nothing
        Element.Precision = 0;
        Text8 = PRINT_LINE_END + 2;
        break;
      case '\n':
      case '\r': {
        // A line feed or carriage return, paired with the other one if it follows.
        const uint16_t Next = PrintReadChar(Cursor + FormatBytes, FormatBytes);
        Text8 = Character == '\n' ? PRINT_LINE_END : PRINT_BARE_CR;
        if (Next == (Character ^ ('\n' ^ '\r'))) {
          Text8 = PRINT_LINE_END;
          Cursor += FormatBytes;
        }
        break;
      }
      case 'a':
      case 's':
      case 'S': {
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
        break;
      }
      case 'g': {
        const EFI_GUID *Guid = va_arg(Arguments, const EFI_GUID *);
        Text8 = PRINT_NULL_GUID;
        if (Guid != nullptr) {
          FormatText(Work, PRINT_WORK_BUFFER_SIZE, 0, PRINT_GUID_FORMAT, Guid->Data1,
                     static_cast<uint32_t>(Guid->Data2), static_cast<uint32_t>(Guid->Data3),
                     static_cast<uint32_t>(Guid->Data4[0]), static_cast<uint32_t>(Guid->Data4[1]),
                     static_cast<uint32_t>(Guid->Data4[2]), static_cast<uint32_t>(Guid->Data4[3]),
                     static_cast<uint32_t>(Guid->Data4[4]), static_cast<uint32_t>(Guid->Data4[5]),
                     static_cast<uint32_t>(Guid->Data4[6]), static_cast<uint32_t>(Guid->Data4[7]));
          Text8 = Work;
        }
        break;
      }
      case 't': {
        const EFI_TIME *Time = va_arg(Arguments, const EFI_TIME *);
        Text8 = PRINT_NULL_TIME;
        if (Time != nullptr) {
          FormatText(Work, PRINT_WORK_BUFFER_SIZE, 0, PRINT_TIME_FORMAT,
                     static_cast<uint32_t>(Time->Month), static_cast<uint32_t>(Time->Day),
                     static_cast<uint32_t>(Time->Year), static_cast<uint32_t>(Time->Hour),
                     static_cast<uint32_t>(Time->Minute));
          Text8 = Work;
        }
        break;
      }
      case 'r': {
        const EFI_STATUS Status = va_arg(Arguments, EFI_STATUS);
        const uint32_t Code = Status & ~EFI_ERROR_BIT;
        if (Status == Code && Code < PRINT_WARNING_COUNT) {
          Text8 = PRINT_WARNING_NAMES[Code];
        } else if (Status != Code && Code - 1 < PRINT_ERROR_COUNT) {
          Text8 = PRINT_ERROR_NAMES[Code - 1];
        } else {
          FormatText(Work, PRINT_WORK_BUFFER_SIZE, 0, PRINT_STATUS_FORMAT, Status);
          Text8 = Work;
        }
        break;
      }
      case 'p':
        Element.Flags &= ~(PRINT_PLUS_SIGN | PRINT_BLANK_SIGN | PRINT_64BIT);
        [[fallthrough]];
      case 'X':
        Element.Flags |= PRINT_ZERO_FILL;
        [[fallthrough]];
      case 'x':
        Element.Flags |= PRINT_HEX;
        IsNumber = TRUE;
        break;
      case 'u':
        Element.Flags &= ~PRINT_PLUS_SIGN;
        Element.Flags |= PRINT_UNSIGNED;
        [[fallthrough]];
      case 'd':
        IsNumber = TRUE;
        break;
      case 'c':
        Character = static_cast<uint16_t>(va_arg(Arguments, uint32_t));
        [[fallthrough]];
      default:  // "%" and every unrecognised conversion emit themselves
        OneCharacter[0] = static_cast<uint8_t>(Character);
        OneCharacter[1] = static_cast<uint8_t>(Character >> 8);
        Text8 = reinterpret_cast<const char *>(OneCharacter);
        Element.Flags |= PRINT_WIDE_ARGUMENT;
        Character = 1;  // anything but the terminator: the format goes on
        break;
    }
    Element.Text = reinterpret_cast<const uint8_t *>(Text8);

    if (IsNumber) {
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

    PrintEmitElement(Sink, &Element);
    if (Character == 0) {
      break;
    }
    Cursor += FormatBytes;
  }

  if (!CountOnly) {
    uint8_t *Terminator = Sink.Base + Sink.Index * Sink.CharBytes;
    Terminator[0] = 0;
    if (Sink.CharBytes == 2) {
      Terminator[1] = 0;
    }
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
