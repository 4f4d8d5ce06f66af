// Sorting, with the collation and device-path-to-text protocols of a host firmware.
#include <algorithm>
#include <map>
#include <random>

#include <pthread.h>

#include <Host/DxeTest.h>
#include <Host/HostTest.h>
#include <Library/SortLib.h>
#include <Library/StringLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/UnicodeCollation.h>

namespace {

using testing::ElementsAre;

INTN EFIAPI StriColl(EFI_UNICODE_COLLATION_PROTOCOL*, const CHAR16* First, const CHAR16* Second) {
  for (;; ++First, ++Second) {
    const INTN Difference = UpcaseChar16(*First) - UpcaseChar16(*Second);
    if (Difference != 0 || *First == 0) return Difference;
  }
}
EFI_UNICODE_COLLATION_PROTOCOL mCollation{.StriColl = StriColl};

// Each test path is a bare end node; its text is looked up by its address.
std::map<const EFI_DEVICE_PATH_PROTOCOL*, std::u16string> mTexts;
CHAR16* EFIAPI PathToText(const EFI_DEVICE_PATH_PROTOCOL* Path, BOOLEAN, BOOLEAN) {
  const auto Found = mTexts.find(Path);
  if (Found == mTexts.end()) return nullptr;
  return static_cast<CHAR16*>(AllocCopyPool((Found->second.size() + 1) * 2, Found->second.c_str()));
}
const EFI_DEVICE_PATH_TO_TEXT_PROTOCOL mToText{.ConvertDevicePathToText = PathToText};

INTN CompareNumbers(const void* First, const void* Second) {
  return *static_cast<const int*>(First) - *static_cast<const int*>(Second);
}

class SortTest : public DxeTest {
 protected:
  void SetUp() override {
    Install(mCollation);
    Install(mToText);
  }
};

TEST_F(SortTest, SortsElementsOfAnySize) {
  std::mt19937 Random{7};
  for (const UINTN Count : {1U, 2U, 3U, 10U, 257U}) {
    std::vector<int> Values(Count);
    for (int& Value : Values) Value = static_cast<int>(Random() % 50);
    std::vector<int> Expected = Values;
    std::ranges::sort(Expected);
    QuickSortBuffer(Values.data(), Values.size(), sizeof(int), CompareNumbers);
    EXPECT_EQ(Values, Expected);
  }
  int Untouched = 5;
  QuickSortBuffer(&Untouched, 0, sizeof Untouched, CompareNumbers);
  EXPECT_EQ(Untouched, 5);
}

// Sorted input makes every partition lopsided. On a firmware-sized stack this must not recurse
// once per element.
TEST_F(SortTest, SortedInputFitsASmallStack) {
  constexpr UINTN kStackSize = 128 * 1024;
  static std::vector<int> Values(6000);
  for (UINTN Index = 0; Index < Values.size(); ++Index) Values[Index] = static_cast<int>(Index);
  pthread_attr_t Attributes;
  pthread_attr_init(&Attributes);
  pthread_attr_setstacksize(&Attributes, kStackSize);
  pthread_t Thread;
  ASSERT_EQ(pthread_create(
                &Thread, &Attributes,
                [](void*) -> void* {
                  QuickSortBuffer(Values.data(), Values.size(), sizeof(int), CompareNumbers);
                  return nullptr;
                },
                nullptr),
            0);
  pthread_join(Thread, nullptr);
  EXPECT_TRUE(std::ranges::is_sorted(Values));
}

TEST_F(SortTest, DevicePathsSortByTheirTextWithANullPathFirst) {
  EFI_DEVICE_PATH_PROTOCOL Paths[4] = {};
  mTexts = {{&Paths[0], u"b"}, {&Paths[1], u"A"}, {&Paths[2], u"c"}};
  const EFI_DEVICE_PATH_PROTOCOL* Sorted[] = {&Paths[0], &Paths[1], nullptr, &Paths[2], &Paths[3]};
  QuickSortBuffer(Sorted, std::size(Sorted), sizeof Sorted[0], CompareDevicePathsAsText);
  // The path without text sorts with the null one, before the rest.
  EXPECT_THAT(std::vector(Sorted + 2, Sorted + 5), ElementsAre(&Paths[1], &Paths[0], &Paths[2]));
  EXPECT_THAT(std::vector(Sorted, Sorted + 2), testing::UnorderedElementsAre(nullptr, &Paths[3]));
  EXPECT_EQ(Memory.LiveCount(), 0U);
}

TEST_F(SortTest, StringsCompareWithoutCase) {
  const CHAR16* Names[] = {u"delta", u"Alpha", u"CHARLIE", u"bravo"};
  QuickSortBuffer(Names, std::size(Names), sizeof Names[0], CompareStringsNoCase);
  EXPECT_THAT(std::vector<std::u16string>(std::begin(Names), std::end(Names)),
              ElementsAre(u"Alpha", u"bravo", u"CHARLIE", u"delta"));
}

}  // namespace
