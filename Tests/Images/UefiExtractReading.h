// Reading what UEFIExtract (Debian's uefitool-cli) writes of an image, and what `mcufw image`
// prints, in one form: a line per FFS file with its offset, name, type, size, state and
// checksums, so that the two independent readers can be compared.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace uefiextract {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path &Path) {
  std::ifstream In(Path, std::ios::binary);
  std::stringstream Text;
  Text << In.rdbuf();
  return Text.str();
}

inline std::string RunShell(const std::string &Command, int &Status) {
  std::string Out;
  FILE *Pipe = popen((Command + " 2>&1").c_str(), "r");
  if (Pipe == nullptr) {
    Status = -1;
    return Out;
  }
  char Buffer[4096];
  for (size_t Got; (Got = std::fread(Buffer, 1, sizeof Buffer, Pipe)) > 0;) {
    Out.append(Buffer, Got);
  }
  Status = pclose(Pipe);
  return Out;
}

// A single-quoted shell word.
inline std::string Quoted(const std::string &Text) {
  std::string Word = "'";
  for (char Character : Text) {
    Word += Character == '\'' ? std::string("'\\''") : std::string(1, Character);
  }
  return Word + "'";
}

// The value after "Key: " on its own line of an info or report text, or "" when absent.
inline std::string Field(const std::string &Text, const std::string &Key) {
  const size_t At = Text.find(fmt::format("\n{}: ", Key));
  if (At == std::string::npos) {
    return "";
  }
  const size_t Start = At + Key.size() + 3;
  return Text.substr(Start, Text.find('\n', Start) - Start);
}

// One line per file, as both tools give it: offset from Base (the flash address of the file
// UEFIExtract read), name GUID, type, size, state, both checksums and whether they are right.
inline std::vector<std::string> McufwFiles(const std::string &Out, uint64_t Base) {
  static const std::regex kChecksums(
      "^  checksums     header 0x([0-9A-F]{2}) ok, data 0x([0-9A-F]{2}) ok");
  std::vector<std::string> Files;
  std::istringstream Lines(Out);
  std::string Offset, Guid, Type, Size, State, Sums;
  const auto Flush = [&] {
    if (!Offset.empty()) {
      Files.push_back(fmt::format("{} {} {} {} {} {}", Offset, Guid, Type, Size, State, Sums));
    }
  };
  for (std::string Line; std::getline(Lines, Line);) {
    unsigned Value = 0, Flash = 0;
    if (std::sscanf(Line.c_str(), "file at 0x%x, flash 0x%x", &Value, &Flash) == 2) {
      Flush();
      Offset = fmt::format("{:X}", Flash - Base);
    } else if (Line.rfind("  name          ", 0) == 0) {
      Guid = Line.substr(16);
    } else if (std::sscanf(Line.c_str(), "  type          0x%x", &Value) == 1) {
      Type = fmt::format("{:02X}", Value);
    } else if (std::sscanf(Line.c_str(), "  size          %u bytes", &Value) == 1) {
      Size = std::to_string(Value);
    } else if (std::sscanf(Line.c_str(), "  state         0x%x", &Value) == 1) {
      State = fmt::format("{:02X}", Value);
    } else if (std::smatch Match; std::regex_search(Line, Match, kChecksums)) {
      // mcufw verifies both while parsing; a wrong one would have ended the command.
      Sums = fmt::format("{} valid {} valid", Match[1].str(), Match[2].str());
    }
  }
  Flush();
  return Files;
}

// UEFIExtract's info file of every FFS file in the volume, in the same form.
inline std::vector<std::string> UefiExtractFiles(const fs::path &Dump) {
  std::map<unsigned, std::string> Files;
  for (const auto &Entry : fs::directory_iterator(Dump)) {
    const std::string Name = Entry.path().filename().string();
    if (Name.rfind("File_", 0) != 0 || !Name.ends_with("_info.txt")) {
      continue;
    }
    const std::string Info = fmt::format("\n{}", Slurp(Entry.path()));
    const unsigned Base = std::stoul(Field(Info, "Base"), nullptr, 16);
    // "Type: File" names the item; the file type follows as a second "Type:".
    const std::string Type = Field(Info.substr(Info.find("\nType: File") + 1), "Type");
    const auto Sum = [&](const char *Key) {
      const std::string Text = Field(Info, Key);  // "69h, valid"
      return Text.substr(0, 2) + " " + Text.substr(Text.find(", ") + 2);
    };
    const std::string Size = Field(Info, "Full size");  // "2F8h (760)"
    Files[Base] = fmt::format(
        "{:X} {} {} {} {} {} {}", Base, Field(Info, "File GUID"), Type.substr(0, 2),
        Size.substr(Size.find('(') + 1, Size.find(')') - Size.find('(') - 1),
        Field(Info, "State").substr(0, 2), Sum("Header checksum"), Sum("Data checksum"));
  }
  std::vector<std::string> Ordered;
  for (const auto &[Base, Line] : Files) {
    Ordered.push_back(Line);
  }
  return Ordered;
}

}  // namespace uefiextract
