// A board file's text: JSON read strictly (a key given twice, or anything after the value, is
// an error), in one pass that builds the document as it reads, so that reading takes time in
// proportion to the text.
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

#include "Sim/BoardValues.h"

namespace sim {

namespace {

using boardfile::Fail;
using boardfile::Json;

// Builds the document from the parser's events. Each open object or array is a frame; an
// object's keys are its members so far, so a key given twice is found in the document itself.
class StrictBuilder {
 public:
  explicit StrictBuilder(Json &Root) : Root_(Root) {}

  bool null() { return Value(nullptr); }
  bool boolean(bool V) { return Value(V); }
  bool number_integer(Json::number_integer_t V) { return Value(V); }
  bool number_unsigned(Json::number_unsigned_t V) { return Value(V); }
  bool number_float(Json::number_float_t V, const Json::string_t &) { return Value(V); }
  bool string(Json::string_t &V) { return Value(std::move(V)); }
  bool binary(Json::binary_t &V) { return Value(std::move(V)); }
  bool start_object(std::size_t) { return Open(Json::object()); }
  bool start_array(std::size_t) { return Open(Json::array()); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(Json::string_t &Key) {
    Frame &Top = Frames_.back();
    if (Top.Container->contains(Key)) {
      Fail(boardfile::Join(Path(Frames_.size() - 1), Key), "given twice");
    }
    Top.Key = std::move(Key);
    return true;
  }
  template <typename Exception>
  bool parse_error(std::size_t, const std::string &, const Exception &Error) {
    throw Error;
  }

 private:
  struct Frame {
    Json *Container;
    std::string Key;  // of the member an object reads next
  };

  // Where the next value goes: the root, the next element of an array, or the member of the
  // last key. References into the document stay valid: a container gains no member while a
  // value inside it is still open.
  Json &Slot() {
    if (Frames_.empty()) {
      return Root_;
    }
    Json &Top = *Frames_.back().Container;
    if (Top.is_array()) {
      Top.push_back(nullptr);
      return Top.back();
    }
    return Top[Frames_.back().Key];
  }
  template <typename T>
  bool Value(T &&V) {
    Slot() = std::forward<T>(V);
    return true;
  }
  bool Open(Json Empty) {
    Json &At = Slot();
    At = std::move(Empty);
    Frames_.push_back({&At, {}});
    return true;
  }
  bool Close() {
    Frames_.pop_back();
    return true;
  }
  // The path of the frame at Depth ("pci[1]"), built only for an error.
  std::string Path(size_t Depth) const {
    std::string Out;
    for (size_t At = 1; At <= Depth; At++) {
      const Frame &Parent = Frames_[At - 1];
      Out = Parent.Container->is_array() ? boardfile::Index(Out, Parent.Container->size() - 1)
                                         : boardfile::Join(Out, Parent.Key);
    }
    return Out;
  }

  Json &Root_;
  std::vector<Frame> Frames_;
};

Json ParseStrictJson(std::string_view Text) {
  // The parser stops at a NUL as at the end of the text, so what follows one is looked at here.
  const size_t Nul = Text.find('\0');
  Json Root;
  try {
    StrictBuilder Builder(Root);
    Json::sax_parse(Text.substr(0, Nul), &Builder);
    if (Nul != std::string_view::npos) {
      Fail("", "bytes after the JSON value, from byte " + std::to_string(Nul) + " (a NUL)");
    }
    return Root;
  } catch (const Json::parse_error &Error) {
    const std::string What = Error.what();
    if (What.find("expected end of input") != std::string::npos) {
      Fail("", "bytes after the JSON value, from byte " + std::to_string(Error.byte - 1));
    }
    Fail("", "not valid JSON: " + What);
  } catch (const Json::out_of_range &Error) {
    // A number too large even for a double is the parser's range error, not a syntax error.
    Fail("", std::string("not valid JSON: ") + Error.what());
  }
}

}  // namespace

BoardConfig ParseBoardText(std::string_view Text) {
  return ParseBoardJson(ParseStrictJson(Text));
}

nlohmann::json ReadBoardText(std::string_view Text) {
  return ParseStrictJson(Text);
}

BoardConfig LoadBoardFile(const std::filesystem::path &Path) {
  const std::string Name = Path.string();
  std::error_code Status;
  if (!std::filesystem::is_regular_file(Path, Status)) {
    throw BoardError(
        Name + ": cannot read the board file: " +
        (std::filesystem::exists(Path, Status) ? "not a regular file" : "no such file"));
  }
  std::ifstream In(Path, std::ios::binary);
  // One byte beyond the limit tells a file that is too large, or grew since it was sized.
  std::string Text(
      std::min<uint64_t>(std::filesystem::file_size(Path, Status), kMaxBoardFileBytes) + 1, '\0');
  In.read(Text.data(), static_cast<std::streamsize>(Text.size()));
  if (In.bad()) {
    throw BoardError(Name + ": cannot read the board file");
  }
  Text.resize(static_cast<size_t>(In.gcount()));
  if (Text.size() > kMaxBoardFileBytes) {
    throw BoardError(Name + ": larger than " + std::to_string(kMaxBoardFileBytes) +
                     " bytes, the limit for a board file");
  }
  try {
    return ParseBoardText(Text);
  } catch (const BoardError &Error) {
    throw BoardError(Name + ": " + Error.what(), Error.UnknownKey, Error.KnownKeys);
  }
}

}  // namespace sim
