// The formatter as the board runs it: the i386 build with the images' code generation
// (Tests/Debug/I386/FormatServer.cpp) answers the same calls as the host build, so a
// difference of code generation (register arguments, link-time optimisation, -Oz, 32-bit
// arithmetic) cannot hide behind host tests that pass. Two sweeps: the whole directive language
// against the host build, which the exactness tests hold, and the numbers against snprintf.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"
#include "Tests/Debug/I386/FormatServerProtocol.h"

namespace debugtest {
namespace {

// One argument of a call: a 32-bit or 64-bit value, or a pointer to bytes (null when empty
// and not Present).
struct Argument {
  enum Kind { kU32, kU64, kPointer } Type = kU32;
  // Stays 0 for a pointer, so that PutRequest can send a null pointer as a plain zero word.
  uint64_t Value = 0;
  std::vector<uint8_t> Bytes;  // what a pointer points to
  bool Present = true;         // false: a null pointer
};

Argument U32(uint32_t Value) {
  return {Argument::kU32, Value, {}, true};
}
Argument U64(uint64_t Value) {
  return {Argument::kU64, Value, {}, true};
}
Argument Null() {
  return {Argument::kPointer, 0, {}, false};
}
// The terminator is part of the bytes, so an empty text is one zero byte and stays distinct from
// Null(), which carries no bytes and has Present false.
Argument Text8(const std::string &Text) {
  Argument Out{Argument::kPointer, 0, {Text.begin(), Text.end()}, true};
  Out.Bytes.push_back(0);
  return Out;
}
// Characters are stored low byte first, the terminator included: u"ab" becomes 61 00 62 00 00 00,
// and 0x0141 becomes 41 01, the order in which an i386 program reads them.
Argument Text16(const std::u16string &Text) {
  Argument Out{Argument::kPointer, 0, {}, true};
  for (const char16_t Character : Text + u'\0') {
    Out.Bytes.push_back(static_cast<uint8_t>(Character));
    Out.Bytes.push_back(static_cast<uint8_t>(Character >> 8));
  }
  return Out;
}
template <typename T>
Argument Record(const T &Value) {
  // The object's memory is copied as it stands, so T must be trivially copyable, hold no pointers
  // and have the same layout in the host and the i386 build; otherwise the server would read the
  // fields at other offsets.
  const auto *Bytes = reinterpret_cast<const uint8_t *>(&Value);
  return {Argument::kPointer, 0, {Bytes, Bytes + sizeof(T)}, true};
}

// The sweeps fill this aggregate by position, so a reordered or inserted field changes the meaning
// of rows such as {"abc", {}, 0, 8, true}: flags 0, size 8, null buffer.
struct Call {
  std::string Format;  // 8-bit; widened to 16-bit characters with PRINT_WIDE_FORMAT
  std::vector<Argument> Arguments;
  uint32_t Flags = 0;
  uint32_t BufferSize = 128;
  bool NullBuffer = false;
};

// Equality covers the whole buffer, so two outcomes with the same text still differ when the bytes
// behind the terminator differ.
struct Outcome {
  uint32_t Result = 0;
  bool GuardsIntact = true;
  std::vector<uint8_t> Bytes;
  bool operator==(const Outcome &) const = default;
};

// As GoogleTest shows an outcome: the result, the fence, and the buffer with its non-printable
// bytes in hexadecimal.
void PrintTo(const Outcome &Out, std::ostream *Stream) {
  *Stream << "result " << Out.Result << (Out.GuardsIntact ? "" : ", fence written") << ", '";
  for (const uint8_t Byte : Out.Bytes) {
    // The space counts as printable and 0x7F does not; a carriage return is shown as \x0D and a
    // terminator as \x00.
    if (Byte >= 0x20 && Byte < 0x7F) {
      *Stream << static_cast<char>(Byte);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      *Stream << "\\x" << kHex[Byte >> 4] << kHex[Byte & 0xF];
    }
  }
  *Stream << "'";
}

// Builds the format exactly as the formatter reads it. RunHost and PutRequest both use this, so
// the two builds get identical format bytes: "x" is 78 00, or 78 00 00 00 with PRINT_WIDE_FORMAT.
std::vector<uint8_t> FormatBytes(const Call &C) {
  std::vector<uint8_t> Bytes;
  for (const char Character : C.Format) {
    Bytes.push_back(static_cast<uint8_t>(Character));
    if ((C.Flags & PRINT_WIDE_FORMAT) != 0) {
      Bytes.push_back(0);
    }
  }
  // The terminator is one whole character: two zero bytes for a 16-bit format, one for an 8-bit
  // format.
  Bytes.insert(Bytes.end(), (C.Flags & PRINT_WIDE_FORMAT) != 0 ? 2 : 1, 0);
  return Bytes;
}

// Enough for a "*" width, a ".*" precision and the value. With three kinds CallHost has 1 + 3 + 9
// + 27 = 40 instantiations, and a limit of 4 would add 81. The host call leaves out arguments
// beyond the limit while PutRequest sends them, so raise it before adding longer calls.
constexpr size_t kMaxArguments = 3;

// The host build, called with the arguments' own types: one instantiation per sequence of
// kinds, up to kMaxArguments.
template <typename... Typed>
uint32_t CallHost(void *Buffer, const Call &C, const void *Format, size_t Next, Typed... Values) {
  // Ends the recursion at compile time; a plain run-time test would make the compiler instantiate
  // ever longer argument packs.
  if constexpr (sizeof...(Typed) < kMaxArguments) {
    // Each step moves one argument from the run-time list into the typed pack. When the list is
    // used up, control falls through to the FormatText call below.
    if (Next < C.Arguments.size()) {
      const Argument &A = C.Arguments[Next];
      switch (A.Type) {
        case Argument::kU32:
          // The cast matters: Value is stored as 64 bits, and a variadic argument must have the
          // width that the directive reads.
          return CallHost(Buffer, C, Format, Next + 1, Values..., static_cast<uint32_t>(A.Value));
        case Argument::kU64:
          return CallHost(Buffer, C, Format, Next + 1, Values..., A.Value);
        case Argument::kPointer:
          // The pointer refers to bytes owned by the Call, which must outlive the formatting.
          return CallHost(Buffer, C, Format, Next + 1, Values...,
                          static_cast<const void *>(A.Present ? A.Bytes.data() : nullptr));
      }
    }
  }
  return FormatText(Buffer, C.BufferSize, C.Flags, Format, Values...);
}

Outcome RunHost(const Call &C) {
  const uint32_t CharBytes = (C.Flags & PRINT_WIDE_OUTPUT) != 0 ? 2 : 1;
  // Outcomes are compared with their Bytes, so this size has to match what the server returns for
  // the same call. A null buffer has no bytes to compare.
  const size_t Bytes = C.NullBuffer ? 0 : FormatServerCells(C.BufferSize) * CharBytes;
  std::vector<uint8_t> Storage(Bytes + 2 * FORMAT_SERVER_GUARD_BYTES, FORMAT_SERVER_GUARD);
  // The storage is fence, buffer, fence. With no buffer bytes the two fences are adjacent and both
  // are still checked.
  uint8_t *Buffer = Storage.data() + FORMAT_SERVER_GUARD_BYTES;
  const std::vector<uint8_t> Format = FormatBytes(C);
  Outcome Out;
  Out.Result = CallHost(C.NullBuffer ? nullptr : Buffer, C, Format.data(), 0);
  for (size_t Index = 0; Index < FORMAT_SERVER_GUARD_BYTES; Index++) {
    Out.GuardsIntact &=
        Storage[Index] == FORMAT_SERVER_GUARD && Buffer[Bytes + Index] == FORMAT_SERVER_GUARD;
  }
  Out.Bytes.assign(Buffer, Buffer + Bytes);
  return Out;
}

// Least significant byte first, whatever the host's own order: 0x0000ABCD is written as CD AB 00
// 00. Word in RunI386 reads the same order back.
void PutWord(std::vector<uint8_t> &Out, uint32_t Word) {
  for (int Shift = 0; Shift < 32; Shift += 8) {
    Out.push_back(static_cast<uint8_t>(Word >> Shift));
  }
}

// A request is flags, buffer size, null-buffer mark, format length in bytes with its terminator,
// the format, the slot count, and then the slots. Nothing separates requests, so a wrong length or
// count would shift the reading of those that follow.
void PutRequest(std::vector<uint8_t> &Out, const Call &C) {
  const std::vector<uint8_t> Format = FormatBytes(C);
  PutWord(Out, C.Flags);
  PutWord(Out, C.BufferSize);
  PutWord(Out, C.NullBuffer ? 1 : 0);
  PutWord(Out, static_cast<uint32_t>(Format.size()));
  Out.insert(Out.end(), Format.begin(), Format.end());
  std::vector<std::pair<uint32_t, const Argument *>> Slots;  // kind, and the data's argument
  // Runs parallel to Slots; a data slot gets an unused 0 here so that one index serves both lists.
  std::vector<uint32_t> Values;
  for (const Argument &A : C.Arguments) {
    // Only a pointer with data is sent as bytes, since a host address means nothing in the other
    // process. A null pointer takes the other branch and becomes one value slot of 0.
    if (A.Type == Argument::kPointer && A.Present) {
      Slots.push_back({FORMAT_SLOT_DATA, &A});
      Values.push_back(0);
    } else {
      Slots.push_back({FORMAT_SLOT_VALUE, nullptr});
      Values.push_back(static_cast<uint32_t>(A.Value));
      // On i386 a 64-bit variadic argument fills two 32-bit stack slots, low word first:
      // 0x100000000 is sent as 0 and then 1.
      if (A.Type == Argument::kU64) {  // the high word in the next slot
        Slots.push_back({FORMAT_SLOT_VALUE, nullptr});
        Values.push_back(static_cast<uint32_t>(A.Value >> 32));
      }
    }
  }
  // Counts slots, not arguments: a "*" width followed by a 64-bit value is two arguments but three
  // slots.
  PutWord(Out, static_cast<uint32_t>(Slots.size()));
  for (size_t Index = 0; Index < Slots.size(); Index++) {
    PutWord(Out, Slots[Index].first);
    if (Slots[Index].first == FORMAT_SLOT_VALUE) {
      PutWord(Out, Values[Index]);
    } else {
      const std::vector<uint8_t> &Bytes = Slots[Index].second->Bytes;
      PutWord(Out, static_cast<uint32_t>(Bytes.size()));
      Out.insert(Out.end(), Bytes.begin(), Bytes.end());
    }
  }
}

// Every call answered by the i386 build, in order; a failure to run it fails the test.
std::vector<Outcome> RunI386(const std::vector<Call> &Calls) {
  // The test's name is part of the file names, so the two tests of this suite do not overwrite
  // each other's files when they run in parallel.
  const std::string Base = std::string(MCU_TEST_WORK_DIR) + "/format-server-" +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string Requests = Base + ".in", Responses = Base + ".out";
  std::vector<uint8_t> Input;
  for (const Call &C : Calls) {
    PutRequest(Input, C);
  }
  // The stream is a temporary: it is flushed and closed at the end of this statement, so the
  // requests are complete on disk before the child opens them.
  std::ofstream(Requests, std::ios::binary)
      .write(reinterpret_cast<const char *>(Input.data()),
             static_cast<std::streamsize>(Input.size()));

  posix_spawn_file_actions_t Actions;
  posix_spawn_file_actions_init(&Actions);
  // Files instead of pipes: the child can write any amount without waiting for a reader, and the
  // parent reads only after it has ended, so neither can block the other.
  posix_spawn_file_actions_addopen(&Actions, STDIN_FILENO, Requests.c_str(), O_RDONLY, 0);
  // Truncation removes the answers of an earlier run, which could otherwise remain behind shorter
  // new ones.
  posix_spawn_file_actions_addopen(&Actions, STDOUT_FILENO, Responses.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // A writable array, because argv takes pointers to non-const characters.
  char Program[] = MCU_FORMAT_SERVER;
  char *Argv[] = {Program, nullptr};
  pid_t Child = 0;
  const int Spawned = posix_spawn(&Child, Program, &Actions, nullptr, Argv, environ);
  posix_spawn_file_actions_destroy(&Actions);
  // posix_spawn returns the error number itself, hence strerror on the result and not on errno.
  // The empty result makes the caller's size assertion end the test.
  if (Spawned != 0) {
    ADD_FAILURE() << "cannot start " << Program << ": " << std::strerror(Spawned)
                  << " (the kernel must run i386 programs)";
    return {};
  }
  int Status = 0;
  waitpid(Child, &Status, 0);
  // An exit code exists only for a child that exited by itself, so that is asked first; a child
  // killed by a signal fails here too. The message shows the raw wait status, not the exit code.
  if (!WIFEXITED(Status) || WEXITSTATUS(Status) != 0) {
    ADD_FAILURE() << Program << " ended with status " << Status;
    return {};
  }

  std::ifstream In(Responses, std::ios::binary);
  const std::vector<uint8_t> Bytes{std::istreambuf_iterator<char>(In), {}};
  std::vector<Outcome> Outcomes;
  size_t At = 0;
  // Reads the next word and moves At past it. Bytes missing at the end read as zero, so it never
  // reads beyond Bytes.
  auto Word = [&]() {
    uint32_t Value = 0;
    for (int Shift = 0; Shift < 32 && At < Bytes.size(); Shift += 8) {
      Value |= static_cast<uint32_t>(Bytes[At++]) << Shift;
    }
    return Value;
  };
  // An answer begins with 12 bytes: result, fence mark and buffer size, one word each. A shorter
  // remainder is not taken as an answer.
  while (At + 12 <= Bytes.size()) {
    Outcome Out;
    Out.Result = Word();
    Out.GuardsIntact = Word() == 1;
    const uint32_t Size = Word();
    // A size larger than what is left is cut to the remaining bytes, so a truncated answer gives a
    // short buffer instead of a read past the end.
    const size_t Take = std::min<size_t>(Size, Bytes.size() - At);
    Out.Bytes.assign(Bytes.begin() + static_cast<std::ptrdiff_t>(At),
                     Bytes.begin() + static_cast<std::ptrdiff_t>(At + Take));
    At += Take;
    Outcomes.push_back(std::move(Out));
  }
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. The
  // callers assert the size again before they index.
  EXPECT_EQ(Outcomes.size(), Calls.size()) << "responses of " << Program;
  return Outcomes;
}

std::string Describe(const Call &C) {
  std::string Out = "format '";
  for (const char Character : C.Format) {
    Out += Character == '\n'   ? std::string("\\n")
           : Character == '\r' ? "\\r"
                               : std::string(1, Character);
  }
  return Out + "' flags " + std::to_string(C.Flags) + " size " + std::to_string(C.BufferSize);
}

// The directive language as a generated sweep: flag sets, widths and precisions (given or
// from the arguments), every conversion with values that reach its edges, and each call also
// under one of the caller modes (16-bit output or format, count-only, small buffers).
std::vector<Call> LanguageSweep() {
  static const EFI_GUID kGuid = {
      0x0000ABCD, 0x0012, 0xEF01, {0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF, 0x01}};
  static const EFI_TIME kTime = {2023, 7, 4, 9, 5, 59, 0, 123456789, -60, 1, 0};
  struct Conversion {
    std::string Text;
    std::vector<Argument> Values;
  };
  // The same words serve signed and unsigned conversions: 0xFFFFFFD6 is -42 for "%d" and
  // 4294967254 for "%u".
  const std::vector<Argument> Numbers32 = {U32(0),          U32(7),          U32(0xFFFFFFD6),
                                           U32(1234567),    U32(0x80000000), U32(0xFFFFFFFF),
                                           U32(0x7FFFFFFF), U32(999)};
  // 0xFFFFFFFFFFED2979 is -1234567 when signed. The last value, ten to the 19th, is above the
  // signed maximum, so "%ld" and "%lu" must print it differently.
  const std::vector<Argument> Numbers64 = {U64(0),
                                           U64(1),
                                           U64(0x8000000000000000ull),
                                           U64(0xFFFFFFFFFFFFFFFFull),
                                           U64(0x123456789ABull),
                                           U64(0xFFFFFFFFFFED2979ull),
                                           U64(10000000000000000000ull)};
  std::vector<Conversion> Conversions = {
      {"a", {Text8("abcdefgh"), Text8(""), Text8("x"), Null()}},
      {"s", {Text16(u"wide\u0141text"), Null()}},
      {"S", {Text16(u"ab")}},
      {"g", {Record(kGuid), Null()}},
      {"t", {Record(kTime), Null()}},
      {"r",
       {U32(0), U32(5), U32(6), U32(0x80000001), U32(0x80000007), U32(0x80000021), U32(0x80000022),
        U32(0x80000000)}},
      {"c", {U32('Z'), U32(0x141), U32(0)}},
      {"%", {}},
      {"q", {}},
      {"#x", {}},
      {"\n\r", {}},
      {"\r\n", {}},
      {"\r", {}},
      {"", {}},  // the format ends inside the directive
  };
  for (const std::string Number : {"d", "u", "x", "X"}) {
    Conversions.push_back({Number, Numbers32});
    Conversions.push_back({"l" + Number, Numbers64});
  }
  Conversions.push_back({"p", Numbers32});
  Conversions.push_back({"lp", Numbers32});  // "p" drops "l": a 32-bit argument
  const char *FlagSets[] = {"", "-", "+", " ", ",", "0", "-0", "+,", "- 0", "+-,0", ", "};
  const char *Widths[] = {"", "1", "9", "13", "*"};
  const char *Precisions[] = {"", ".", ".0", ".2", ".9", ".*"};
  // With the plain call, each combination runs twice: once with flags 0 and 128 characters, and
  // once under one of these eight modes.
  const struct {
    uint32_t Flags;
    uint32_t BufferSize;
    bool NullBuffer;
  } Modes[] = {{PRINT_WIDE_OUTPUT, 128, false},
               {PRINT_WIDE_FORMAT, 128, false},
               {PRINT_WIDE_FORMAT | PRINT_WIDE_OUTPUT, 9, false},
               {PRINT_COUNT_ONLY, 0, true},
               {PRINT_COUNT_ONLY, 1, false},
               {0, 1, false},
               {0, 5, false},
               {0, 12, false}};

  std::vector<Call> Calls;
  // Counts the combinations and selects the mode and the "*" values. Count 6 takes width 11,
  // precision 0 and Modes[6]; count 7 takes width -3, precision 4 and Modes[7]; count 8 starts the
  // modes again.
  size_t Rotation = 0;
  for (const Conversion &Conv : Conversions) {
    for (const char *FlagSet : FlagSets) {
      for (const char *Width : Widths) {
        for (const char *Precision : Precisions) {
          // One placeholder, so that a conversion without values still runs once; it is not passed
          // as an argument.
          const std::vector<Argument> None(1);
          for (const Argument &Value : Conv.Values.empty() ? None : Conv.Values) {
            Call C;
            // The text around the directive shows where its output begins and ends. An empty
            // conversion gets no ">", which would otherwise be read as the conversion character.
            C.Format = std::string("<%") + FlagSet + Width + Precision + Conv.Text +
                       (Conv.Text.empty() ? "" : ">");
            if (std::string(Width) == "*") {
              // The arguments must be pushed in the order in which the directive takes them:
              // width, precision, value.
              C.Arguments.push_back(U32(Rotation % 2 == 0 ? 11 : 0xFFFFFFFD));  // 11 or -3
            }
            if (std::string(Precision) == ".*") {
              C.Arguments.push_back(U32(Rotation % 3 == 0 ? 0 : 4));
            }
            if (!Conv.Values.empty()) {
              C.Arguments.push_back(Value);
            }
            // Stored as a copy, so C can then be changed into the second call with the same format
            // and arguments.
            Calls.push_back(C);
            const auto &Mode = Modes[Rotation++ % std::size(Modes)];
            C.Flags = Mode.Flags;
            C.BufferSize = Mode.BufferSize;
            C.NullBuffer = Mode.NullBuffer;
            Calls.push_back(C);
          }
        }
      }
    }
  }
  // Refusals: no buffer without count-only, BufferSize 0, and a BufferSize above the limit.
  Calls.push_back({"abc", {}, 0, 8, true});
  Calls.push_back({"abc", {}, 0, 0, false});
  // The size limit holds in count-only mode too, although no buffer is used there.
  Calls.push_back({"abc", {}, PRINT_COUNT_ONLY, PRINT_MAX_LENGTH + 1, true});
  Calls.push_back({"abc", {}, 0, PRINT_MAX_LENGTH + 1, false});
  return Calls;
}

TEST(FormatTextI386, AgreesWithTheHostBuild) {
  const std::vector<Call> Calls = LanguageSweep();
  const std::vector<Outcome> I386 = RunI386(Calls);
  // Must stop the test on a mismatch, since the loop indexes both lists together.
  ASSERT_EQ(I386.size(), Calls.size());
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    const Outcome Host = RunHost(Calls[Index]);
    // Checked separately: if both builds wrote over the fence in the same way, the outcomes would
    // still be equal.
    ASSERT_TRUE(Host.GuardsIntact) << Describe(Calls[Index]);
    ASSERT_EQ(I386[Index], Host) << Describe(Calls[Index]) << " (i386 build, host build)";
  }
  // The lists give 105 conversion and value pairs times 330 modifier combinations, twice, plus 4
  // refusals: 69304 calls. The bound leaves room to shorten a list but catches an emptied one.
  EXPECT_GT(Calls.size(), 20000u);  // the sweep really ran
}

// The oracle of the host's FormatOracle sweep on the i386 build, with widths and precisions
// that begin with every digit.
TEST(FormatTextI386, NumbersAgreeWithSnprintf) {
  struct Conversion {
    char Ours;
    const char *C32;
    const char *C64;
    bool TakesSigns;  // C honours "+" and blank only on signed conversions
  };
  // "x" is compared with C's "X" because the formatter prints upper-case hexadecimal digits.
  const Conversion Conversions[] = {
      {'d', "d", "lld", true}, {'u', "u", "llu", false}, {'x', "X", "llX", false}};
  const uint32_t Values32[] = {0,         1,          42,         999,        1000,
                               123456789, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0xFFED2979};
  const uint64_t Values64[] = {0,
                               1,
                               0xFFFFFFFFull,
                               0x100000000ull,
                               1000000000000000ull,
                               0x7FFFFFFFFFFFFFFFull,
                               0x8000000000000000ull,
                               0xFFFFFFFFFFFFFFFFull,
                               0xFFFFFFFFFFFFFFD6ull};
  const char *Widths[] = {"", "1", "2", "3", "4", "5", "6", "7", "8", "9", "12", "25", "90"};
  // The longest result is a sign, 95 digits and "|", 97 characters, which fits both the 256 bytes
  // of Text and the BufferSize of 256, so nothing is truncated on either side.
  const char *Precisions[] = {"", ".0", ".1", ".3", ".7", ".9", ".12", ".22", ".95"};
  std::vector<Call> Calls;
  // Runs parallel to Calls: each call pushed below needs its expected text pushed in the same
  // step.
  std::vector<std::string> Expected;
  for (const Conversion &Conv : Conversions) {
    // Each mask is one subset of the four flags, in a fixed order: mask 9 gives "-0". All 16 are
    // used for "d", and the four without "+" and blank for "u" and "x".
    for (unsigned Mask = 0; Mask < 16; Mask++) {
      std::string Flags;
      for (unsigned Bit = 0; Bit < 4; Bit++) {
        if ((Mask & (1u << Bit)) != 0) {
          Flags.push_back("-+ 0"[Bit]);
        }
      }
      if (!Conv.TakesSigns && Flags.find_first_of("+ ") != std::string::npos) {
        continue;
      }
      for (const char *Width : Widths) {
        for (const char *Precision : Precisions) {
          const std::string Modifiers = "%" + Flags + Width + Precision;
          char Text[256];
          for (const uint32_t Value : Values32) {
            Calls.push_back({Modifiers + Conv.Ours + "|", {U32(Value)}, 0, 256, false});
            std::snprintf(Text, sizeof Text, (Modifiers + Conv.C32 + "|").c_str(), Value);
            Expected.push_back(Text);
          }
          for (const uint64_t Value : Values64) {
            Calls.push_back({Modifiers + "l" + Conv.Ours + "|", {U64(Value)}, 0, 256, false});
            // The cast gives the type that "ll" requires; uint64_t may be unsigned long on the
            // host.
            std::snprintf(Text, sizeof Text, (Modifiers + Conv.C64 + "|").c_str(),
                          static_cast<unsigned long long>(Value));
            Expected.push_back(Text);
          }
        }
      }
    }
  }
  const std::vector<Outcome> I386 = RunI386(Calls);
  ASSERT_EQ(I386.size(), Calls.size());
  for (size_t Index = 0; Index < Calls.size(); Index++) {
    const Outcome &Out = I386[Index];
    // The text ends at the first zero byte, or at the end of the buffer if there is none, so a
    // missing terminator shows up as a text mismatch and not as an overrun.
    const std::string Text(Out.Bytes.begin(),
                           std::find(Out.Bytes.begin(), Out.Bytes.end(), uint8_t{0}));
    ASSERT_TRUE(Out.GuardsIntact) << Describe(Calls[Index]);
    ASSERT_EQ(Text, Expected[Index]) << Describe(Calls[Index]);
    // The result counts characters without the terminator: "+42|" must return 4.
    ASSERT_EQ(Out.Result, Expected[Index].size()) << Describe(Calls[Index]);
  }
}

}  // namespace
}  // namespace debugtest
