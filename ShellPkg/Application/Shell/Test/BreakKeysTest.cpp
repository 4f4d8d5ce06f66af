// Ctrl-C and Ctrl-S: the keys registered, the break request they make, and how long it lasts.
#include <Host/Shell/ShellTest.h>
#include <Library/HiiLib.h>
#include <Library/ShellLib.h>

#include "BreakKeys.h"
#include "Strings.h"

namespace {

struct Registration {
  EFI_KEY_DATA Key;
  EFI_KEY_NOTIFY_FUNCTION Notify;
};
std::vector<Registration> mRegistered;
UINTN mUnregistered;

EFI_STATUS EFIAPI RegisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, const EFI_KEY_DATA* Key,
                                    EFI_KEY_NOTIFY_FUNCTION Notify, void** Handle) {
  mRegistered.push_back({*Key, Notify});
  *Handle = reinterpret_cast<void*>(mRegistered.size());
  return EFI_SUCCESS;
}
EFI_STATUS EFIAPI UnregisterKeyNotify(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, void*) {
  ++mUnregistered;
  return EFI_SUCCESS;
}

class BreakKeysTest : public ShellTest {
 protected:
  BreakKeysTest() {
    gShellStrings = HiiPublishPackages(kShellStringsGuid, nullptr, {kShellStrings});
    mRegistered.clear();
    mUnregistered = 0;
    InputEx.RegisterKeyNotify = RegisterKeyNotify;
    InputEx.UnregisterKeyNotify = UnregisterKeyNotify;
    gST->ConsoleInHandle = Install(InputEx);
  }
  ~BreakKeysTest() override { ShellStopBreakKeys(); }

  static EFI_STATUS Press(CHAR16 Character, UINT32 ShiftState) {
    EFI_KEY_DATA Key{{0, Character}, {ShiftState, 0}};
    return ShellBreakKeyNotify(&Key);
  }

  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL InputEx{};
};

constexpr UINT32 kLeft = 0x80000008;
constexpr UINT32 kRight = 0x80000004;

TEST_F(BreakKeysTest, RegistersBothControlKeysForEachFeature) {
  ASSERT_EQ(ShellStartBreakKeys(true, true), EFI_SUCCESS);
  std::vector<std::pair<CHAR16, UINT32>> Keys;
  for (const Registration& Each : mRegistered) {
    Keys.emplace_back(Each.Key.Key.UnicodeChar, Each.Key.KeyState.KeyShiftState);
    EXPECT_EQ(Each.Notify, ShellBreakKeyNotify);
  }
  EXPECT_EQ(Keys, (std::vector<std::pair<CHAR16, UINT32>>{{u'c', kLeft},
                                                          {u'c', kRight},
                                                          {3, kLeft},
                                                          {3, kRight},
                                                          {u's', kLeft},
                                                          {u's', kRight},
                                                          {19, kLeft},
                                                          {19, kRight}}));
  ShellStopBreakKeys();
  EXPECT_EQ(mUnregistered, 8u);
}

TEST_F(BreakKeysTest, ABreakLastsUntilTheShellClearsIt) {
  ASSERT_EQ(ShellStartBreakKeys(true, false), EFI_SUCCESS);
  EXPECT_FALSE(ShellLibBreakRequested());
  EXPECT_EQ(Press(u'c', 0), EFI_SUCCESS);  // A plain c is no break.
  EXPECT_FALSE(ShellLibBreakRequested());
  EXPECT_EQ(Press(3, 0), EFI_SUCCESS);
  // Every loop that polls sees it, not only the first.
  EXPECT_TRUE(ShellLibBreakRequested());
  EXPECT_TRUE(ShellLibBreakRequested());
  ShellLibClearBreak();
  EXPECT_FALSE(ShellLibBreakRequested());
  Press(u'c', kRight);
  EXPECT_TRUE(ShellLibBreakRequested());
}

TEST_F(BreakKeysTest, ControlSHaltsOutputAndByte19AloneDoesNothing) {
  ASSERT_EQ(ShellStartBreakKeys(true, true), EFI_SUCCESS);
  gShellOutputHalted = false;
  Press(19, kLeft);
  EXPECT_FALSE(gShellOutputHalted);
  Press(u's', kLeft);
  EXPECT_TRUE(gShellOutputHalted);
  EXPECT_FALSE(ShellLibBreakRequested());
}

// An editor holds the pause while it owns the console, so that its Ctrl-S is its own.
TEST_F(BreakKeysTest, ControlSHaltsNothingWhileThePauseIsHeld) {
  ASSERT_EQ(ShellStartBreakKeys(true, true), EFI_SUCCESS);
  Press(u's', kLeft);
  ShellHoldOutputPause(true);
  EXPECT_FALSE(gShellOutputHalted);  // A halt from before is dropped.
  Press(u's', kRight);
  EXPECT_FALSE(gShellOutputHalted);
  Press(3, 0);
  EXPECT_TRUE(ShellLibBreakRequested());  // Ctrl-C still breaks.
  ShellHoldOutputPause(false);
  Press(u's', kLeft);
  EXPECT_TRUE(gShellOutputHalted);
}

TEST_F(BreakKeysTest, WithoutTextInputExTheShellSaysSoAndGoesOn) {
  gST->ConsoleInHandle = NewHandle();
  EXPECT_EQ(ShellStartBreakKeys(true, true), EFI_SUCCESS);
  EXPECT_EQ(Console.Transcript,
            u"No SimpleTextInputEx was found. CTRL-based features are not usable.\r\n");
  EXPECT_TRUE(mRegistered.empty());
}

}  // namespace
