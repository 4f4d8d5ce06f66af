// The environment cache and its writer, over the fixture's variables.
#include <Host/Shell/ShellTest.h>

#include "Environment.h"

namespace {

class EnvironmentTest : public ShellTest {
 protected:
  ~EnvironmentTest() override { ShellEnvUnload(); }

  void SetText(const CHAR16* Name, std::u16string_view Value, UINT32 Attributes,
               const EFI_GUID& Vendor = kShellVariableGuid) {
    Variables.Set(Name, Vendor, AsBytes(Value.data(), Value.size() * sizeof(CHAR16)), Attributes);
  }
  std::u16string Get(const CHAR16* Name) {
    const CHAR16* const Value = ShellEnvGet(Name);
    return Value != nullptr ? Value : u"(none)";
  }
};

constexpr EFI_GUID kOtherGuid = "01234567-89AB-CDEF-0123-456789ABCDEF"_guid;

TEST_F(EnvironmentTest, LoadTakesTheShellsVariablesWhateverTheirNameLength) {
  const std::u16string LongName(100, u'n');
  const std::u16string LongValue(1500, u'v');
  SetText(u"path", u"fs0:\\", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  SetText(u"other", u"x", EFI_VARIABLE_BOOTSERVICE_ACCESS, kOtherGuid);
  SetText(LongName.c_str(), LongValue, HostVariables::kLasting);
  ASSERT_EQ(ShellEnvLoad(), EFI_SUCCESS);
  std::vector<std::u16string> Names;
  for (const SHELL_ENV_ENTRY& Entry : ShellEnvCache()) Names.emplace_back(Entry.Name.View());
  EXPECT_EQ(Names, (std::vector<std::u16string>{u"path", LongName}));
  EXPECT_EQ(Get(LongName.c_str()), LongValue);
}

TEST_F(EnvironmentTest, ReadsFindVariablesThatOthersWroteLater) {
  ASSERT_EQ(ShellEnvLoad(), EFI_SUCCESS);
  SetText(u"late", u"1", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Get(u"late"), u"1");
  EXPECT_EQ(Get(u"absent"), u"(none)");
}

TEST_F(EnvironmentTest, WritesReachTheVariableAndTheCache) {
  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"42", false), EFI_SUCCESS);
  const HostVariables::Variable* const Stored = Variables.Find(u"keep", kShellVariableGuid);
  ASSERT_NE(Stored, nullptr);
  EXPECT_EQ(Stored->Attributes, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Stored->Data, (std::vector<UINT8>{'4', 0, '2', 0}));
  EXPECT_EQ(Get(u"keep"), u"42");

  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"7", true), EFI_SUCCESS);
  EXPECT_EQ(Variables.Find(u"keep", kShellVariableGuid)->Attributes,
            EFI_VARIABLE_BOOTSERVICE_ACCESS);
  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"", true), EFI_SUCCESS);
  EXPECT_EQ(Variables.Find(u"keep", kShellVariableGuid), nullptr);
  EXPECT_EQ(Get(u"keep"), u"(none)");
}

TEST_F(EnvironmentTest, AFailedWriteKeepsTheOldValue) {
  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"42", true), EFI_SUCCESS);
  Variables.BeforeWrite = [](std::u16string_view) { return EFI_OUT_OF_RESOURCES; };
  EXPECT_EQ(ShellEnvSetWorker(u"keep", u"43", true), EFI_OUT_OF_RESOURCES);
  Variables.BeforeWrite = nullptr;
  EXPECT_EQ(Get(u"keep"), u"42");
  EXPECT_NE(Variables.Find(u"keep", kShellVariableGuid), nullptr);
}

