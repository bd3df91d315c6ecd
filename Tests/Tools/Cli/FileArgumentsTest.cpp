// The input files the tools read: a size limit holds at its boundary, a file of exactly the
// limit read whole and one byte more refused before anything is read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "Tools/Cli/FileArguments.h"

namespace {

namespace fs = std::filesystem;

TEST(ReadInputFile, AFileOfTheLimitIsReadWholeAndOneByteMoreIsRefused) {
  const fs::path Dir = fs::temp_directory_path() / ("cli-limit-" + std::to_string(getpid()));
  fs::create_directories(Dir);
  for (const uint64_t Limit : {uint64_t{0}, uint64_t{21}, uint64_t{16} << 20}) {
    SCOPED_TRACE(Limit);
    const std::string Exact = (Dir / "exact").string(), Over = (Dir / "over").string();
    std::ofstream(Exact, std::ios::binary | std::ios::trunc);
    fs::resize_file(Exact, Limit);
    std::ofstream(Over, std::ios::binary | std::ios::trunc);
    fs::resize_file(Over, Limit + 1);
    EXPECT_EQ(cli::ReadInputFile(Exact, Limit, "table file").size(), Limit);
    try {
      cli::ReadInputFile(Over, Limit, "table file");
      ADD_FAILURE() << "a file of " << Limit + 1 << " bytes was read";
    } catch (const cli::FileError &Error) {
      EXPECT_EQ(std::string(Error.what()), "cannot read table file " + Over + ": larger than " +
                                               std::to_string(Limit) +
                                               " bytes, the limit for a table file");
    }
  }
  fs::remove_all(Dir);
}

}  // namespace
