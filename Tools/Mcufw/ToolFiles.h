// Files the mcufw commands read and write. The checks behind them are Tools/Cli's
// FileArguments (shared with ffspack); a command that takes a file:
//
//   1. gives the option CLI::Validator(cli::PathProblem, "FILE") (an empty path is a
//      usage error rather than "not given"),
//   2. declares every file argument in one FileArguments (Input, Output, Update) and calls
//      Check() before it reads or writes anything,
//   3. reads inputs with ReadInputFile (a size cap per kind of file, below) and opens its
//      outputs with OutputFile::Open before the work that fills them, closing them after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Sim/Board.h"
#include "Tools/Cli/EscapeText.h"
#include "Tools/Cli/FileArguments.h"
#include "Tools/Flash/FlashImage.h"
#include "Tools/Mcufw/Table/TableText.h"

namespace sim {
class Machine;
}

namespace mcufw {

using cli::CommitOutputs;
using cli::EscapeText;
using cli::FileArguments;
using cli::FileError;
using cli::OutputFile;
using cli::ReadInputFile;

// Size caps of the files mcufw reads.
constexpr uint64_t kMaxTableFileBytes = 16u << 20;  // text or bytes; a table's size is a u32
// An image is a PE32, TE or FFS file, a volume or a whole flash image: the flash cap holds.
constexpr uint64_t kMaxImageFileBytes = flash::kMaxFlashImageBytes;
constexpr uint64_t kMaxBoardFileBytes = sim::kMaxBoardFileBytes;
constexpr uint64_t kCmosFileBytes = 256;

// The bytes of a table file: FILE.rtbl is assembled from text, any other file is taken as the
// packed bytes. Throws FileError, or a TableTextError for the text, naming the file. Records
// (may be null) receives the line and offset of each record of a text.
std::vector<uint8_t> ReadTableFile(const std::string &File,
                                   std::vector<AssembledRecord> *Records = nullptr);
bool IsTableText(const std::string &File);

// An optional output of a run (--io-log, --trace, --vcd): opened before the run when File is
// given, filled as it goes or by Finish after it, and committed with the command's other
// outputs (CommitOutputs): a failure is not thrown but kept in the errors, so that the run's
// report is still printed (then the errors, exit status 1).
class RunOutput {
 public:
  RunOutput(const std::string &File, const char *What);
  bool Given() const { return Out_.has_value(); }
  std::ostream &Stream() { return Out_->Stream(); }
  template <typename Writer>
  void Finish(Writer &&Write) {
    if (Out_) {
      Write(Out_->Stream());
    }
  }
  OutputFile *File() { return Out_ ? &*Out_ : nullptr; }

 private:
  std::optional<OutputFile> Out_;
};

// The files of a run on the board, each when given (not empty): --board read, --io-log,
// --trace and --vcd written.
void AddRunFiles(FileArguments &Files, const std::string &Board, const std::string &IoLog,
                 const std::string &Trace, const std::string &Vcd);

// The errors CommitOutputs kept, one line each on stderr ("mcufw: ..."); true when there were none.
bool ReportWriteErrors(const std::vector<std::string> &Errors);

// One JSON string per line; bytes that are not UTF-8 become U+FFFD.
void WriteTrace(std::ostream &Out, const std::vector<std::string> &Trace);

// The board file, or the built-in board when File is empty. Throws naming the file and field.
sim::BoardConfig LoadBoardOrDefault(const std::string &File);
// "; did you mean 'class'?" for a board-file key that is a slip of one the object takes; ""
// for any other error.
std::string KeyHint(const sim::BoardError &Error);

// A --cmos file: loaded into the machine when it exists, its output opened at once (so a file
// that cannot be written is found before the boot), the CMOS written to it after the boot and
// committed with the command's other outputs. Until then the file stays as it was.
class CmosFile {
 public:
  // Path empty: no file, every call does nothing.
  CmosFile(const std::string &Path, sim::Machine &Machine);
  void Save(const sim::Machine &Machine);
  OutputFile *File() { return Out_ ? &*Out_ : nullptr; }

 private:
  std::optional<OutputFile> Out_;
};

}  // namespace mcufw
