// The variable-store reader on stores built as flash holds them: every copy with its state,
// the live one chosen as the variable service chooses it, both header forms, and stores that
// stop making sense read up to the fault with the place named.
#include <gtest/gtest.h>

#include "Tests/Tools/Flash/VariableStoreBuilder.h"
#include "Tools/Flash/VariableStore.h"

namespace {

using storetest::Bytes;
using storetest::SetupVariable;
using storetest::StoreVolume;
using storetest::Variable;

const flash::Guid kSetupGuid = flash::GuidBytes(SetupVariable(0).VendorGuid);
constexpr EFI_GUID kOtherGuid = {
    0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}};

uint8_t OptionOf(const flash::StoreVariable *Variable) {
  return Variable == nullptr ? 0 : Variable->Data.at(0xD3F);
}

TEST(VariableStore, ListsEveryCopyWithItsStateAndTheAddedOneIsLive) {
  for (bool Authenticated : {false, true}) {
    SCOPED_TRACE(Authenticated ? "authenticated" : "plain");
    const Bytes Volume = StoreVolume({SetupVariable(0x11, 0x3C),
                                      {u"Timeout", kOtherGuid, VAR_ADDED, 0x07, {5, 0}},
                                      SetupVariable(0x22, VAR_ADDED),
                                      {u"Lang", kOtherGuid, 0x3D, 0x07, {'e', 'n', 'g'}},
                                      {u"Boot0000", kOtherGuid, VAR_HEADER_VALID_ONLY, 0x07, {}}},
                                     0x10000, Authenticated);
    const flash::VariableStore Store = flash::ReadVariableStore(Volume);
    EXPECT_EQ(Store.Authenticated, Authenticated);
    EXPECT_EQ(Store.Stop, std::nullopt);
    EXPECT_EQ(Store.StoreOffset, 72u);
    EXPECT_EQ(Store.StoreSize, 0x10000u - 72);
    ASSERT_EQ(Store.Variables.size(), 5u);
    const uint32_t Header = Authenticated ? 60 : 32;
    EXPECT_EQ(Store.Variables[0].Offset, 72u + 28);
    EXPECT_EQ(Store.Variables[0].DataOffset, 72u + 28 + Header + 12);
    // A variable of odd length puts the next header on the store's next 4-byte boundary.
    EXPECT_EQ(Store.Variables[1].Offset, (Store.Variables[0].DataOffset + 0xD89 + 3) / 4 * 4);
    const flash::VariableState States[] = {
        flash::VariableState::Deleted, flash::VariableState::Added, flash::VariableState::Added,
        flash::VariableState::Deleted, flash::VariableState::HeaderOnly};
    for (size_t Index = 0; Index < 5; Index++) {
      EXPECT_EQ(Store.Variables[Index].State, States[Index]) << Index;
      EXPECT_TRUE(Store.Variables[Index].NameTerminated);
    }
    EXPECT_EQ(flash::VariableNameText(Store.Variables[1].Name), "Timeout");
    EXPECT_EQ(flash::VariableAttributesText(Store.Variables[1].Attributes),
              "non-volatile, boot service, runtime");
    EXPECT_EQ(OptionOf(flash::LiveVariable(Store, u"Setup", kSetupGuid)), 0x22);
    EXPECT_EQ(flash::LiveVariable(Store, u"Lang", flash::GuidBytes(kOtherGuid)), nullptr);
    EXPECT_EQ(flash::LiveVariable(Store, u"Setup", flash::GuidBytes(kOtherGuid)), nullptr);
  }
}

// A copy in deleted transition is what the service returns only while no added copy exists,
// wherever the added copy lies.
TEST(VariableStore, CopyInTransitionIsLiveOnlyWithoutAnAddedOne) {
  struct Case {
    const char *Name;
    std::vector<Variable> Variables;
    uint8_t Live;  // 0: none
  };
  const Case kCases[] = {
      {"transition alone", {SetupVariable(0x31, VAR_IN_DELETED_TRANSITION)}, 0x31},
      {"transition, then added",
       {SetupVariable(0x31, VAR_IN_DELETED_TRANSITION), SetupVariable(0x32)},
       0x32},
      {"added, then transition",
       {SetupVariable(0x32), SetupVariable(0x31, VAR_IN_DELETED_TRANSITION)},
       0x32},
      {"deleted after a transition", {SetupVariable(0x31, 0x3C)}, 0},
      {"header only", {SetupVariable(0x31, VAR_HEADER_VALID_ONLY)}, 0},
      {"unknown state", {SetupVariable(0x31, 0x1F)}, 0},
  };
  for (const Case &Each : kCases) {
    SCOPED_TRACE(Each.Name);
    const auto Store = flash::ReadVariableStore(StoreVolume(Each.Variables));
    EXPECT_EQ(OptionOf(flash::LiveVariable(Store, u"Setup", kSetupGuid)), Each.Live);
  }
}

// Damage at a known place: the variables before it are read, the reason names the place.
TEST(VariableStore, StoreThatStopsMakingSenseIsReadUpToTheFault) {
  const Bytes Good = StoreVolume({SetupVariable(0x22), {u"X", kOtherGuid, VAR_ADDED, 7, {1}}});
  const auto First = flash::ReadVariableStore(Good);
  ASSERT_EQ(First.Variables.size(), 2u);
  const uint32_t Second = First.Variables[1].Offset;
  const uint32_t Free = First.End;
  struct Case {
    const char *Name;
    size_t At;
    std::vector<uint8_t> Bytes;
    size_t Read;
    const char *Stop;
  };
  const Case kCases[] = {
      {"start id neither variable nor erased", Second, {0x12, 0x34}, 1, "start id 0x3412"},
      {"data size beyond the store",
       Second + 12,
       {0xFF, 0xFF, 0x00, 0x00},
       1,
       "reach past the store's end"},
      {"name size beyond the store", Second + 8, {0x00, 0x00, 0x01, 0x00}, 1, "a name of 65536"},
      {"a stray byte in the free space", Free + 100, {0x00}, 2, "free space from"},
      {"store signature", 72, {0x00}, 0, "is no variable store's"},
      {"store size beyond the volume",
       72 + 16,
       {0xFF, 0xFF, 0xFF, 0x00},
       0,
       "does not fit the volume"},
  };
  for (const Case &Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Bytes Broken = Good;
    std::copy(Each.Bytes.begin(), Each.Bytes.end(),
              Broken.begin() + static_cast<std::ptrdiff_t>(Each.At));
    const auto Store = flash::ReadVariableStore(Broken);
    EXPECT_EQ(Store.Variables.size(), Each.Read);
    ASSERT_TRUE(Store.Stop.has_value());
    EXPECT_NE(Store.Stop->find(Each.Stop), std::string::npos) << *Store.Stop;
  }
  // Every cut of the volume: read up to where it ends, never past it.
  for (size_t Size = 0; Size <= Free + 8; Size += 7) {
    const auto Store = flash::ReadVariableStore(std::span<const uint8_t>(Good).subspan(0, Size));
    EXPECT_LE(Store.Variables.size(), 2u);
    EXPECT_TRUE(Store.Stop.has_value()) << Size;
  }
}

TEST(VariableStore, OtherVolumesAreNoStore) {
  Bytes Volume = StoreVolume({});
  EXPECT_TRUE(flash::IsVariableStoreVolume(Volume));
  Volume[16] ^= 1;  // the file system GUID
  EXPECT_FALSE(flash::IsVariableStoreVolume(Volume));
  EXPECT_TRUE(flash::ReadVariableStore(Volume).Stop.has_value());
}

}  // namespace
