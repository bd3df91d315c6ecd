/*
 * Reads files, directories, links and SMBus adapters below one root, which is either the running
 * system's / or a copy of its trees. Paths come in relative to that root and Full joins them to
 * it; Read and OpenSmbus then take their descriptors from OpenForReading, which logs each open in
 * a list that copies of the tree share. OpenSmbus chooses by what the path is: a character device
 * gets an adapter that issues ioctls, a directory one that answers from register files through
 * Exists and Read. A failed system call comes back as an empty or failed result.
 */
#include "Tools/Mcufw/Capture/CaptureTree.h"

#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace capture {

namespace fs = std::filesystem;

std::string ErrorText(int Error) {
  return std::strerror(Error);
}

namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  // Takes ownership of Fd. A negative value is accepted, so the result of a failed open can be
  // passed in directly and tested with Get.
  explicit Descriptor(int Fd) : Fd_(Fd) {}
  ~Descriptor() {
    if (Fd_ >= 0) {
      close(Fd_);
    }
  }
  // A copy would close the same number twice, and by the second close that number could belong to
  // another file.
  Descriptor(const Descriptor &) = delete;
  Descriptor &operator=(const Descriptor &) = delete;
  int Get() const { return Fd_; }

 private:
  int Fd_;
};

// /dev/i2c-N through i2c-dev. I2C_SLAVE (not I2C_SLAVE_FORCE) picks the address, so an address
// a kernel driver holds is refused with EBUSY rather than read behind the driver's back.
class DeviceAdapter : public SmbusAdapter {
 public:
  explicit DeviceAdapter(int Fd) : Fd_(Fd) {}

  SmbusReply ReadByteData(uint8_t Address, uint8_t Command) override {
    return Read(Address, I2C_SMBUS_BYTE_DATA, Command);
  }
  SmbusReply ReceiveByte(uint8_t Address) override { return Read(Address, I2C_SMBUS_BYTE, 0); }

 private:
  // The one transaction this adapter makes: read_write is always I2C_SMBUS_READ.
  SmbusReply Read(uint8_t Address, uint32_t Size, uint8_t Command) {
    SmbusReply Reply;
    // The address is a setting of the descriptor, not part of the request, so it is set before
    // each transaction. Without this a read would go to the address used last.
    if (ioctl(Fd_.Get(), I2C_SLAVE, static_cast<unsigned long>(Address)) < 0) {
      Reply.Problem = ErrorText(errno);
      return Reply;
    }
    i2c_smbus_data Data{};
    i2c_smbus_ioctl_data Request{};
    Request.read_write = I2C_SMBUS_READ;
    Request.command = Command;
    Request.size = Size;
    Request.data = &Data;
    if (ioctl(Fd_.Get(), I2C_SMBUS, &Request) < 0) {
      // i2c-i801 and most adapters give ENXIO for an address nobody acknowledges.
      if (errno == ENXIO) {
        Reply.What = SmbusReply::Kind::NoAcknowledge;
      } else {
        Reply.Problem = ErrorText(errno);
      }
      return Reply;
    }
    Reply.What = SmbusReply::Kind::Data;
    // For both sizes used here, byte data and byte, the kernel leaves the result in the union's
    // byte member.
    Reply.Value = Data.byte;
    return Reply;
  }

  Descriptor Fd_;
};

// The copied form: one file of register values per address.
class ReplayAdapter : public SmbusAdapter {
 public:
  // Keeps a reference to Tree, so the tree must outlive the adapter.
  ReplayAdapter(const SystemTree &Tree, std::string Directory)
      : Tree_(Tree), Directory_(std::move(Directory)) {}

  SmbusReply ReadByteData(uint8_t Address, uint8_t Command) override {
    return At(Address, Command);
  }
  SmbusReply ReceiveByte(uint8_t Address) override { return At(Address, 0); }

 private:
  // Address 0x5D with command 0x10 gives the byte at offset 16 of "0x5D" in the directory. The
  // file is read again on each call, and What stays Failed unless a branch changes it.
  SmbusReply At(uint8_t Address, uint8_t Command) {
    SmbusReply Reply;
    // The digits are upper case and padded to two: address 0x5D looks for "0x5D", address 8 for
    // "0x08". On a case-sensitive file system a file named "0x5d" is not found and counts as no
    // acknowledge.
    const std::string File = fmt::format("{}/0x{:02X}", Directory_, Address);
    if (!Tree_.Exists(File)) {
      Reply.What = SmbusReply::Kind::NoAcknowledge;
      return Reply;
    }
    const ReadResult Bytes = Tree_.Read(File, 256);
    if (!Bytes) {
      Reply.Problem = Bytes.Problem;
    } else if (Command >= Bytes.Bytes->size()) {
      Reply.Problem = fmt::format("{} holds {} bytes, not register 0x{:02X}", Tree_.Show(File),
                                  Bytes.Bytes->size(), Command);
    } else {
      Reply.What = SmbusReply::Kind::Data;
      Reply.Value = (*Bytes.Bytes)[Command];
    }
    return Reply;
  }

  const SystemTree &Tree_;
  std::string Directory_;
};

}  // namespace

SystemTree::SystemTree(fs::path Root)
    : Root_(std::move(Root)), Opened_(std::make_shared<std::vector<OpenRecord>>()) {}

