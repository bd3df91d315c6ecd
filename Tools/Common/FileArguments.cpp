/*
 * Looks over the files a command names, reads inputs whole under a size cap and writes outputs
 * through a stream over a raw descriptor. FileArguments::Check keeps nothing it learns, so
 * ReadInputFile and OutputFile::Open test the file type for themselves, before and after opening.
 * Output bytes gather in FdBuffer, which remembers the first write error until Close turns it into
 * an exception. An output goes through Open, then Stream and, where old bytes were kept, Rewrite,
 * and finally a single Close, after which it must not be used.
 */
#include "Tools/Common/FileArguments.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <streambuf>

namespace toolfiles {

namespace {

namespace fs = std::filesystem;

// Both fields are needed: an inode number is unique only within its device.
struct FileId {
  dev_t Device;
  ino_t Inode;
  bool operator==(const FileId &) const = default;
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
  // weakly_canonical accepts a missing tail, so in /work both "out.bin" and "./out.bin" become
  // "/work/out.bin". If resolving fails, the path is only tidied as text, with links left in it.
  std::error_code Error;
  fs::path Canonical = fs::weakly_canonical(fs::absolute(Path, Error), Error);
  return Error ? fs::absolute(Path).lexically_normal().string() : Canonical.string();
}

// Collects up to 64 KiB before writing to a descriptor it does not own. The first failure is kept
// in Error_, because the stream above can only tell that something failed, not why.
class FdBuffer : public std::streambuf {
 public:
  explicit FdBuffer(int Fd) : Fd_(Fd), Buffer_(1u << 16) { Reset(); }

  int Error() const { return Error_; }
  void Discard() { Reset(); }

