// Load options and orders in the variables.
#include "BootManagerTest.h"

namespace {

using testing::HasSubstr;

struct NameCase {
  const CHAR16* Name;
  bool Valid;
  LOAD_OPTION_TYPE Type;
  UINTN Number;
};

TEST(OptionNameTest, OnlyKnownPrefixesWithFourUpperCaseDigitsPass) {
  constexpr NameCase kCases[] = {
      {u"Boot0001", true, LoadOptionTypeBoot, 1},
      {u"BootA0F3", true, LoadOptionTypeBoot, 0xA0F3},
      {u"Driver0010", true, LoadOptionTypeDriver, 0x10},
      {u"SysPrepFFFF", true, LoadOptionTypeSysPrep, 0xFFFF},
      {u"PlatformRecovery0000", true, LoadOptionTypePlatformRecovery, 0},
      {u"Boot000a", false, {}, 0},
      {u"Boot12345", false, {}, 0},
      {u"boot0001", false, {}, 0},
      {u"0001", false, {}, 0},
      {u"BootOrder", false, {}, 0},
  };
  for (const NameCase& Case : kCases) {
    LOAD_OPTION_TYPE Type{};
    UINTN Number = 0;
    EXPECT_EQ(BmSplitOptionVariableName(Case.Name, &Type, &Number), Case.Valid)
        << std::u16string_view{Case.Name}.size();
    if (!Case.Valid) continue;
    EXPECT_EQ(Type, Case.Type);
    EXPECT_EQ(Number, Case.Number);
  }
}

class LoadOptionTest : public BootManagerTest {
 protected:
  EFI_STATUS Read(const CHAR16* Name, LOAD_OPTION_RECORD& Record) {
    return BmReadLoadOption(Name, &kGlobalVariableGuid, &Record);
  }
};

TEST_F(LoadOptionTest, AWrittenOptionReadsBackAndKeepsItsBytes) {
  const Bytes Path = PciPath({1, 2});
  LOAD_OPTION_RECORD Option{};
  const UINT8 Data[] = {7, 8, 9};
  ASSERT_EQ(BmInitLoadOption(&Option, 0xA3, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE, u"Disk",
                             AsPath(Path), Data, sizeof Data),
            EFI_SUCCESS);
  ASSERT_EQ(BmWriteLoadOptionVariable(&Option), EFI_SUCCESS);
  EXPECT_EQ(Global(u"Boot00A3"), StoredOption(LOAD_OPTION_ACTIVE, u"Disk", Path, {7, 8, 9}));
  EXPECT_EQ(Variables.Find(u"Boot00A3", kGlobalVariableGuid)->Attributes, 7U);

  LOAD_OPTION_RECORD Back{};
  ASSERT_EQ(Read(u"Boot00A3", Back), EFI_SUCCESS);
  EXPECT_EQ(BmFindLoadOption(&Option, &Back, 1), 0);
  EXPECT_EQ(Back.OptionNumber, 0xA3U);
  BmFreeLoadOption(&Back);
  BmFreeLoadOption(&Option);
}

TEST_F(LoadOptionTest, MalformedOptionsAreRefused) {
  const Bytes Path = PciPath({1});
  Bytes ShortNode = Path;
  ShortNode[2] = 3;  // A node of three bytes, whose header would pass the list.
  Bytes ZeroNode = Path;
  ZeroNode[2] = 0;
  Bytes NoTerminator = StoredOption(1, u"", {});
  NoTerminator.resize(6);
  NoTerminator.insert(NoTerminator.end(), {'A', 0, 'B', 0});
  const Bytes kCases[] = {
      Bytes(6),
      NoTerminator,
      StoredOption(1, u"X", Path, {}, 0),
      StoredOption(1, u"X", Path, {}, static_cast<UINT16>(Path.size() - 1)),
      StoredOption(1, u"X", Path, {}, static_cast<UINT16>(Path.size() + 2)),
      StoredOption(1, u"X", ShortNode),
      StoredOption(1, u"X", ZeroNode),
  };
  for (const Bytes& Value : kCases) {
    SetGlobal(u"Boot0001", Value);
    LOAD_OPTION_RECORD Option{};
    EXPECT_EQ(Read(u"Boot0001", Option), EFI_INVALID_PARAMETER) << Value.size();
  }
  LOAD_OPTION_RECORD Option{};
  EXPECT_EQ(Read(u"Boot0002", Option), EFI_NOT_FOUND);
  EXPECT_EQ(Read(u"Boot000a", Option), EFI_INVALID_PARAMETER);
}

TEST_F(LoadOptionTest, NothingAfterThePathsIsNoOptionalData) {
  SetGlobal(u"Boot0004", StoredOption(9, u"Plain", PciPath({3})));
  LOAD_OPTION_RECORD Option{};
  ASSERT_EQ(Read(u"Boot0004", Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionalData, nullptr);
  EXPECT_EQ(Option.OptionalDataSize, 0U);
  EXPECT_EQ(Option.Attributes, 9U);
  EXPECT_EQ(std::u16string_view{Option.Description}, u"Plain");
  BmFreeLoadOption(&Option);
}

TEST_F(LoadOptionTest, TheFreeNumberAvoidsTheOrderAndBootNext) {
  SetGlobal(u"BootOrder", Order({0, 1, 3}));
  UINTN Number = 0;
  ASSERT_EQ(BmFindFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 2U);
  SetGlobal(u"BootNext", Order({2}));
  ASSERT_EQ(BmFindFreeOptionNumber(LoadOptionTypeBoot, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 4U);
  ASSERT_EQ(BmFindFreeOptionNumber(LoadOptionTypeDriver, &Number), EFI_SUCCESS);
  EXPECT_EQ(Number, 0U);
}

TEST_F(LoadOptionTest, AddingAppendsAndRefusesAListedNumber) {
  SetGlobal(u"BootOrder", Order({1}));
  const Bytes Path = PciPath({5});
  LOAD_OPTION_RECORD Option{};
  ASSERT_EQ(BmInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1, u"New",
                             AsPath(Path), nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(BmAddLoadOptionToOrder(&Option), EFI_SUCCESS);
  EXPECT_EQ(Option.OptionNumber, 0U);
  EXPECT_EQ(Global(u"BootOrder"), Order({1, 0}));
  EXPECT_EQ(Global(u"Boot0000"), StoredOption(1, u"New", Path));

  Option.Attributes = 0;
  EXPECT_EQ(BmAddLoadOptionToOrder(&Option), EFI_ALREADY_STARTED);
  EXPECT_EQ(Global(u"Boot0000"), StoredOption(1, u"New", Path));
  BmFreeLoadOption(&Option);
}

TEST_F(LoadOptionTest, AFailedOptionWriteTakesTheNumberOutOfTheOrderAgain) {
  const Bytes Path = PciPath({5});
  LOAD_OPTION_RECORD Option{};
  ASSERT_EQ(BmInitLoadOption(&Option, 7, LoadOptionTypeDriver, 1, u"D", AsPath(Path), nullptr, 0),
            EFI_SUCCESS);
  Variables.BeforeWrite = [](std::u16string_view Name) {
    return Name == u"Driver0007" ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
  };
  EXPECT_EQ(BmAddLoadOptionToOrder(&Option), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Global(u"DriverOrder"), std::nullopt);
  BmFreeLoadOption(&Option);
}

TEST_F(LoadOptionTest, DeletingANumberOutsideTheOrderStillDeletesTheOption) {
  SetGlobal(u"BootOrder", Order({2, 5, 2}));
  SetGlobal(u"Boot0005", StoredOption(1, u"Five", PciPath({5})));
  SetGlobal(u"Boot0009", StoredOption(1, u"Nine", PciPath({9})));
  EXPECT_EQ(BmDeleteLoadOptionVariable(2, LoadOptionTypeBoot), EFI_NOT_FOUND);
  EXPECT_EQ(Global(u"BootOrder"), Order({5, 2}));
  EXPECT_EQ(BmDeleteLoadOptionVariable(9, LoadOptionTypeBoot), EFI_SUCCESS);
  EXPECT_EQ(Global(u"Boot0009"), std::nullopt);
  EXPECT_EQ(Global(u"BootOrder"), Order({5, 2}));
}

TEST_F(LoadOptionTest, ListingDropsOptionsThatAreMissingOrBroken) {
  SetGlobal(u"BootOrder", Order({1, 5, 3}));
  SetGlobal(u"Boot0001", StoredOption(1, u"One", PciPath({1})));
  SetGlobal(u"Boot0003", Bytes(6));
  UINTN Count = 9;
  LOAD_OPTION_RECORD* const Options = BmGetBootOptionList(&Count);
  ASSERT_EQ(Count, 1U);
  EXPECT_EQ(Options[0].OptionNumber, 1U);
  BmFreeLoadOptions(Options, Count);
  EXPECT_EQ(Global(u"BootOrder"), Order({1}));
  EXPECT_EQ(Global(u"Boot0003"), std::nullopt);
  EXPECT_THAT(Log(), HasSubstr("[Bds] Boot0005 doesn't exist - Update ****Order variable to "
                               "remove the reference!!"));

  Variables.All.clear();
  EXPECT_EQ(BmGetBootOptionList(&Count), nullptr);
  EXPECT_EQ(Count, 0U);
}

TEST_F(LoadOptionTest, EqualityIgnoresTheNumberAndComparesWholePaths) {
  const Bytes Short = PciPath({1});
  const Bytes Long = PciPath({1, 2});
  LOAD_OPTION_RECORD Options[2]{};
  ASSERT_EQ(BmInitLoadOption(&Options[0], 1, LoadOptionTypeBoot, 1, u"A", AsPath(Long), nullptr, 0),
            EFI_SUCCESS);
  ASSERT_EQ(
      BmInitLoadOption(&Options[1], 2, LoadOptionTypeBoot, 1, u"A", AsPath(Short), nullptr, 0),
      EFI_SUCCESS);
  LOAD_OPTION_RECORD Key{};
  ASSERT_EQ(BmInitLoadOption(&Key, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, 1, u"A",
                             AsPath(Short), nullptr, 0),
            EFI_SUCCESS);
  EXPECT_EQ(BmFindLoadOption(&Key, Options, 2), 1);
  Key.Attributes = 0;
  EXPECT_EQ(BmFindLoadOption(&Key, Options, 2), -1);
  for (LOAD_OPTION_RECORD& Option : Options) BmFreeLoadOption(&Option);
  BmFreeLoadOption(&Key);
}

}  // namespace
