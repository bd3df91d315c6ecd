// The module's text formatter. Its directive language is its own, not C's printf: "a" is 8-bit
// text, "s"/"S" 16-bit text, "g"/"t"/"r" a GUID, an EFI_TIME and a status, "," groups
// thousands, every hexadecimal conversion writes upper-case digits, and a line feed in the
// format becomes a carriage return and line feed. Format, argument texts and output are each
// 8-bit or 16-bit little-endian characters, chosen independently.
//
// Arguments: "*", "a", "s", "S", "c", "g", "t", "r", "p", and "d", "u", "x", "X" without "l"/"L"
// take the next 32-bit argument (the text and structure conversions take a pointer);
// "d", "u", "x", "X" with "l" or "L" take the next 64-bit argument.
//
// The formatter writes nothing outside the caller's buffer, reads nothing outside the format,
// the argument texts and its own 38-character work buffer, keeps no state outside its frame
// and never calls itself: "g", "t" and "r" are rendered into the work buffer directly, with
// the same text as their sub-formats would give.
#pragma once

#include <stdarg.h>
#include <stdint.h>

#include "Pi/Types.h"

// Caller flags: the Flags argument of FormatTextList. Any other caller bit has no effect.
constexpr uint32_t PRINT_WIDE_OUTPUT = 0x0040;  // output characters are 16-bit
constexpr uint32_t PRINT_WIDE_FORMAT = 0x0100;  // format characters are 16-bit
constexpr uint32_t PRINT_COUNT_ONLY = 0x2000;   // write nothing; return the length of the text

// Element flags: set while one directive is parsed, in the same word as the caller flags.
constexpr uint32_t PRINT_LEFT_ALIGN = 0x0001;       // "-"
constexpr uint32_t PRINT_PLUS_SIGN = 0x0002;        // "+"
constexpr uint32_t PRINT_BLANK_SIGN = 0x0004;       // " "
constexpr uint32_t PRINT_GROUP_THOUSANDS = 0x0008;  // ","
constexpr uint32_t PRINT_64BIT = 0x0010;            // "l" or "L"
constexpr uint32_t PRINT_ZERO_FILL = 0x0020;        // width starting with "0"; "X" and "p"
constexpr uint32_t PRINT_HEX = 0x0080;              // "x", "X", "p"
constexpr uint32_t PRINT_HAS_WIDTH = 0x0200;        // digits or "*" before any "."
constexpr uint32_t PRINT_WIDE_ARGUMENT = 0x0400;    // the text to emit is 16-bit
constexpr uint32_t PRINT_HAS_PRECISION = 0x0800;    // "."
constexpr uint32_t PRINT_DIGITS_REVERSED = 0x1000;  // the text is a digit string read backwards
constexpr uint32_t PRINT_UNSIGNED = 0x4000;         // "u"

// Bound on BufferSize, on the length of a format and on every length scan.
constexpr uint32_t PRINT_MAX_LENGTH = 1000000;

// Characters in the work buffer: a terminator and up to 20 digits, or a rendered GUID, time or
// status text with its terminator.
constexpr uint32_t PRINT_WORK_BUFFER_SIZE = 38;

// Renders Format with Arguments into Buffer, BufferSize characters (terminator included).
// Returns the number of characters written before the terminator; with PRINT_COUNT_ONLY the
// length of the whole text (0 for a present buffer of BufferSize 1), writing nothing.
// Refused, with result 0 and nothing written (not even a terminator): a null Format, a format
// of more than PRINT_MAX_LENGTH characters, BufferSize above PRINT_MAX_LENGTH, and, without
// PRINT_COUNT_ONLY, BufferSize 0 or a null Buffer. With PRINT_COUNT_ONLY, BufferSize 0 means
// no buffer. A full buffer truncates silently; the terminator is still written.
uint32_t FormatTextList(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format,
                        va_list Arguments);

// FormatTextList with its arguments given directly.
uint32_t FormatText(void *Buffer, uint32_t BufferSize, uint32_t Flags, const void *Format, ...);

// Writes a terminator at Buffer[0], then the digits of Value in Radix (16, or else 10), least
// significant first, at Buffer[1], Buffer[2], ...; at least one digit ("0" for zero). Returns
// the address of the most significant digit, so the digit count is that minus Buffer.
// Buffer must hold 21 characters.
char *PrintValueDigits(char *Buffer, uint32_t Radix, uint64_t Value);

// Characters before the terminator; 0 for a null Text. The scan stops after PRINT_MAX_LENGTH
// characters, giving PRINT_MAX_LENGTH + 1 for any longer text.
uint32_t PrintStrLength8(const CHAR8 *Text);
uint32_t PrintStrLength16(const CHAR16 *Text);
