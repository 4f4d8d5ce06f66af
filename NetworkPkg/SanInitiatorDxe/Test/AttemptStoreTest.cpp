// The attempts made at first load, and mask lengths.
#include <Host/DxeTest.h>
#include <Library/PrintLib.h>

#include "../IScsiAttemptStore.h"

namespace {

// Reads variables straight from the fake store, so the tests compare the bytes that
// IScsiCreateAttempts wrote. An absent variable comes back as an empty optional.
class AttemptStoreTest : public DxeTest {
 protected:
  std::optional<std::vector<UINT8>> Attempt(UINTN Index) {
    CHAR16 Name[16];
    UnicodeFormatFromAscii(Name, "Attempt %d", Index);
    return Variables.Get(Name, kIScsiAttemptVendor);
  }
  std::optional<std::vector<UINT8>> Order() {
    return Variables.Get(kIScsiInitialAttemptOrder, kIScsiConfigGuid);
  }
};

TEST_F(AttemptStoreTest, FirstLoadMakesEightInactiveAttempts) {
  ASSERT_EQ(IScsiCreateAttempts(), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
  for (UINTN Index = 1; Index <= 8; ++Index) {
    const auto Data = Attempt(Index);
    ASSERT_TRUE(Data);
    ASSERT_EQ(Data->size(), 1049u);
    // Fields are checked at fixed byte offsets, so a changed record layout fails here. Numbers lie
    // low byte first: 0xBC, 0x0C is 0x0CBC = 3260, and 0xE8, 0x03 is 0x03E8 = 1000.
    EXPECT_EQ((*Data)[17], Index);
    EXPECT_EQ((*Data)[182], 0xBC);  // Port 3260.
    EXPECT_EQ((*Data)[183], 0x0C);
    EXPECT_EQ((*Data)[473], 0xE8);  // 1000 ms.
    EXPECT_EQ((*Data)[474], 0x03);
    EXPECT_EQ((*Data)[757], 1);   // CHAP,
    EXPECT_EQ((*Data)[758], 0);   // one way.
    EXPECT_EQ((*Data)[1048], 0);  // Not added.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(Data->data() + 26)),
              "Attempt " + std::to_string(Index));
    EXPECT_TRUE(
        std::all_of(Data->begin(), Data->begin() + 16, [](UINT8 Byte) { return Byte == 0; }));
  }
  // With the list complete, a second run must succeed without adding an entry.
  const UINTN Writes = Variables.All.size();
  ASSERT_EQ(IScsiCreateAttempts(), EFI_SUCCESS);
  EXPECT_EQ(Variables.All.size(), Writes);
}

TEST_F(AttemptStoreTest, APartialListGetsOnlyTheMissingAttempts) {
  // A filler unlike a fresh record, so that rewriting attempt 5 would show.
  const std::vector<UINT8> Kept(1049, 0x5A);
  Variables.Set(u"Attempt 5", kIScsiAttemptVendor, Kept, kVariableNvBs);
  Variables.Set(kIScsiInitialAttemptOrder, kIScsiConfigGuid, std::vector<UINT8>{1, 5},
                kVariableNvBs);
  ASSERT_EQ(IScsiCreateAttempts(), EFI_SUCCESS);
  // Listed numbers keep their places, and the missing ones follow in rising order.
  EXPECT_EQ(Order(), (std::vector<UINT8>{1, 5, 2, 3, 4, 6, 7, 8}));
  EXPECT_EQ(Attempt(5), Kept);
  EXPECT_FALSE(Attempt(1));  // Listed, so not made again.
  EXPECT_TRUE(Attempt(2));
}

TEST_F(AttemptStoreTest, AFailedWriteEndsCreationWithTheListTrue) {
  Variables.BeforeWrite = [](std::u16string_view Name) {
    return Name == u"Attempt 3" ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  };
  EXPECT_EQ(IScsiCreateAttempts(), EFI_OUT_OF_RESOURCES);
  // Attempt 3 is not listed, because its own write failed; 1 and 2 were already stored.
  EXPECT_EQ(Order(), (std::vector<UINT8>{1, 2}));
  EXPECT_FALSE(Attempt(3));
  Variables.BeforeWrite = nullptr;
  // The next run carries on from the shortened list.
  ASSERT_EQ(IScsiCreateAttempts(), EFI_SUCCESS);
  EXPECT_EQ(Order(), (std::vector<UINT8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST_F(AttemptStoreTest, PrefixLengthOfMask) {
  EXPECT_EQ(IScsiPrefixLengthOfMask({{255, 255, 255, 0}}), 24);
  // A mask with a gap in its ones has no prefix length and gives 0.
  EXPECT_EQ(IScsiPrefixLengthOfMask({{255, 0, 255, 0}}), 0);
  EXPECT_EQ(IScsiPrefixLengthOfMask({{0, 0, 0, 0}}), 0);
  EXPECT_EQ(IScsiPrefixLengthOfMask({{255, 255, 255, 255}}), 32);
  // 128 adds a single bit: 8 + 8 + 1 = 17.
  EXPECT_EQ(IScsiPrefixLengthOfMask({{255, 255, 128, 0}}), 17);
}

}  // namespace