// Relative must not begin with a slash: joining an absolute path replaces the root, so "/sys/x"
// would leave a copied tree and name the running system's file.
fs::path SystemTree::Full(const std::string &Relative) const {
  return Root_ / Relative;
}

std::string SystemTree::Show(const std::string &Relative) const {
  return IsRunningSystem() ? "/" + Relative : (Root_ / Relative).string();
}

// The only open of the capture. O_RDONLY: nothing opened here can be written through.
// O_NONBLOCK: a FIFO or a device put in a file's place cannot hang the read. O_NOCTTY: a
// terminal device does not become the process's controlling terminal.
int SystemTree::OpenForReading(const fs::path &Path) const {
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  // Recorded before the open, so failed attempts are listed too, and nothing runs after open that
  // could change the errno the callers read.
  Opened_->push_back({Path.string(), kFlags});
  return open(Path.c_str(), kFlags);
}

ReadResult SystemTree::Read(const std::string &Relative, size_t MaxBytes) const {
  ReadResult Result;
  Descriptor Fd(OpenForReading(Full(Relative)));
  if (Fd.Get() < 0) {
    Result.Problem = ErrorText(errno);
    return Result;
  }
  struct stat Status {};
  // Opening a directory read-only succeeds, so it has to be recognised here to give a clear
  // reason.
  if (fstat(Fd.Get(), &Status) == 0 && S_ISDIR(Status.st_mode)) {
    Result.Problem = "a directory, not a file";
    return Result;
  }
  std::vector<uint8_t> Bytes(MaxBytes);
  size_t Have = 0;
  // One read may return less than asked, so only 0 bytes or a full buffer ends the loop. With
  // MaxBytes 4096, a 7-byte file gives 7, then 0. An error midway discards what was already read.
  while (Have < MaxBytes) {
    const ssize_t Got = read(Fd.Get(), Bytes.data() + Have, MaxBytes - Have);
    if (Got < 0 && errno == EINTR) {
      continue;
    }
    if (Got < 0) {
      Result.Problem = ErrorText(errno);
      return Result;
    }
    if (Got == 0) {
      break;
    }
    Have += static_cast<size_t>(Got);
  }
  Bytes.resize(Have);
  Result.Bytes = std::move(Bytes);
  return Result;
}

// An empty file gives an empty string, not nullopt. Problem may be null and is left alone on
// success.
std::optional<std::string> SystemTree::ReadLine(const std::string &Relative,
                                                std::string *Problem) const {
  const ReadResult Bytes = Read(Relative, 4096);
  if (!Bytes) {
    if (Problem != nullptr) {
      *Problem = Bytes.Problem;
    }
    return std::nullopt;
  }
  std::string Text(Bytes.Bytes->begin(), Bytes.Bytes->end());
  Text = Text.substr(0, Text.find('\n'));
  while (!Text.empty() && (Text.back() == ' ' || Text.back() == '\r' || Text.back() == '\t')) {
    Text.pop_back();
  }
  return Text;
}

std::optional<std::vector<std::string>> SystemTree::List(const std::string &Relative,
                                                         std::string *Problem) const {
  std::error_code Error;
  std::vector<std::string> Names;
  fs::directory_iterator It(Full(Relative), Error);
  // The increment that takes an error code does not throw. It can fail midway, so Error is tested
  // again after the loop and a partial list is never returned.
  for (; !Error && It != fs::directory_iterator(); It.increment(Error)) {
    Names.push_back(It->path().filename().string());
  }
  if (Error) {
    if (Problem != nullptr) {
      *Problem = Error.message();
    }
    return std::nullopt;
  }
  // Directory order is unspecified. The sort compares characters, so "i2c-10" comes before
  // "i2c-2".
  std::sort(Names.begin(), Names.end());
  return Names;
}

bool SystemTree::Exists(const std::string &Relative) const {
  std::error_code Error;
  return fs::exists(Full(Relative), Error);
}

// Only the link's text is read, so the target need not exist: "../../bus/pci/drivers/foo" gives
// "foo".
std::optional<std::string> SystemTree::LinkName(const std::string &Relative) const {
  std::error_code Error;
  const fs::path Target = fs::read_symlink(Full(Relative), Error);
  if (Error) {
    return std::nullopt;
  }
  return Target.filename().string();
}

// Problem must not be null here, unlike in ReadLine and List. A directory's adapter refers back to
// this tree, which must outlive it.
std::unique_ptr<SmbusAdapter> SystemTree::OpenSmbus(const std::string &Relative,
                                                    std::string *Problem) const {
  std::error_code Error;
  const fs::file_status Status = fs::status(Full(Relative), Error);
  if (Error) {
    *Problem = Error.message();
    return nullptr;
  }
  if (fs::is_directory(Status)) {
    return std::make_unique<ReplayAdapter>(*this, Relative);
  }
  if (!fs::is_character_file(Status)) {
    *Problem = "neither an i2c-dev device nor a directory of register files";
    return nullptr;
  }
  const int Fd = OpenForReading(Full(Relative));
  if (Fd < 0) {
    *Problem = ErrorText(errno);
    return nullptr;
  }
  return std::make_unique<DeviceAdapter>(Fd);
}

}  // namespace capture
