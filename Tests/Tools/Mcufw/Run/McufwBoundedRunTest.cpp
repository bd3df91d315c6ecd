// Runs that would not end on their own end as hung within their virtual-time budget, in
// memory that does not grow with the length of the run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

using McufwBounded = McufwRun;

// The largest resident set of any child this test process has waited for, in bytes.
uint64_t LargestChildResidentBytes() {
  rusage Usage{};
  getrusage(RUSAGE_CHILDREN, &Usage);
  return static_cast<uint64_t>(Usage.ru_maxrss) * 1024;
}

// A delay of 65535 s polls the ACPI timer about 10 million times before the default budget of
// 10 s ends the run; kept, those I/O log entries alone would take over a gigabyte.
TEST_F(McufwBounded, LongDelayTableEndsHungWithinTheDefaultBudgetInBoundedMemory) {
  Write("long.rtbl", "delay always unit=s count=65535\n");
  // Under AddressSanitizer freed memory waits in a quarantine of up to 256 MiB, which counts as
  // resident; with a small one the figure is what the tool itself holds.
  const char *Asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(Asan != nullptr ? Asan : "") + ":quarantine_size_mb=16").c_str(), 1);
  ToolRun R = Mcu("table run " + File("long.rtbl") + " --json");
  EXPECT_EQ(R.Exit, 1) << R.Err;
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  EXPECT_EQ(Report["hung"], true);
  EXPECT_EQ(Report["pass"], false);
  EXPECT_EQ(Report["returned"], nullptr);
  const uint64_t Budget = Report["budget_ns"];
  EXPECT_EQ(Budget, 10'000'000'000u);
  EXPECT_GT(Report["virtual_time_ns"].get<uint64_t>(), Budget);
  EXPECT_LE(Report["virtual_time_ns"].get<uint64_t>(), Budget + 1000);
  ASSERT_FALSE(Report["last_accesses"].empty());
  EXPECT_EQ(Report["last_accesses"].back()["addr"], "0x1808");
  EXPECT_GT(Report["counts"]["port_accesses"].get<uint64_t>(), 9'000'000u);
  EXPECT_LT(LargestChildResidentBytes(), 256u << 20);

  // The same with the I/O log streamed to a file: every access of the run is in it.
  ToolRun Text =
      Mcu("table run " + File("long.rtbl") + " --max-time 20ms --io-log " + File("io.jsonl"));
  EXPECT_EQ(Text.Exit, 1);
  EXPECT_GT(LineCount(Slurp(File("io.jsonl"))), 19'000u);
  EXPECT_NE(Text.Out.find("HUNG, not returned within 20 ms of virtual time; last accesses:"),
            std::string::npos)
      << Text.Out;
}

// mcufw message holds one text's state at a time: what each did is printed as it is done and
// the machine keeps no log, so sixty thousand texts (as many as one shell command line holds)
// take little more than the command line itself (a run that kept every text's record took some
// 140 MiB for them, 1.8 GiB for 550,000).
TEST_F(McufwBounded, ManyMessagesRunInBoundedMemory) {
  const char *Asan = std::getenv("ASAN_OPTIONS");
  setenv("ASAN_OPTIONS",
         (std::string(Asan != nullptr ? Asan : "") + ":quarantine_size_mb=16").c_str(), 1);
  std::string Texts;
  for (int Index = 0; Index < 60'000; Index++) {
    Texts += " x";
  }
  Texts += " 'PEICORE.ENTRY([52C05B14-0B98-496C-BC3B-04B50211D680])'";
  ToolRun R = Mcu("message" + Texts);
  ASSERT_EQ(R.Exit, 0) << R.Err;
  EXPECT_NE(R.Out.find("Message 60000 of 60001: \"x\"\n  dropped"), std::string::npos);
  EXPECT_NE(R.Out.find("Message 60001 of 60001: \"PEICORE.ENTRY([52C05B14-0B98-496C-BC3B-"
                       "04B50211D680])\"\n  recorded: a core entry in slot 0"),
            std::string::npos);
  EXPECT_LT(LargestChildResidentBytes(), 96u << 20);
}

// A budget below what the guard module needs stops it inside its SMBus wait; the boot fails
// naming it, and the module after it is not started.
TEST_F(McufwBounded, ModuleStoppedAtItsBudgetIsReportedHung) {
  ToolRun R = Mcu("boot --max-time 1ms --json");
  EXPECT_EQ(R.Exit, 1);
  nlohmann::json Report = nlohmann::json::parse(R.Out);
  const nlohmann::json &Guard = Report["modules"][0];
  EXPECT_EQ(Guard["hung"], true);
  EXPECT_EQ(Guard["budget_ns"], 1'000'000u);
  ASSERT_FALSE(Guard["last_accesses"].empty());
  EXPECT_LE(Guard["last_accesses"].back()["t_ns"].get<uint64_t>(), 1'000'000u);
  EXPECT_EQ(Report["modules"][1]["started"], false);
  EXPECT_EQ(Report["reasons"][0], "McuCmosGuardPei hung: not returned within 1 ms of virtual time");

  for (const char *Bad : {"0", "5x", "-1s", "1 s", "99999999999999999999s"}) {
    SCOPED_TRACE(Bad);
    ToolRun Usage = Mcu(std::string("boot --max-time '") + Bad + "'");
    EXPECT_EQ(Usage.Exit, 2);
    EXPECT_NE(Usage.Err.find("--max-time"), std::string::npos) << Usage.Err;
  }
}

}  // namespace
