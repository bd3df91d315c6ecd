// PCI configuration mechanism #1: addressing, byte lanes, absent functions, writable bits.
#include <gtest/gtest.h>

#include "Sim/Machine.h"

namespace {

// The dword at 0xCF8 selects bus (bits 23..16), device (15..11), function (10..8) and register
// dword (7..2), with bit 31 as enable. The data port's low two bits then choose the byte lane:
// 0x8000FB08 read through 0xCFE is 00:1F.3, register 0x0A.
uint32_t ConfigRead(sim::Machine &M, uint32_t Address, uint16_t Port, unsigned Width) {
  M.Out(0xCF8, Address, 32);
  return M.In(Port, Width);
}

sim::BoardConfig BoardWithBus1() {
  sim::BoardConfig Board = sim::DefaultBoard();
  // Gives the carry case below something to find at 01:00.0. Its class word differs from those the
  // table expects on bus 0, so a hit on the wrong function would show.
  Board.Pci.push_back(
      {.Bus = 1, .Device = 0, .Function = 0, .DeviceId = 0x1234, .ClassWord = 0x0280});
  return Board;
}

TEST(PciMechanism, AddressingAndByteLanes) {
  struct Case {
    const char *Name;
    uint32_t Address;
    uint16_t Port;
    unsigned Width;
    uint32_t Expected;
  };
  // Lanes: the first dword of 00:1F.3 is 0xA1238086, so +1 is 0x80, +3 is 0xA1 and the word at +2
  // is 0xA123. Carry: 32 << 11 = 0x10000 sets bit 16, the lowest bus bit, and leaves device 0, so
  // the address means 01:00.0.
  constexpr Case kCases[] = {
      {"class word of 00:1F.3 at 0xCFE", 0x8000FB08, 0xCFE, 16, 0x0C05},
      {"dword at 0xCFC", 0x8000FB08, 0xCFC, 32, 0x0C050000},
      {"byte at 0xCFD is register +1", 0x8000FB00, 0xCFD, 8, 0x80},
      {"byte at 0xCFF is register +3", 0x8000FB00, 0xCFF, 8, 0xA1},
      {"word at 0xCFE is registers +2/+3", 0x8000FB00, 0xCFE, 16, 0xA123},
      {"register bits 1..0 ignored", 0x8000FB0B, 0xCFE, 16, 0x0C05},
      {"I/O base register", 0x8000FB20, 0xCFC, 16, 0xEFA1},
      // Bits 30..24 hold no address: register 0x10C written there reaches 0x0C.
      {"register 0x10C aliases 0x0C", 0x8100FB0C, 0xCFC, 32, 0x00000000},
      {"register 0x10C class word", 0x8100FB08, 0xCFE, 16, 0x0C05},
      {"device 32 carries into bus 1", 0x80000000u | (32u << 11) | 0x08, 0xCFE, 16, 0x0280},
      {"absent function 00:1F.1", 0x8000F908, 0xCFE, 16, 0xFFFF},
      {"absent function dword", 0x8000F900, 0xCFC, 32, 0xFFFFFFFF},
      {"enable bit clear floats", 0x0000FB08, 0xCFE, 16, 0xFFFF},
      {"host bridge class", 0x80000008, 0xCFE, 16, 0x0600},
      {"root port class", 0x8000E008, 0xCFE, 16, 0x0604},
      {"LPC class", 0x8000F808, 0xCFE, 16, 0x0601},
      {"SATA class", 0x8000FA08, 0xCFE, 16, 0x0106},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    // A fresh machine for each case, so no address register value carries over from the one
    // before.
    sim::Machine M(BoardWithBus1());
    EXPECT_EQ(ConfigRead(M, C.Address, C.Port, C.Width), C.Expected);
    // All ones from an absent function, or with the enable bit clear, are an answer of the
    // configuration mechanism. The port itself is claimed, unlike a port with no device.
    EXPECT_EQ(M.Count().UnclaimedAccesses, 0u);
  }
}

TEST(PciMechanism, DefaultBoardHasOnlyTheListedFunctionsOnBus0) {
  sim::Machine M(sim::DefaultBoard());
  std::vector<std::string> Present;
  for (unsigned Device = 0; Device < 32; Device++) {
    for (unsigned Function = 0; Function < 8; Function++) {
      const uint32_t Address = 0x80000000u | (Device << 11) | (Function << 8);
      // The word at register 0 is the vendor id, and 0xFFFF means that no function answers. All
      // eight functions are probed even when function 0 is absent.
      if (ConfigRead(M, Address, 0xCFC, 16) != 0xFFFF) {
        Present.push_back(std::to_string(Device) + "." + std::to_string(Function));
      }
    }
  }
  EXPECT_EQ(Present, (std::vector<std::string>{"0.0", "28.0", "31.0", "31.2", "31.3"}));
}

TEST(PciMechanism, WritesHonourWritableBitsAndAbsentFunctionsDropThem) {
  sim::Machine M(sim::DefaultBoard());
  // The SMBus I/O base moves in 32-byte steps; bit 0 stays the I/O-space flag.
  M.Out(0xCF8, 0x8000FB20, 32);
  // The low five bits can't be written: 0xF04F keeps 0xF040, and the fixed flag makes it read back
  // as 0xF041. The controller moves to the new base at once.
  M.Out(0xCFC, 0x0000F04F, 32);
  EXPECT_EQ(ConfigRead(M, 0x8000FB20, 0xCFC, 32), 0x0000F041u);
  EXPECT_EQ(M.SmbusHost().Base(), 0xF040);
  // Identification and class are read-only.
  M.Out(0xCF8, 0x8000FB08, 32);
  M.Out(0xCFE, 0x1234, 16);
  EXPECT_EQ(ConfigRead(M, 0x8000FB08, 0xCFE, 16), 0x0C05u);
  // A byte lane write to the host configuration register.
  M.Out(0xCF8, 0x8000FB40, 32);
  // Only the lowest byte of the register is written, and the controller stops decoding its I/O
  // range straight away.
  M.Out(0xCFC, 0x00, 8);
  EXPECT_FALSE(M.SmbusHost().Decoding());
  // Nothing appears at an absent function.
  M.Out(0xCF8, 0x8000F940, 32);
  // The address is 00:1F.1. The write must neither be stored nor bring the function into being, so
  // both the read-back and the presence are checked.
  M.Out(0xCFC, 0x12345678, 32);
  EXPECT_EQ(ConfigRead(M, 0x8000F940, 0xCFC, 32), 0xFFFFFFFFu);
  EXPECT_FALSE(M.Pci().Present(0, 31, 1));
}

// The SMBus controller as 01:00.0, behind the default board's root port 00:1C.0 (buses
// 0 -> 1 -> 1), whose I/O window 0xE000..0xEFFF covers its base 0xEFA0.
sim::BoardConfig ControllerBehindBridge() {
  sim::BoardConfig Board = sim::DefaultBoard();
  // A copy, because the erase below removes the original along with the rest of device 31.
  sim::PciFunction Controller = *Board.FindPci(0, 31, 3);
  std::erase_if(Board.Pci, [](const sim::PciFunction &F) { return F.Device == 31; });
  Controller.Bus = 1;
  Controller.Device = 0;
  Controller.Function = 0;
  Board.Pci.push_back(Controller);
  // The board names the controller's location separately from the function list, so both have to
  // move together.
  Board.SmbusController = {.Bus = 1, .Device = 0, .Function = 0};
  // The low byte is the I/O base and the high byte the limit, and the upper nibble of each gives
  // address bits 15..12. 0xE0 and 0xE0 therefore open 0xE000..0xEFFF.
  Board.FindPci(0, 0x1C, 0)->Registers.push_back({0x1C, 16, 0xE0E0});
  return Board;
}

TEST(PciBridge, DeviceBehindABridgeDecodesOnlyWhatTheBridgeForwards) {
  struct Case {
    const char *Name;
    // A plain function pointer is enough, as the lambdas below capture nothing.
    void (*Change)(sim::BoardConfig &);
    bool Decodes;
  };
  const Case kCases[] = {
      {"window covers the base", [](sim::BoardConfig &) {}, true},
      {"window elsewhere",
       [](sim::BoardConfig &B) {
         // The helper has already listed register 0x1C, and the entry added later wins. 0xD0C0
         // opens 0xC000..0xDFFF, which ends below 0xEFA0.
         B.FindPci(0, 0x1C, 0)->Registers.push_back({0x1C, 16, 0xD0C0});
       },
       false},
      {"empty window: base above limit",
       [](sim::BoardConfig &B) {
         // Base 0xF000 lies above limit 0xEFFF, which is how a bridge expresses that it forwards
         // no I/O.
         B.FindPci(0, 0x1C, 0)->Registers.push_back({0x1C, 16, 0xE0F0});
       },
       false},
      {"bridge I/O decode off",
       [](sim::BoardConfig &B) { B.FindPci(0, 0x1C, 0)->Command = 0x0006; }, false},
      {"32-bit window above 64 KiB",
       [](sim::BoardConfig &B) {
         // Low nibble 1 in both bytes marks a 32-bit window, whose upper halves sit in register
         // 0x30.
         B.FindPci(0, 0x1C, 0)->Registers.push_back({0x1C, 16, 0xE1E1});
         // Both upper halves are 1, so the window becomes 0x1E000..0x1EFFF. A comparison of the
         // low 16 bits alone would wrongly match 0xEFA0.
         B.FindPci(0, 0x1C, 0)->Registers.push_back({0x30, 32, 0x00010001});
       },
       false},
      {"32-bit window in the low 64 KiB",
       [](sim::BoardConfig &B) {
         // The same 32-bit marking without upper halves added leaves 0xE000..0xEFFF, so the
         // marking by itself must not stop forwarding.
         B.FindPci(0, 0x1C, 0)->Registers.push_back({0x1C, 16, 0xE1E1});
       },
       true},
      {"no bridge to bus 1",
       [](sim::BoardConfig &B) {
         // Register 0x19 is the secondary bus number. With 2 there, the bridge no longer leads to
         // bus 1 where the controller sits.
         B.FindPci(0, 0x1C, 0)->Registers.push_back({0x19, 8, 0x02});
       },
       false},
  };
  for (const Case &C : kCases) {
    SCOPED_TRACE(C.Name);
    sim::BoardConfig Board = ControllerBehindBridge();
    C.Change(Board);
    sim::Machine M(Board);
    EXPECT_EQ(M.SmbusHost().Decoding(), C.Decodes);
    // Checks the result from the outside too: a port that the bridge doesn't forward floats like
    // one with no device.
    M.In(0xEFA0, 8);
    EXPECT_EQ(M.Count().UnclaimedAccesses, C.Decodes ? 0u : 1u);
  }
}

TEST(PciBridge, WindowsAreProgrammableAndEveryBridgeOnThePathMustForward) {
  sim::BoardConfig Board = ControllerBehindBridge();
  // A second bridge 01:01.0 to bus 2, and the controller moved behind it.
  sim::PciFunction Inner{.Bus = 1, .Device = 1, .ClassWord = 0x0604, .HeaderType = 0x01};
  // Primary bus 1, secondary 2, subordinate 2, and the same 0xE000..0xEFFF window as the outer
  // bridge.
  Inner.Registers = {{0x18, 8, 0x01}, {0x19, 8, 0x02}, {0x1A, 8, 0x02}, {0x1C, 16, 0xE0E0}};
  Board.Pci.push_back(Inner);
  Board.FindPci(1, 0, 0)->Bus = 2;
  Board.SmbusController.Bus = 2;
  // The outer bridge has to cover buses up to 2, or bus 2 would lie outside the range it forwards.
  Board.FindPci(0, 0x1C, 0)->Registers.push_back({0x1A, 8, 0x02});
  sim::Machine M(Board);
  EXPECT_TRUE(M.SmbusHost().Decoding());
  // Moving the outer window off the controller's base (the low nibble is read-only).
  M.Out(0xCF8, 0x8000E01C, 32);
  // Opens 0xD000..0xDFFF only. The inner bridge still covers the controller, so this shows that
  // one closed bridge on the path is enough.
  M.Out(0xCFC, 0xD0D0, 16);
  EXPECT_EQ(ConfigRead(M, 0x8000E01C, 0xCFC, 16), 0xD0D0u);
  EXPECT_FALSE(M.SmbusHost().Decoding());
  M.Out(0xCF8, 0x8000E01C, 32);
  // The writable upper nibbles are E and E; the F and the 1 are dropped, so it reads back as
  // 0xE0E0 and the path opens again.
  M.Out(0xCFC, 0xEFE1, 16);
  EXPECT_EQ(ConfigRead(M, 0x8000E01C, 0xCFC, 16), 0xE0E0u);
  EXPECT_TRUE(M.SmbusHost().Decoding());
  // The inner bridge's I/O decode off.
  M.Out(0xCF8, 0x80010804, 32);
  // Command register of 01:01.0. 0x06 leaves bit 0, I/O decode, clear while the outer bridge keeps
  // forwarding.
  M.Out(0xCFC, 0x06, 8);
  EXPECT_FALSE(M.SmbusHost().Decoding());
}

TEST(PciMechanism, NarrowAccessAtTheAddressPortIsUnclaimed) {
  sim::Machine M(sim::DefaultBoard());
  M.Out(0xCF8, 0x8000FB08, 32);
  // The address register takes dword accesses only. A narrow one passes it by, so the value
  // written above survives, and no configuration access is counted as no data port was touched.
  M.Out(0xCF8, 0x00, 8);
  EXPECT_EQ(M.In(0xCF9, 8), 0xFFu);
  EXPECT_EQ(M.Count().UnclaimedAccesses, 2u);
  EXPECT_EQ(M.Pci().AddressRegister(), 0x8000FB08u);
  EXPECT_EQ(M.Count().PciConfigAccesses, 0u);
}

}  // namespace
