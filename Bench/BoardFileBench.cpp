// board_bench: reading board files that are large but within the 16 MiB cap, whose read must
// take time in proportion to their length: one PCI function with 350,000 registers (12.7 MB),
// and every PCI function there is (65,536). Google Benchmark, build/bin/board_bench.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "Sim/Board.h"

namespace {

// The controller's function with Count more registers after its own two.
std::string ManyRegisters(size_t Count) {
  std::string Text =
      R"({"pci": [{"device": 31, "function": 3, "class": "0x0C05", "command": "0x0001", )"
      R"("registers": [{"offset": "0x20", "width": 32, "value": "0xEFA1"}, )"
      R"({"offset": "0x40", "value": "0x01"})";
  for (size_t At = 0; At < Count; At++) {
    fmt::format_to(std::back_inserter(Text), R"(, {{"offset": "0x{:02X}", "value": "0x{:02X}"}})",
                   0x41 + At % 0xBF, At % 256);
  }
  return Text + "]}]}";
}

// Every bus, device and function, the controller at its place.
std::string EveryFunction() {
  std::string Text = R"({"pci": [)";
  for (unsigned Key = 0; Key < 65536; Key++) {
    const unsigned Bus = Key >> 8, Device = (Key >> 3) & 31, Function = Key & 7;
    const bool Controller = Bus == 0 && Device == 31 && Function == 3;
    fmt::format_to(std::back_inserter(Text), R"({}{{"bus": {}, "device": {}, "function": {}{}}})",
                   Key == 0 ? "" : ", ", Bus, Device, Function,
                   Controller ? R"(, "class": "0x0C05", "registers": [{"offset": "0x20", )"
                                R"("width": 32, "value": "0xEFA1"}])"
                              : "");
  }
  return Text + "]}";
}

void Read(benchmark::State &State, const std::string &Text) {
  for (auto _ : State) {
    benchmark::DoNotOptimize(sim::ParseBoardText(Text));
  }
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * Text.size()));
  State.counters["bytes"] = static_cast<double>(Text.size());
}

// The register count doubles from row to row: a read in proportion to its text takes twice
// the time from one to the next.
const bool kRegistered = [] {
  for (const size_t Count : {43'750, 87'500, 175'000, 350'000}) {
    benchmark::RegisterBenchmark(fmt::format("ParseBoardText/Registers/{}", Count).c_str(), Read,
                                 ManyRegisters(Count))
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("ParseBoardText/PciFunctions/65536", Read, EveryFunction())
      ->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