TEST_F(EnvironmentTest, AWholeSetReplacesEveryShellVariableAndTheCache) {
  ASSERT_EQ(ShellEnvSetWorker(u"old", u"1", false), EFI_SUCCESS);
  SetText(u"other", u"x", EFI_VARIABLE_BOOTSERVICE_ACCESS, kOtherGuid);
  const CHAR16* const kTexts[] = {u"a=1", u"b=x=y", nullptr};
  ASSERT_EQ(ShellEnvSetFromText(kTexts), EFI_SUCCESS);
  EXPECT_EQ(Get(u"a"), u"1");
  EXPECT_EQ(Get(u"b"), u"x=y");
  EXPECT_EQ(Get(u"old"), u"(none)");
  EXPECT_EQ(Variables.Find(u"b", kShellVariableGuid)->Attributes, EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_NE(Variables.Find(u"other", kOtherGuid), nullptr);  // Only the shell's own go.

  // A text without "=" changes nothing; an empty set deletes them all.
  const CHAR16* const kBroken[] = {u"c=3", u"nothing", nullptr};
  EXPECT_EQ(ShellEnvSetFromText(kBroken), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Get(u"a"), u"1");
  EXPECT_EQ(Get(u"c"), u"(none)");
  const CHAR16* const kNone[] = {nullptr};
  ASSERT_EQ(ShellEnvSetFromText(kNone), EFI_SUCCESS);
  EXPECT_EQ(Get(u"a"), u"(none)");
  EXPECT_TRUE(ShellEnvCache().IsEmpty());
}

TEST_F(EnvironmentTest, ASavedSetComesBackWithItsKinds) {
  ASSERT_EQ(ShellEnvSetWorker(u"keep", u"42", false), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetWorker(u"brief", u"1", true), EFI_SUCCESS);
  ShellEnvList Saved;
  ASSERT_EQ(ShellEnvGetAll(Saved), EFI_SUCCESS);
  const CHAR16* const kTexts[] = {u"brief=2", nullptr};
  ASSERT_EQ(ShellEnvSetFromText(kTexts), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetFromList(Saved), EFI_SUCCESS);
  EXPECT_TRUE(Saved.IsEmpty());
  EXPECT_EQ(Get(u"keep"), u"42");
  EXPECT_EQ(Get(u"brief"), u"1");
  EXPECT_EQ(Variables.Find(u"keep", kShellVariableGuid)->Attributes,
            EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS);
}

TEST_F(EnvironmentTest, ARefreshTakesWhatAnotherProgramChanged) {
  ASSERT_EQ(ShellEnvSetWorker(u"same", u"1", true), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetWorker(u"changed", u"1", true), EFI_SUCCESS);
  ASSERT_EQ(ShellEnvSetWorker(u"gone", u"1", true), EFI_SUCCESS);
  const CHAR16* const Held = ShellEnvGet(u"same");
  // What a nested shell leaves behind: the cache still answers with the old values.
  SetText(u"changed", u"2", HostVariables::kLasting);
  std::erase_if(Variables.All,
                [](const HostVariables::Variable& Each) { return Each.Name == u"gone"; });
  SetText(u"new", u"3", EFI_VARIABLE_BOOTSERVICE_ACCESS);
  EXPECT_EQ(Get(u"changed"), u"1");
  EXPECT_EQ(Get(u"gone"), u"1");

  ASSERT_EQ(ShellEnvRefresh(), EFI_SUCCESS);
  EXPECT_EQ(Get(u"changed"), u"2");
  EXPECT_EQ(Get(u"gone"), u"(none)");
  EXPECT_EQ(Get(u"new"), u"3");
  EXPECT_EQ(ShellEnvGet(u"same"), Held);
  std::vector<std::pair<std::u16string, UINT32>> Entries;
  for (const SHELL_ENV_ENTRY& Entry : ShellEnvCache()) {
    Entries.emplace_back(Entry.Name.View(), Entry.Attributes);
  }
  EXPECT_EQ(Entries, (std::vector<std::pair<std::u16string, UINT32>>{
                         {u"same", EFI_VARIABLE_BOOTSERVICE_ACCESS},
                         {u"changed", HostVariables::kLasting},
                         {u"new", EFI_VARIABLE_BOOTSERVICE_ACCESS}}));
}

}  // namespace
