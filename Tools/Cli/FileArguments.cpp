#include "Tools/Cli/FileArguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <streambuf>

namespace cli {

namespace {

namespace fs = std::filesystem;

struct FileId {
  dev_t Device;
  ino_t Inode;
  auto operator<=>(const FileId &) const = default;
};

// What a file that is not regular is, for the one line that refuses it.
std::string KindOf(mode_t Mode) {
  if (S_ISDIR(Mode)) {
    return "a directory, not a regular file";
  }
  if (S_ISFIFO(Mode)) {
    return "a FIFO, not a regular file";
  }
  if (S_ISSOCK(Mode)) {
    return "a socket, not a regular file";
  }
  if (S_ISCHR(Mode) || S_ISBLK(Mode)) {
    return "a device, not a regular file";
  }
  return "not a regular file";
}

std::string ErrnoText(int Error) {
  return Error == ENOENT ? "no such file" : std::strerror(Error);
}

// A path not created yet, spelled one way: absolute, with the symbolic links of the part that
// exists resolved.
std::string SpelledPath(const std::string &Path) {
  std::error_code Error;
  fs::path Canonical = fs::weakly_canonical(fs::absolute(Path, Error), Error);
  return Error ? fs::absolute(Path).lexically_normal().string() : Canonical.string();
}

class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int Fd) : Fd_(Fd), Buffer_(1u << 16) { Reset(); }

  int Error() const { return Error_; }

 protected:
  int_type overflow(int_type Character) override {
    if (!Drain()) {
      return traits_type::eof();
    }
    if (!traits_type::eq_int_type(Character, traits_type::eof())) {
      *pptr() = traits_type::to_char_type(Character);
      pbump(1);
    }
    return traits_type::not_eof(Character);
  }
  int sync() override { return Drain() ? 0 : -1; }

 private:
  void Reset() { setp(Buffer_.data(), Buffer_.data() + Buffer_.size()); }

  bool Drain() {
    const char *At = pbase();
    while (Error_ == 0 && At < pptr()) {
      const ssize_t Written = ::write(Fd_, At, static_cast<size_t>(pptr() - At));
      if (Written < 0 && errno == EINTR) {
        continue;
      }
      if (Written <= 0) {
        Error_ = Written < 0 ? errno : EIO;
        break;
      }
      At += Written;
    }
    Reset();
    return Error_ == 0;
  }

  int Fd_;
  std::vector<char> Buffer_;
  int Error_ = 0;
};

}  // namespace

std::string PathProblem(std::string &Path) {
  return Path.empty() ? "an empty path names no file" : "";
}

void FileArguments::Input(std::string Option, std::string Path) {
  Arguments_.push_back({std::move(Option), std::move(Path), Use::Input});
}

void FileArguments::Output(std::string Option, std::string Path) {
  Arguments_.push_back({std::move(Option), std::move(Path), Use::Output});
}

void FileArguments::Update(std::string Option, std::string Path) {
  Arguments_.push_back({std::move(Option), std::move(Path), Use::Update});
}

void FileArguments::Check() const {
  for (const Argument &A : Arguments_) {
    if (A.Path.empty()) {
      throw UsageError(fmt::format("{}: an empty path names no file", A.Option));
    }
  }
  // Each argument by identity: the file it reaches when it exists, else its spelled path.
  std::vector<std::optional<FileId>> Ids;
  std::vector<std::string> Spelled;
  for (const Argument &A : Arguments_) {
    struct stat Status {};
    if (::stat(A.Path.c_str(), &Status) != 0) {
      if (errno != ENOENT || A.Role == Use::Input) {
        throw FileError(fmt::format("{} {}: {}", A.Option, A.Path, ErrnoText(errno)));
      }
      Ids.push_back(std::nullopt);
      Spelled.push_back(SpelledPath(A.Path));
      continue;
    }
    if (!S_ISREG(Status.st_mode)) {
      throw FileError(fmt::format("{} {}: {}", A.Option, A.Path, KindOf(Status.st_mode)));
    }
    Ids.push_back(FileId{Status.st_dev, Status.st_ino});
    Spelled.push_back("");
  }
  // Each file, by identity, to the arguments that name it: one pass, however many there are.
  std::map<FileId, std::vector<size_t>> ByFile;
  std::map<std::string, std::vector<size_t>> ByPath;
  for (size_t Index = 0; Index < Arguments_.size(); Index++) {
    if (Ids[Index]) {
      ByFile[*Ids[Index]].push_back(Index);
    } else {
      ByPath[Spelled[Index]].push_back(Index);
    }
  }
  const auto Refuse = [&](const std::vector<size_t> &Same) {
    for (size_t Written : Same) {
      if (Arguments_[Written].Role == Use::Input) {
        continue;
      }
      for (size_t Other : Same) {
        if (Other != Written) {
          const Argument &W = Arguments_[Written];
          const Argument &O = Arguments_[Other];
          throw UsageError(fmt::format("{} {} is the same file as {} {}: it would be overwritten",
                                       W.Option, W.Path, O.Option, O.Path));
        }
      }
    }
  };
  for (const auto &[Id, Same] : ByFile) {
    Refuse(Same);
  }
  for (const auto &[Path, Same] : ByPath) {
    Refuse(Same);
  }
}

