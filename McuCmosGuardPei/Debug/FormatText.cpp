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

// Where emitted characters go. In count-only mode Position never moves and only Counted grows.
struct PRINT_SINK {
  uint8_t *Position;
  uint8_t *End;  // the terminator cell: nothing is written at or beyond it
  uint32_t Counted;
  uint32_t CharBytes;
  BOOLEAN CountOnly;
};

// One character of an 8-bit or 16-bit little-endian text, read byte by byte so that a text
// needs no particular alignment.
inline uint16_t PrintReadChar(const uint8_t *Text, uint32_t CharBytes) {
  return CharBytes == 1 ? Text[0] : static_cast<uint16_t>(Text[0] | (Text[1] << 8));
}

inline void PrintEmit(PRINT_SINK *Sink, uint16_t Character) {
  if (Sink->CountOnly) {
    Sink->Counted++;
  } else if (Sink->Position < Sink->End) {
    Sink->Position[0] = static_cast<uint8_t>(Character);
    if (Sink->CharBytes == 2) {
      Sink->Position[1] = static_cast<uint8_t>(Character >> 8);
    }
    Sink->Position += Sink->CharBytes;
  }
}

// Counting a fill is one addition, so a count-only call costs nothing per width.
void PrintEmitFill(PRINT_SINK *Sink, int32_t Count, uint16_t Character) {
  if (Count <= 0) {
    return;
  }
  if (Sink->CountOnly) {
    Sink->Counted += static_cast<uint32_t>(Count);
  } else {
    Sink->Position = PrintFillRun(Sink->Position, Sink->End, Count, Character, Sink->CharBytes);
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

void PrintEmitElement(PRINT_SINK *Sink, PRINT_ELEMENT *Element) {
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
  uint32_t DigitPhase = Element->DigitPhase;
  for (uint32_t Index = Element->Prefix != 0 ? 1 : 0; Index < Count;) {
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
  // Long division by 10 over four 16-bit limbs, most significant first: the running remainder
  // is below 10, so each partial dividend fits in 32 bits.
  while ((Value >> 32) != 0) {
    uint64_t Quotient = 0;
    uint32_t Remainder = 0;
    for (int32_t Shift = 48; Shift >= 0; Shift -= 16) {
      const uint32_t Part = (Remainder << 16) | static_cast<uint32_t>((Value >> Shift) & 0xFFFF);
      Quotient |= static_cast<uint64_t>(Part / 10) << Shift;
      Remainder = Part % 10;
    }
    *++Digit = PRINT_DIGIT_TABLE[Remainder];
    Value = Quotient;
  }
  uint32_t Low = static_cast<uint32_t>(Value);
  do {
    *++Digit = PRINT_DIGIT_TABLE[Low % 10];
    Low /= 10;
  } while (Low != 0);
  return Digit;
}

uint32_t PrintStrLength8(const CHAR8 *Text) {
  if (Text == nullptr) {
    return 0;
  }
  uint32_t Length = 0;
  while (Length <= PRINT_MAX_LENGTH && Text[Length] != 0) {
    Length++;
  }
  return Length;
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
  Sink.CountOnly = CountOnly;
  Sink.Counted = 0;
  Sink.Position = nullptr;
  Sink.End = nullptr;
  if (!CountOnly) {
    Sink.Position = static_cast<uint8_t *>(Buffer);
    Sink.End = Sink.Position + (BufferSize - 1) * Sink.CharBytes;
  }

  char Work[PRINT_WORK_BUFFER_SIZE];
  uint8_t OneCharacter[4];  // a one-character 16-bit text and its terminator
  OneCharacter[2] = 0;
  OneCharacter[3] = 0;

  const uint8_t *Cursor = static_cast<const uint8_t *>(Format);
  uint16_t Character = PrintReadChar(Cursor, FormatBytes);
  while (Character != 0) {
    if (!CountOnly && Sink.Position >= Sink.End) {
      break;
    }
    // A plain literal is a one-character element with default state: emitting it directly
    // gives the same text, at a fraction of the work.
    if (Character != '%' && Character != '\n' && Character != '\r') {
      PrintEmit(&Sink, Character);
      Cursor += FormatBytes;
      Character = PrintReadChar(Cursor, FormatBytes);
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
      Cursor += FormatBytes;
      Character = PrintReadChar(Cursor, FormatBytes);
      for (BOOLEAN Modifier = TRUE; Modifier;) {
        if (Character >= '0' && Character <= '9') {
          if (Character == '0' && (Element.Flags & PRINT_HAS_PRECISION) == 0) {
            Element.Flags |= PRINT_ZERO_FILL;
          }
          uint32_t Number = 0;
          do {
            Number = Number * 10 + (Character - '0');
            Cursor += FormatBytes;
            Character = PrintReadChar(Cursor, FormatBytes);
          } while (Character >= '0' && Character <= '9');
          if ((Element.Flags & PRINT_HAS_PRECISION) != 0) {
            Element.Precision = Number;
          } else {
            Element.Width = Number;
            Element.Flags |= PRINT_HAS_WIDTH;
          }
          continue;
        }
        switch (Character) {
          case '-':
            Element.Flags |= PRINT_LEFT_ALIGN;
            break;
          case '+':
            Element.Flags |= PRINT_PLUS_SIGN;
            break;
          case ' ':
            Element.Flags |= PRINT_BLANK_SIGN;
            break;
          case ',':
            Element.Flags |= PRINT_GROUP_THOUSANDS;
            break;
          case 'l':
          case 'L':
            Element.Flags |= PRINT_64BIT;
            break;
          case '.':
            Element.Flags |= PRINT_HAS_PRECISION;
            break;
          case '*': {
            const uint32_t Number = va_arg(Arguments, uint32_t);
            if ((Element.Flags & PRINT_HAS_PRECISION) != 0) {
              Element.Precision = Number;
            } else {
              Element.Width = Number;
              Element.Flags |= PRINT_HAS_WIDTH;
            }
            break;
          }
          default:
            Modifier = FALSE;
            continue;
        }
        Cursor += FormatBytes;
        Character = PrintReadChar(Cursor, FormatBytes);
      }
    }

    // Character is now the conversion, or the line-end character that started the element.
    Element.Text = OneCharacter;
    const char *Text8 = nullptr;
    BOOLEAN IsNumber = FALSE;
    switch (Character) {
      case 0:  // the format ends inside the directive: its width, around nothing
        Element.Precision = 0;
        Text8 = PRINT_LINE_END + 2;
        break;
      case '\n':
        Text8 = PRINT_LINE_END;
        if (PrintReadChar(Cursor + FormatBytes, FormatBytes) == '\r') {
          Cursor += FormatBytes;
        }
        break;
      case '\r':
        Text8 = PRINT_BARE_CR;
        if (PrintReadChar(Cursor + FormatBytes, FormatBytes) == '\n') {
          Text8 = PRINT_LINE_END;
          Cursor += FormatBytes;
        }
        break;
      case 'a': {
        const CHAR8 *Argument = va_arg(Arguments, const CHAR8 *);
        if ((Element.Flags & PRINT_HAS_PRECISION) == 0) {
          Element.Precision = 0;
        }
        Text8 = Argument != nullptr ? Argument : PRINT_NULL_STRING;
        break;
      }
      case 's':
      case 'S': {
        const CHAR16 *Argument = va_arg(Arguments, const CHAR16 *);
        if ((Element.Flags & PRINT_HAS_PRECISION) == 0) {
          Element.Precision = 0;
        }
        if (Argument != nullptr) {
          Element.Text = reinterpret_cast<const uint8_t *>(Argument);
          Element.Flags |= PRINT_WIDE_ARGUMENT;
        } else {
          Text8 = PRINT_NULL_STRING;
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
        } else if (Status != Code && Code >= 1 && Code <= PRINT_ERROR_COUNT) {
          Text8 = PRINT_ERROR_NAMES[Code - 1];
        } else {
          FormatText(Work, PRINT_WORK_BUFFER_SIZE, 0, PRINT_STATUS_FORMAT, Status);
          Text8 = Work;
        }
        break;
      }
      case 'p':
        Element.Flags &= ~(PRINT_PLUS_SIGN | PRINT_BLANK_SIGN | PRINT_64BIT);
        Element.Flags |= PRINT_ZERO_FILL | PRINT_HEX;
        IsNumber = TRUE;
        break;
      case 'X':
        Element.Flags |= PRINT_ZERO_FILL | PRINT_HEX;
        IsNumber = TRUE;
        break;
      case 'x':
        Element.Flags |= PRINT_HEX;
        IsNumber = TRUE;
        break;
      case 'u':
        Element.Flags &= ~PRINT_PLUS_SIGN;
        Element.Flags |= PRINT_UNSIGNED;
        IsNumber = TRUE;
        break;
      case 'd':
        IsNumber = TRUE;
        break;
      case 'c':
        Character = static_cast<uint16_t>(va_arg(Arguments, uint32_t));
        [[fallthrough]];
      default:  // "%" and every unrecognised conversion emit themselves
        OneCharacter[0] = static_cast<uint8_t>(Character);
        OneCharacter[1] = static_cast<uint8_t>(Character >> 8);
        Element.Flags |= PRINT_WIDE_ARGUMENT;
        Character = 1;  // anything but the terminator: the format goes on
        break;
    }
    if (Text8 != nullptr) {
      Element.Text = reinterpret_cast<const uint8_t *>(Text8);
    }

    if (IsNumber) {
      const uint32_t ElementFlags = Element.Flags;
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
        Element.Flags &= ~PRINT_GROUP_THOUSANDS;
        if ((ElementFlags & PRINT_64BIT) == 0) {
          Value = static_cast<uint32_t>(Value);
        }
      } else {
        if ((ElementFlags & PRINT_GROUP_THOUSANDS) != 0) {
          Element.Flags &= ~PRINT_ZERO_FILL;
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
      Element.DigitPhase = (3 - Digits % 3) % 3;
      Element.Count = Digits;
      if ((Element.Flags & PRINT_GROUP_THOUSANDS) != 0 && Digits > 0) {
        Element.Count += (Digits - 1) / 3;
      }
      if (Element.Prefix != 0) {
        Element.Count++;
        Element.Precision++;
      }
      if ((Element.Flags & (PRINT_ZERO_FILL | PRINT_HAS_WIDTH | PRINT_LEFT_ALIGN |
                            PRINT_HAS_PRECISION)) == (PRINT_ZERO_FILL | PRINT_HAS_WIDTH)) {
        Element.Precision = Element.Width;
      }
      Element.Flags |= PRINT_DIGITS_REVERSED;
      Element.Text = reinterpret_cast<const uint8_t *>(Last);
    }

    PrintEmitElement(&Sink, &Element);
    if (Character == 0) {
      break;
    }
    Cursor += FormatBytes;
    Character = PrintReadChar(Cursor, FormatBytes);
  }

  if (CountOnly) {
    return Sink.Counted;
  }
  Sink.Position[0] = 0;
  if (Sink.CharBytes == 2) {
    Sink.Position[1] = 0;
  }
  return static_cast<uint32_t>(Sink.Position - static_cast<uint8_t *>(Buffer)) / Sink.CharBytes;
}

uint32_t FormatText(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format, ...) {
  va_list Arguments;
  va_start(Arguments, Format);
  const uint32_t Length = FormatTextList(Buffer, BufferSize, Flags, Format, Arguments);
  va_end(Arguments);
  return Length;
}
