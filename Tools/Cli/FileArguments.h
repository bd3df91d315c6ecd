// File arguments of the host tools (ffspack, mcufw): every path a user gives is checked before
// anything is read or written, inputs are read with a size cap, and outputs are opened before
// the work that fills them.
//
// A command declares its files in a FileArguments, calls Check(), and only then reads its
// inputs (ReadInputFile) and opens its outputs (OutputFile::Open, WriteWholeFiles).
#pragma once

#include <cstdint>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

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

// For a CLI11 validator (CLI::Validator(cli::PathProblem, "FILE")): the reason a path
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

// An output written through a temporary file beside it, renamed onto it once it is whole, so
// the file named is either as it was or the complete new one: an error, a full disk or a run
// cut short never leaves it created, truncated or half written. Opened before the work that
// fills it (the target is checked to be a regular file the user may write, or absent, and the
// temporary file is created), so a failure to write is found before a boot runs rather than
// after. A symbolic link is followed: the file it names is replaced, the link stays.
class OutputFile {
 public:
  static OutputFile Open(const std::string &Path, std::string_view What);

  OutputFile(OutputFile &&) noexcept;
  OutputFile &operator=(OutputFile &&) noexcept;
  // Removes the temporary file unless it was committed; the target stays as it was.
  ~OutputFile();

  std::ostream &Stream();
  const std::string &Path() const;
  // Flushes and closes the temporary file; throws FileError naming the file when a write
  // failed. The target is not touched yet.
  void Close();
  // Closes, then renames the temporary file onto the target.
  void Commit();

 private:
  struct State;
  explicit OutputFile(std::unique_ptr<State> Opened);
  std::unique_ptr<State> State_;
};

// The outputs of one command, all or none: each is closed, and only when every one was
// written whole (and Errors holds nothing from before) are they renamed into place. A failure
// adds one line to Errors per file; null entries are skipped. A rename that fails after others
// succeeded (the directory changed under the command) is reported the same way.
void CommitOutputs(std::span<OutputFile *const> Files, std::vector<std::string> &Errors);

// Outputs whose bytes are known in full, written all or none by CommitOutputs; throws
// FileError naming the first file that could not be written.
struct WholeFile {
  std::string Path;
  std::string_view What;
  std::span<const uint8_t> Bytes;
};
void WriteWholeFiles(std::span<const WholeFile> Files);

}  // namespace cli
