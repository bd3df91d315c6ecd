// File arguments of the host tools (ffspack, mcufw): every path a user gives is checked before
// anything is read or written, inputs are read with a size cap, and outputs are opened before
// the work that fills them.
//
// A command declares its files in a FileArguments, calls Check(), and only then reads its
// inputs (ReadInputFile) and opens its outputs (OutputFile::Open).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace toolfiles {

// Arguments that cannot be used as given (an empty path, an output that is also an input):
// a usage error, exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that cannot be read or written as asked; the message names it. Exit status 1.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// For a CLI11 validator (CLI::Validator(toolfiles::PathProblem, "FILE")): the reason a path
// argument is unusable, or empty when it names a file. Only the empty path is refused here;
// the file itself is looked at by FileArguments::Check.
std::string PathProblem(std::string &Path);

// The files of one command, checked together.
class FileArguments {
 public:
  // Read; must exist and be a regular file.
  void Input(std::string Option, std::string Path);
  // Created or replaced; if it exists it must be a regular file.
  void Output(std::string Option, std::string Path);
  // Read when it exists, written afterwards (a CMOS file carried from boot to boot): it may be
  // itself, but no other argument.
  void Update(std::string Option, std::string Path);

  // Empty paths are usage errors; a file that is written and is the same file as any other
  // argument (by device and inode, so symbolic and hard links count; by path for files not
  // created yet) is a usage error; a missing input, or an argument that is a directory, FIFO,
  // socket or device, is a FileError naming it. Nothing is opened or written.
  void Check() const;

 private:
  enum class Use { Input, Output, Update };
  struct Argument {
    std::string Option;
    std::string Path;
    Use Role;
  };
  std::vector<Argument> Arguments_;
};

// The bytes of a regular file of at most MaxBytes. What names the kind of file in errors
// ("board file", "table"). Opened without blocking and checked after opening, so a FIFO or
// device put in its place cannot hang or flood the read. Throws FileError naming the file.
std::vector<uint8_t> ReadInputFile(const std::string &Path, uint64_t MaxBytes,
                                   std::string_view What = "file");

// An output file opened and checked (regular, writable) before the work that fills it, so a
// failure to write is found before a boot runs rather than after. Writes go to the file as
// the stream fills; Close reports any write that failed.
class OutputFile {
 public:
  // Truncate false keeps the bytes (for an Update file read after it was opened); the writer
  // then replaces them with Rewrite.
  static OutputFile Open(const std::string &Path, std::string_view What, bool Truncate = true);

  OutputFile(OutputFile &&) noexcept;
  OutputFile &operator=(OutputFile &&) noexcept;
  ~OutputFile();

  std::ostream &Stream();
  const std::string &Path() const;
  // Drops what the file held and what the stream buffered, so the next writes start the file.
  void Rewrite();
  // Flushes and closes; throws FileError naming the file when a write failed. An OutputFile
  // destroyed without Close still flushes, but reports nothing.
  void Close();

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> Opened);
  std::unique_ptr<State> State_;
};

}  // namespace toolfiles
