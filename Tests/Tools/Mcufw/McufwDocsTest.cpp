// The worked example of docs/boot-progress.md, run as it stands: its commands in a scratch
// directory, and the output of the last one compared with the page's output block.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Tests/Tools/Mcufw/McufwRun.h"

namespace {

using McufwDocs = McufwRun;

// The fenced block that starts with Fence after the heading At; empty when there is none.
std::string Block(const std::string &Page, size_t &At, const std::string &Fence) {
  const size_t Start = Page.find(Fence + "\n", At);
  if (Start == std::string::npos) {
    return "";
  }
  const size_t Body = Start + Fence.size() + 1;
  const size_t End = Page.find("```\n", Body);
  At = End;
  return Page.substr(Body, End - Body);
}

// "$ " lines, with continuation lines ("\" at the end) joined.
std::vector<std::string> Commands(const std::string &Shell) {
  std::vector<std::string> Out;
  std::istringstream In(Shell);
  bool Continued = false;
  for (std::string Line; std::getline(In, Line);) {
    const bool Continues = !Line.empty() && Line.back() == '\\';
    if (Continues) {
      Line.pop_back();
    }
    if (Continued) {
      Out.back() += Line;
    } else if (Line.rfind("$ ", 0) == 0) {
      Out.push_back(Line.substr(2));
    }
    Continued = Continues;
  }
  return Out;
}

TEST_F(McufwDocs, BootProgressExampleRunsAsWritten) {
  std::ifstream In(std::string(MCU_SOURCE_DIR) + "/docs/boot-progress.md");
  ASSERT_TRUE(In) << "docs/boot-progress.md";
  std::stringstream Text;
  Text << In.rdbuf();
  const std::string Page = Text.str();
  size_t At = Page.find("## Example");
  ASSERT_NE(At, std::string::npos);
  const std::vector<std::string> Steps = Commands(Block(Page, At, "```sh"));
  const std::string Expected = Block(Page, At, "```text");
  ASSERT_GE(Steps.size(), 2u);
  ASSERT_FALSE(Expected.empty());

  ToolRun Last;
  for (const std::string &Step : Steps) {
    SCOPED_TRACE(Step);
    // As typed at the project root; here the tree's own mcufw runs in a scratch directory.
    const std::string Tool = "build/bin/mcufw ";
    ASSERT_EQ(Step.rfind(Tool, 0), 0u) << "every step runs " << Tool;
    Last = Run("cd " + Dir_.string() + " && " + MCUFW_PATH, Step.substr(Tool.size()));
    ASSERT_EQ(Last.Exit, 0) << Last.Err;
  }
  EXPECT_EQ(Last.Out, Expected);
}

}  // namespace