 protected:
  int_type overflow(int_type Character) override {
    // Called when the buffer is full: draining makes room, and only then is the character that did
    // not fit stored. An eof argument asks for the drain alone.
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
    // write may take only part: of 10 bytes it may accept 4, and the next round sends the other 6.
    // A result of 0 counts as EIO, so the loop cannot spin without progress.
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
    // Emptied even after a failure, so the unsent bytes are dropped; Error_ stays set and makes
    // each later drain fail too.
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
  // All paths are tested for emptiness before the first stat, so this usage error wins over a
  // missing file named earlier.
  for (const Argument &A : Arguments_) {
    if (A.Path.empty()) {
      throw UsageError(fmt::format("{}: an empty path names no file", A.Option));
    }
  }
  // Each argument by identity: the file it reaches when it exists, else its spelled path.
  std::vector<std::optional<FileId>> Ids;
  // Runs parallel to Ids and Arguments_: each argument adds one entry to both, with an empty
  // string here when the file exists.
  std::vector<std::string> Spelled;
  for (const Argument &A : Arguments_) {
    struct stat Status {};
    if (::stat(A.Path.c_str(), &Status) != 0) {
      // ENOENT is fine for a file still to be created. It also covers a missing parent directory,
      // which then shows up when the output is opened.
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
  // Only written files lead a comparison, but against every other argument, so two inputs may name
  // the same file while any pair with a written member is caught.
  for (size_t Written = 0; Written < Arguments_.size(); Written++) {
    if (Arguments_[Written].Role == Use::Input) {
      continue;
    }
    for (size_t Other = 0; Other < Arguments_.size(); Other++) {
      if (Other == Written) {
        continue;
      }
      // An existing file matches only an equal device and inode, never an absent one. Spellings
      // are compared only when both files are absent, so the empty entries of existing files never
      // match.
      const bool Same = Ids[Written] ? Ids[Other] == Ids[Written]
                                     : !Ids[Other] && Spelled[Other] == Spelled[Written];
      if (Same) {
        const Argument &W = Arguments_[Written];
        const Argument &O = Arguments_[Other];
        throw UsageError(fmt::format("{} {} is the same file as {} {}: it would be overwritten",
                                     W.Option, W.Path, O.Option, O.Path));
      }
    }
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
    // The path may have come to name something else since the stat; fstat describes the file
    // actually opened.
    if (::fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
      throw Fail(KindOf(Status.st_mode));
    }
    const auto TooLarge = [&] {
      return Fail(fmt::format("larger than {} bytes, the limit for a {}", MaxBytes, What));
    };
    if (static_cast<uint64_t>(Status.st_size) > MaxBytes) {
      throw TooLarge();
    }
    // One byte beyond the limit tells a file that grew since it was looked at.
    Bytes.resize(static_cast<size_t>(Status.st_size) + 1);
    size_t Filled = 0;
    while (true) {
      // The buffer must have room before each read, since a read of 0 bytes returns 0 and would
      // pass for the end of the file. With a limit of 100, a file seen at 40 bytes that keeps
      // growing gets buffers of 41, 82 and 101 bytes; filling the last proves it too large.
      if (Filled == Bytes.size()) {
        if (Bytes.size() > MaxBytes) {
          throw TooLarge();
        }
        Bytes.resize(std::min<uint64_t>(MaxBytes + 1, Bytes.size() * 2));
      }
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
    Bytes.resize(Filled);
  } catch (...) {
    ::close(Fd);
    throw;
  }
  ::close(Fd);
  return Bytes;
}

// Buffer must be declared before Out, which holds a pointer to it: it is then built first and
// destroyed last.
struct OutputFile::State {
  State(int OpenFd, std::string OpenPath, std::string_view OpenWhat)
      : Fd(OpenFd), FilePath(std::move(OpenPath)), What(OpenWhat), Buffer(OpenFd), Out(&Buffer) {}
  ~State() {
    // Not closed by its owner (an error cut the work short): what was written still reaches
    // the file, but nobody is told of a failure.
    if (Fd >= 0) {
      Out.flush();
      ::close(Fd);
    }
  }
  int Fd;
  std::string FilePath;
  std::string What;
  FdBuffer Buffer;
  std::ostream Out;
};

// The constructor, moves and destructor are defined here because unique_ptr can delete a State
// only where that type is complete.
OutputFile::OutputFile(std::unique_ptr<State> Opened) : State_(std::move(Opened)) {}
OutputFile::OutputFile(OutputFile &&) noexcept = default;
OutputFile &OutputFile::operator=(OutputFile &&) noexcept = default;
OutputFile::~OutputFile() = default;

OutputFile OutputFile::Open(const std::string &Path, std::string_view What, bool Truncate) {
  const auto Fail = [&](const std::string &Reason) {
    return FileError(fmt::format("cannot write the {} to {}: {}", What, Path, Reason));
  };
  if (Path.empty()) {
    throw UsageError(fmt::format("{}: an empty path names no file", What));
  }
  struct stat Status {};
  // A failed stat is not an error yet: the file may be absent and about to be created, and other
  // causes come back from open.
  if (::stat(Path.c_str(), &Status) == 0 && !S_ISREG(Status.st_mode)) {
    throw Fail(KindOf(Status.st_mode));
  }
  // Not blocking: a FIFO that appears after the look above fails to open instead of waiting.
  const int Fd = ::open(Path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (Fd < 0) {
    throw Fail(std::strerror(errno));
  }
  // open is not asked to truncate, so existing bytes are untouched until the descriptor is known
  // to be a regular file.
  if (::fstat(Fd, &Status) != 0 || !S_ISREG(Status.st_mode)) {
    ::close(Fd);
    throw Fail(KindOf(Status.st_mode));
  }
  if (::fcntl(Fd, F_SETFL, ::fcntl(Fd, F_GETFL) & ~O_NONBLOCK) != 0 ||
      (Truncate && ::ftruncate(Fd, 0) != 0)) {
    // Saved first, because close may change errno.
    const int Error = errno;
    ::close(Fd);
    throw Fail(std::strerror(Error));
  }
  return OutputFile(std::make_unique<State>(Fd, Path, What));
}

std::ostream &OutputFile::Stream() {
  return State_->Out;
}

const std::string &OutputFile::Path() const {
  return State_->FilePath;
}

void OutputFile::Rewrite() {
  State_->Buffer.Discard();
  State_->Out.clear();
  // Both steps are needed: ftruncate leaves the write position where it was, and writing from
  // there would put a gap of zero bytes at the start.
  if (::lseek(State_->Fd, 0, SEEK_SET) != 0 || ::ftruncate(State_->Fd, 0) != 0) {
    throw FileError(fmt::format("cannot write the {} to {}: {}", State_->What, State_->FilePath,
                                std::strerror(errno)));
  }
}

void OutputFile::Close() {
  State_->Out.flush();
  int Error = State_->Buffer.Error();
  // close can itself report a failed write, but an earlier error from the buffer takes precedence.
  if (::close(State_->Fd) != 0 && Error == 0) {
    Error = errno;
  }
  // Marked closed before the throw, so ~State does not flush or close the descriptor again.
  State_->Fd = -1;
  if (Error != 0) {
    throw FileError(fmt::format("cannot write the {} to {}: {}", State_->What, State_->FilePath,
                                std::strerror(Error)));
  }
}

}  // namespace toolfiles
