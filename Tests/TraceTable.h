// The tables of trace texts that the firmware sources carry in comments, where a text is
// composed at run time and so cannot be found as a literal: read from the source file, for the
// tests that hold each table to what the code traces.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace tracetable {

// Every quoted text of the comment lines that follow a "Trace texts" line, up to the first
// line that is not a comment, with "\n" read as a line feed.
inline std::vector<std::string> TraceTable(const std::string &SourceFile) {
  std::ifstream In(std::string(MCU_SOURCE_DIR) + "/" + SourceFile);
  EXPECT_TRUE(In.good()) << SourceFile;
  std::vector<std::string> Texts;
  bool InTable = false;
  for (std::string Line; std::getline(In, Line);) {
    const bool Comment = Line.rfind("//", 0) == 0;
    if (Comment && Line.find("Trace texts") != std::string::npos) {
      InTable = true;
      continue;
    }
    if (!Comment) {
      InTable = false;
    }
    if (!InTable) {
      continue;
    }
    static const std::regex Quoted("\"([^\"]*)\"");
    for (std::sregex_iterator It(Line.begin(), Line.end(), Quoted), End; It != End; ++It) {
      // "\n" in the source text is a line feed; built up rather than replaced in place, which
      // g++ 12 at -O3 misreads as an overlapping copy (-Wrestrict).
      const std::string Raw = (*It)[1];
      std::string Text;
      for (size_t At = 0; At < Raw.size(); At++) {
        if (Raw.compare(At, 2, "\\n") == 0) {
          Text += '\n';
          At++;
        } else {
          Text += Raw[At];
        }
      }
      Texts.push_back(Text);
    }
  }
  return Texts;
}

}  // namespace tracetable
