// A copy of a Linux system's trees as `mcufw capture --root` reads them, written into a
// scratch directory: a q35-like board (host bridge, a PCI-to-PCI bridge with a function behind
// it, the LPC bridge, the SMBus controller at 0xEFA0 with its I2C adapter), a FADT with the PM
// timer at 0x1808, the CMOS through /dev/nvram, the RTC, and the SMBus devices in the replay
// form (one register file per address under dev/i2c-0/). Tests change single files of it to
// make the faults they need.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace capturetest {

using Bytes = std::vector<uint8_t>;

inline void Put(Bytes &Config, size_t At, uint32_t Value, unsigned Width) {
  for (unsigned Byte = 0; Byte < Width / 8; Byte++) {
    Config[At + Byte] = static_cast<uint8_t>(Value >> (8 * Byte));
  }
}

inline Bytes Config(uint16_t Vendor, uint16_t Device, uint16_t ClassWord, uint8_t HeaderType,
                    uint16_t Command = 0x0007) {
  Bytes Config(256, 0);
  Put(Config, 0x00, Vendor, 16);
  Put(Config, 0x02, Device, 16);
  Put(Config, 0x04, Command, 16);
  Put(Config, 0x06, 0x0010, 16);  // status: capabilities list
  Put(Config, 0x0A, ClassWord, 16);
  Config[0x0E] = HeaderType;
  return Config;
}

// The FADT (revision 3, 244 bytes) with the PM timer at Port; Flags at 112; checksum made.
inline Bytes Fadt(uint32_t Port = 0x1808, uint32_t Flags = 0x84A5) {
  Bytes Table(244, 0);
  Table[0] = 'F', Table[1] = 'A', Table[2] = 'C', Table[3] = 'P';
  Put(Table, 4, 244, 32);
  Table[8] = 3;
  Put(Table, 76, Port, 32);
  Table[91] = 4;
  Put(Table, 112, Flags, 32);
  uint8_t Sum = 0;
  for (uint8_t Byte : Table) {
    Sum = static_cast<uint8_t>(Sum + Byte);
  }
  Table[9] = static_cast<uint8_t>(0x100 - Sum);
  return Table;
}

class FixtureTree {
 public:
  explicit FixtureTree(std::filesystem::path Root) : Root_(std::move(Root)) {
    std::filesystem::remove_all(Root_);
    Pci("0000:00:00.0", Config(0x8086, 0x29C0, 0x0600, 0x00));
    Bytes Bridge = Config(0x8086, 0x2940, 0x0604, 0x01);
    Bridge[0x18] = 0, Bridge[0x19] = 1, Bridge[0x1A] = 1;
    Pci("0000:00:1c.0", Bridge);
    Pci("0000:01:00.0", Config(0x1AF4, 0x1041, 0x0200, 0x00));
    Bytes Lpc = Config(0x8086, 0x2918, 0x0601, 0x80);
    Put(Lpc, 0x40, 0x1801, 32);
    Lpc[0x44] = 0x80;
    Pci("0000:00:1f.0", Lpc);
    Bytes Smbus = Config(0x8086, 0x2930, 0x0C05, 0x00, 0x0001);
    Put(Smbus, 0x20, 0xEFA1, 32);
    Smbus[0x40] = 0x01;
    Pci("0000:00:1f.3", Smbus);
    File("sys/bus/pci/devices/0000:00:1f.3/resource",
         Text("0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
              "0x000000000000efa0 0x000000000000efbf 0x0000000000040101\n"));
    std::filesystem::create_directories(Root_ / "sys/bus/pci/devices/0000:00:1f.3/i2c-0");
    File("sys/firmware/acpi/tables/FACP", Fadt());
    Bytes Nvram(114);
    for (size_t At = 0; At < Nvram.size(); At++) {
      Nvram[At] = static_cast<uint8_t>(0x80 + At);
    }
    File("dev/nvram", Nvram);
    File("sys/class/rtc/rtc0/date", Text("2026-01-01\n"));
    File("sys/class/rtc/rtc0/time", Text("12:00:00\n"));
    File("sys/class/dmi/id/product_name", Text("Fixture Board\n"));
    Bytes Mcu(256, 0);
    Mcu[0x0F] = 0x01, Mcu[0x10] = 0x02, Mcu[0x20] = 0x07;
    File("dev/i2c-0/0x5D", Mcu);
    Bytes Spd(256, 0);
    Spd[0] = 0x23;
    File("dev/i2c-0/0x50", Spd);
    File("dev/i2c-0/0x52", Spd);
    File("dev/i2c-0/0x36", Bytes(1, 0));
  }

  const std::filesystem::path &Root() const { return Root_; }

  void File(const std::string &Relative, const Bytes &Data) const {
    const std::filesystem::path Path = Root_ / Relative;
    std::filesystem::create_directories(Path.parent_path());
    std::ofstream(Path, std::ios::binary)
        .write(reinterpret_cast<const char *>(Data.data()),
               static_cast<std::streamsize>(Data.size()));
  }
  void Pci(const std::string &Name, const Bytes &ConfigSpace) const {
    File("sys/bus/pci/devices/" + Name + "/config", ConfigSpace);
  }
  void Remove(const std::string &Relative) const { std::filesystem::remove_all(Root_ / Relative); }

  static Bytes Text(const std::string &Value) { return Bytes(Value.begin(), Value.end()); }

 private:
  std::filesystem::path Root_;
};

}  // namespace capturetest
