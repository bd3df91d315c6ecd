// The formatter against the C library's snprintf and {fmt} on the module's own trace lines,
// each rendered into a 255-character buffer as DebugMessage does, and the count-only cost of
// a huge width against a small one. The op line is measured both as one literal and composed
// from its words with "%a", as the register-table engine traces it.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "McuCmosGuardPei/Debug/FormatText.h"

namespace {

constexpr uint32_t kBufferSize = 255;

// The three trace lines of a register record: the write trace, the read trace, the op line.
struct TraceLine {
  const char *Name;
  const char *Ours;  // our format, which is also C's for these lines
  const char *Fmt;   // the same line in {fmt}'s syntax
};
constexpr TraceLine kLines[] = {
    {"RegData", "Reg = %08X, Data = %08X  ", "Reg = {:08X}, Data = {:08X}  "},
    {"GetValue", "Data = %08X, GetValue = %08X", "Data = {:08X}, GetValue = {:08X}"},
    {"OpLine", "RTBL: Pci Read And Data : ", "RTBL: Pci Read And Data : "},
};

// Register/value pairs as the SMBus and PCI traces print them, changing on every iteration.
struct Values {
  uint32_t Reg = 0x8000F8A0;
  uint32_t Data = 0x0C051234;
  void Next() {
    Reg += 0x01000193;
    Data ^= Reg;
  }
};

// The format goes through DoNotOptimize so that no call is folded at compile time.
void Ours(benchmark::State &State, const TraceLine &Line) {
  char Buffer[kBufferSize + 1];
  const char *Format = Line.Ours;
  Values V;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Format);
    benchmark::DoNotOptimize(FormatText(Buffer, kBufferSize, 0, Format, V.Reg, V.Data));
    benchmark::ClobberMemory();
    V.Next();
  }
}

void Snprintf(benchmark::State &State, const TraceLine &Line) {
  char Buffer[kBufferSize + 1];
  const char *Format = Line.Ours;
  Values V;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Format);
    benchmark::DoNotOptimize(std::snprintf(Buffer, kBufferSize, Format, V.Reg, V.Data));
    benchmark::ClobberMemory();
    V.Next();
  }
}

void Fmt(benchmark::State &State, const TraceLine &Line) {
  char Buffer[kBufferSize + 1];
  const char *Format = Line.Fmt;
  Values V;
  for (auto _ : State) {
    benchmark::DoNotOptimize(Format);
    const auto Result =
        fmt::format_to_n(Buffer, kBufferSize - 1, fmt::runtime(Format), V.Reg, V.Data);
    *Result.out = 0;
    benchmark::DoNotOptimize(Result.size);
    benchmark::ClobberMemory();
    V.Next();
  }
}

// The engine's op line composed from its words, as the register-table trace renders it.
constexpr const char *kOpWords[] = {"Pci", "Read ", "And Data", " : "};

void OursComposed(benchmark::State &State) {
  char Buffer[kBufferSize + 1];
  const char *Format = "RTBL: %a %a%a%a";
  for (auto _ : State) {
    benchmark::DoNotOptimize(Format);
    benchmark::DoNotOptimize(FormatText(Buffer, kBufferSize, 0, Format, kOpWords[0], kOpWords[1],
                                        kOpWords[2], kOpWords[3]));
    benchmark::ClobberMemory();
  }
}

void SnprintfComposed(benchmark::State &State) {
  char Buffer[kBufferSize + 1];
  const char *Format = "RTBL: %s %s%s%s";
  for (auto _ : State) {
    benchmark::DoNotOptimize(Format);
    benchmark::DoNotOptimize(std::snprintf(Buffer, kBufferSize, Format, kOpWords[0], kOpWords[1],
                                           kOpWords[2], kOpWords[3]));
    benchmark::ClobberMemory();
  }
}

void FmtComposed(benchmark::State &State) {
  char Buffer[kBufferSize + 1];
  const char *Format = "RTBL: {} {}{}{}";
  for (auto _ : State) {
    benchmark::DoNotOptimize(Format);
    const auto Result = fmt::format_to_n(Buffer, kBufferSize - 1, fmt::runtime(Format), kOpWords[0],
                                         kOpWords[1], kOpWords[2], kOpWords[3]);
    *Result.out = 0;
    benchmark::DoNotOptimize(Result.size);
    benchmark::ClobberMemory();
  }
}

// Count-only with the width from the range: the time must not grow with it.
void CountOnlyWidth(benchmark::State &State) {
  const uint32_t Width = static_cast<uint32_t>(State.range(0));
  for (auto _ : State) {
    benchmark::DoNotOptimize(
        FormatText(nullptr, 0, PRINT_COUNT_ONLY, "[%*X] [%-*a]", Width, 0x1234u, Width, "text"));
  }
}

// With --benchmark_repetitions, the fastest repetition is the figure least disturbed by
// other load on a shared host; it is reported beside the mean and median.
double Fastest(const std::vector<double> &Times) {
  return *std::min_element(Times.begin(), Times.end());
}

[[maybe_unused]] const bool kRegistered = [] {
  for (const TraceLine &Line : kLines) {
    const std::string Name = Line.Name;
    benchmark::RegisterBenchmark(("FormatText/" + Name).c_str(), Ours, Line)
        ->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark(("snprintf/" + Name).c_str(), Snprintf, Line)
        ->ComputeStatistics("min", Fastest);
    benchmark::RegisterBenchmark(("fmt/" + Name).c_str(), Fmt, Line)
        ->ComputeStatistics("min", Fastest);
  }
  benchmark::RegisterBenchmark("FormatText/OpLineComposed", OursComposed)
      ->ComputeStatistics("min", Fastest);
  benchmark::RegisterBenchmark("snprintf/OpLineComposed", SnprintfComposed)
      ->ComputeStatistics("min", Fastest);
  benchmark::RegisterBenchmark("fmt/OpLineComposed", FmtComposed)
      ->ComputeStatistics("min", Fastest);
  benchmark::RegisterBenchmark("FormatText/CountOnlyWidth", CountOnlyWidth)
      ->Arg(8)
      ->Arg(100000)
      ->Arg(100000000)
      ->ComputeStatistics("min", Fastest);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