std::vector<uint8_t> ReadInputFile(const std::string &Path, uint64_t MaxBytes,
                                   std::string_view What) {
  const auto Fail = [&](const std::string &Reason) {
    return FileError(fmt::format("cannot read {} {}: {}", What, Path, Reason));
  };
  if (Path.empty()) {
    throw UsageError(fmt::format("{}: an empty path names no file", What));
  }
  // Looked at before it is opened (opening some devices does something), and again after.
  struct stat Status {};
  if (::stat(Path.c_str(), &Status) != 0) {
    throw Fail(ErrnoText(errno));
  }
  if (!S_ISREG(Status.st_mode)) {
    throw Fail(KindOf(Status.st_mode));
  }
  const int Fd = ::open(Path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (Fd < 0) {
    throw Fail(ErrnoText(errno));
  }
  std::vector<uint8_t> Bytes;
  try {
    if (::fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
      throw Fail(KindOf(Status.st_mode));
    }
    if (static_cast<uint64_t>(Status.st_size) > MaxBytes) {
      throw Fail(fmt::format("larger than {} bytes, the limit for a {}", MaxBytes, What));
    }
    // Read up to one byte beyond the size the file had when it was opened: a file that grows,
    // shrinks or is rewritten meanwhile is refused rather than cut off or taken half old.
    const struct stat Opened = Status;
    const size_t Expected = static_cast<size_t>(Opened.st_size);
    Bytes.resize(Expected + 1);
    size_t Filled = 0;
    while (Filled < Bytes.size()) {
      const ssize_t Got = ::read(Fd, Bytes.data() + Filled, Bytes.size() - Filled);
      if (Got < 0 && errno == EINTR) {
        continue;
      }
      if (Got < 0) {
        throw Fail(ErrnoText(errno));
      }
      if (Got == 0) {
        break;
      }
      Filled += static_cast<size_t>(Got);
    }
    if (Filled != Expected) {
      throw Fail(fmt::format(
          "it changed while it was read ({} bytes when it was opened, {} read)", Expected,
          Filled > Expected ? fmt::format("more than {}", Expected) : fmt::format("{}", Filled)));
    }
    if (::fstat(Fd, &Status) != 0 || Status.st_size != Opened.st_size ||
        Status.st_mtim.tv_sec != Opened.st_mtim.tv_sec ||
        Status.st_mtim.tv_nsec != Opened.st_mtim.tv_nsec) {
      throw Fail("it changed while it was read (written to meanwhile)");
    }
    // Exactly the file's bytes: a reader that looks past the end touches no allocation of
    // ours, so the sanitizer build sees it.
    Bytes =
        std::vector<uint8_t>(Bytes.begin(), Bytes.begin() + static_cast<std::ptrdiff_t>(Filled));
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  return Bytes;
}

struct OutputFile::State {
  State(int OpenFd, std::string OpenPath, std::string OpenTarget, std::string OpenTemporary,
        std::string_view OpenWhat)
      : Fd(OpenFd),
        FilePath(std::move(OpenPath)),
        Target(std::move(OpenTarget)),
        Temporary(std::move(OpenTemporary)),
        What(OpenWhat),
        Buffer(OpenFd),
        Out(&Buffer) {}
  ~State() {
    // Never committed (an error cut the work short, or another output failed): the target
    // stays as it was and the temporary file goes.
    if (Fd >= 0) {
      ::close(Fd);
    }
    if (!Temporary.empty()) {
      ::unlink(Temporary.c_str());
    }
  }
  FileError Failed(int Error) const {
    return FileError(
        fmt::format("cannot write the {} to {}: {}", What, FilePath, std::strerror(Error)));
  }
  int Fd;
  std::string FilePath;   // as the user gave it
  std::string Target;     // the file it names, symbolic links resolved
  std::string Temporary;  // beside Target; empty once renamed
  std::string What;
  FdBuffer Buffer;
  std::ostream Out;
};

OutputFile::OutputFile(std::unique_ptr<State> Opened) : State_(std::move(Opened)) {}
OutputFile::OutputFile(OutputFile &&) noexcept = default;
OutputFile &OutputFile::operator=(OutputFile &&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::Open(const std::string &Path, std::string_view What) {
  const auto Fail = [&](const std::string &Reason) {
    return FileError(fmt::format("cannot write the {} to {}: {}", What, Path, Reason));
  };
  if (Path.empty()) {
    throw UsageError(fmt::format("{}: an empty path names no file", What));
  }
  // A link is followed: the file it names is replaced and the link stays.
  std::error_code Error;
  fs::path Target = fs::weakly_canonical(fs::absolute(Path), Error);
  if (Error) {
    throw Fail(Error.message());
  }
  struct stat Status {};
  mode_t Mode = 0;
  if (::stat(Target.c_str(), &Status) == 0) {
    if (!S_ISREG(Status.st_mode)) {
      throw Fail(KindOf(Status.st_mode));
    }
    // Replacing a file is writing it: one the user may not write is refused as before.
    if (::access(Target.c_str(), W_OK) != 0) {
      throw Fail(std::strerror(errno));
    }
    Mode = Status.st_mode & 07777;
  } else if (errno != ENOENT) {
    throw Fail(std::strerror(errno));
  } else {
    const mode_t Mask = ::umask(0);
    ::umask(Mask);
    Mode = 0666 & ~Mask;
  }
  std::string Temporary =
      (Target.parent_path() / fmt::format(".{}.XXXXXX", Target.filename().string())).string();
  const int Fd = ::mkostemp(Temporary.data(), O_CLOEXEC);
  if (Fd < 0) {
    throw Fail(std::strerror(errno));
  }
  auto Opened = std::make_unique<State>(Fd, Path, Target.string(), Temporary, What);
  if (::fchmod(Fd, Mode) != 0) {
    throw Opened->Failed(errno);
  }
  return OutputFile(std::move(Opened));
}

std::ostream &OutputFile::Stream() {
  return State_->Out;
}

const std::string &OutputFile::Path() const {
  return State_->FilePath;
}

void OutputFile::Close() {
  if (State_->Fd < 0) {
    return;
  }
  State_->Out.flush();
  int Error = State_->Buffer.Error();
  if (::close(State_->Fd) != 0 && Error == 0) {
    Error = errno;
  }
  State_->Fd = -1;
  if (Error != 0) {
    throw State_->Failed(Error);
  }
}

void OutputFile::Commit() {
  Close();
  if (::rename(State_->Temporary.c_str(), State_->Target.c_str()) != 0) {
    throw State_->Failed(errno);
  }
  State_->Temporary.clear();
}

void CommitOutputs(std::span<OutputFile *const> Files, std::vector<std::string> &Errors) {
  for (OutputFile *File : Files) {
    if (File == nullptr) {
      continue;
    }
    try {
      File->Close();
    } catch (const FileError &Error) {
      Errors.push_back(Error.what());
    }
  }
  // Renamed only when every one is whole, so a failure leaves every target as it was.
  for (OutputFile *File : Files) {
    if (File == nullptr || !Errors.empty()) {
      continue;
    }
    try {
      File->Commit();
    } catch (const FileError &Error) {
      Errors.push_back(Error.what());
    }
  }
}

void WriteWholeFiles(std::span<const WholeFile> Files) {
  std::vector<OutputFile> Opened;
  for (const WholeFile &File : Files) {
    Opened.push_back(OutputFile::Open(File.Path, File.What));
  }
  std::vector<OutputFile *> Each;
  for (size_t Index = 0; Index < Files.size(); Index++) {
    Opened[Index].Stream().write(reinterpret_cast<const char *>(Files[Index].Bytes.data()),
                                 static_cast<std::streamsize>(Files[Index].Bytes.size()));
    Each.push_back(&Opened[Index]);
  }
  std::vector<std::string> Errors;
  CommitOutputs(Each, Errors);
  if (!Errors.empty()) {
    throw FileError(Errors.front());
  }
}

}  // namespace cli
