// The files `mcufw capture` reads: the running system's /sys and /dev, or a copy of them under
// another root. Every file is opened here and only here, for reading (OpenForReading), so the
// capture cannot write to a device or file by mistake; the SMBus adapter is driven only with
// read transactions (SmbusAdapter).
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace capture {

// What a read gave: the bytes, or the reason there are none ("No such file or directory").
struct ReadResult {
  std::optional<std::vector<uint8_t>> Bytes;
  std::string Problem;
  explicit operator bool() const { return Bytes.has_value(); }
};

// The outcome of one SMBus read transaction.
struct SmbusReply {
  enum class Kind { Data, NoAcknowledge, Failed } What = Kind::Failed;
  uint8_t Value = 0;    // Data
  std::string Problem;  // Failed: why ("Device or resource busy", "Connection timed out")
};

// One SMBus adapter, as /dev/i2c-N (the i2c-dev driver) or, in a copied tree, a directory of
// that name holding one 256-byte file per 7-bit address (named "0x5D"): the bytes a byte-data
// read of each command gives; an address without a file does not acknowledge; a receive byte
// gives the file's first byte. Only read transactions exist here: byte-data read and receive
// byte. There is no quick command and no write of any kind.
class SmbusAdapter {
 public:
  virtual ~SmbusAdapter() = default;
  virtual SmbusReply ReadByteData(uint8_t Address, uint8_t Command) = 0;
  virtual SmbusReply ReceiveByte(uint8_t Address) = 0;
};

// One open of a file for reading, as the tree recorded it (a test checks the flags).
struct OpenRecord {
  std::string Path;
  int Flags = 0;
};

class SystemTree {
 public:
  // Root "/" reads the running system; any other directory a copy of its trees.
  explicit SystemTree(std::filesystem::path Root);

  // The path as the report shows it: "/sys/..." on the running system, "ROOT/sys/..." otherwise.
  std::string Show(const std::string &Relative) const;
  bool IsRunningSystem() const { return Root_ == "/"; }
  const std::filesystem::path &Root() const { return Root_; }

  // At most MaxBytes of a file (sysfs files, /dev/nvram); a file that has more gives MaxBytes.
  ReadResult Read(const std::string &Relative, size_t MaxBytes) const;
  // The trimmed first line of a small text file (sysfs attributes).
  std::optional<std::string> ReadLine(const std::string &Relative, std::string *Problem) const;
  // The names in a directory, sorted; nothing (and the reason) when it cannot be listed.
  std::optional<std::vector<std::string>> List(const std::string &Relative,
                                               std::string *Problem) const;
  bool Exists(const std::string &Relative) const;
  // The last component of a symbolic link's target (a sysfs "driver" link names the driver).
  std::optional<std::string> LinkName(const std::string &Relative) const;

  // The adapter at Relative ("dev/i2c-0"), or nothing and the reason.
  std::unique_ptr<SmbusAdapter> OpenSmbus(const std::string &Relative, std::string *Problem) const;

  // Every open this tree made, in order.
  const std::vector<OpenRecord> &Opened() const { return *Opened_; }

 private:
  std::filesystem::path Full(const std::string &Relative) const;
  int OpenForReading(const std::filesystem::path &Path) const;

  std::filesystem::path Root_;
  std::shared_ptr<std::vector<OpenRecord>> Opened_;
};

// errno as text.
std::string ErrorText(int Error);

}  // namespace capture
