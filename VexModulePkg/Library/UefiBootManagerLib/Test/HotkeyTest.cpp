// Hot keys, matched stroke by stroke, and unregistered from a fake extended input device.
#include <Protocol/SimpleTextInputEx.h>

#include "BootManagerTest.h"

namespace {

using testing::HasSubstr;
using testing::Not;

EFI_KEY_DATA Stroke(CHAR16 Character, UINT32 Shift = 0) { return {{0, Character}, {Shift, 0}}; }

// Remembers what is registered, and gives a pair registered again the handle it already has.
struct FakeInput {
  struct Registration {
    UINT32 Key;
    EFI_KEY_NOTIFY_FUNCTION Function;
  };

  static EFI_STATUS EFIAPI Register(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, const EFI_KEY_DATA* Key,
                                    EFI_KEY_NOTIFY_FUNCTION Function, void** Handle) {
    const UINT32 Value = Key->Key.ScanCode | (UINT32{Key->Key.UnicodeChar} << 16);
    for (UINTN Index = 0; Index < mRegistered.size(); ++Index) {
      if (mRegistered[Index].Key == Value && mRegistered[Index].Function == Function) {
        *Handle = &mRegistered[Index];
        return EFI_SUCCESS;
      }
    }
    *Handle = &mRegistered.emplace_back(Registration{Value, Function});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Unregister(EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL*, void* Handle) {
    for (auto& Item : mRegistered) {
      if (&Item == Handle && Item.Function != nullptr) {
        Item.Function = nullptr;
        ++mUnregistered;
        return EFI_SUCCESS;
      }
    }
    return EFI_INVALID_PARAMETER;
  }

  static inline std::vector<Registration> mRegistered = [] {
    std::vector<Registration> Room;
    Room.reserve(16);  // Handles are addresses, which must not move.
    return Room;
  }();
  static inline UINTN mUnregistered = 0;
  EFI_SIMPLE_TEXT_INPUT_EX_PROTOCOL Protocol{.RegisterKeyNotify = Register,
                                             .UnregisterKeyNotify = Unregister};
};

class HotkeyTest : public BootManagerTest {
 protected:
  void Press(CHAR16 Character, UINT32 Shift = 0) {
    EFI_KEY_DATA Key = Stroke(Character, Shift);
    EXPECT_EQ(BmHotkeyCallback(&Key), EFI_SUCCESS);
  }
  UINTN Selected() { return BmHotkeyBootOption()->OptionNumber; }
};

TEST_F(HotkeyTest, ASequenceStartsOverAtAWrongStrokeAndIsTakenOnce) {
  SetGlobal(u"Boot0005", StoredOption(1, u"Five", PciPath({5})));
  const EFI_KEY_DATA Keys[] = {Stroke(u'a'), Stroke(u'b')};
  ASSERT_EQ(BmAddHotkey(false, 5, Keys, 2), EFI_SUCCESS);
  Press(u'a');
  Press(u'c');
  Press(u'b');
  EXPECT_EQ(Selected(), LOAD_OPTION_NUMBER_UNASSIGNED);
  Press(u'a');
  Press(u'b');
  EXPECT_EQ(Selected(), 5U);
  EXPECT_THAT(Log(), HasSubstr("[Bds]Hotkey for Boot0005 pressed - Success"));
  const std::string Before = Log();
  Press(u'a');
  EXPECT_EQ(Log(), Before) << "a stroke after the choice was looked at";
}

TEST_F(HotkeyTest, AShiftStateCountsOnlyWhenTheStrokeHasOne) {
  SetGlobal(u"Boot0001", StoredOption(1, u"One", PciPath({1})));
  const UINT32 Shifted = EFI_SHIFT_STATE_VALID | EFI_LEFT_SHIFT_PRESSED;
  const EFI_KEY_DATA Key = Stroke(u'x', Shifted);
  ASSERT_EQ(BmAddHotkey(false, 1, &Key, 1), EFI_SUCCESS);
  Press(u'x', EFI_SHIFT_STATE_VALID);
  EXPECT_EQ(Selected(), LOAD_OPTION_NUMBER_UNASSIGNED);
  Press(u'x', Shifted);
  EXPECT_EQ(Selected(), 1U);

  BmFreeLoadOption(BmHotkeyBootOption());
  BmHotkeyBootOption()->OptionNumber = LOAD_OPTION_NUMBER_UNASSIGNED;
  Press(u'x', EFI_LEFT_SHIFT_PRESSED);  // No valid bit: any shift state.
  EXPECT_EQ(Selected(), 1U);
}

TEST_F(HotkeyTest, AKeyForAMissingOptionSelectsNothing) {
  const EFI_KEY_DATA Key = Stroke(u'z');
  const EFI_KEY_DATA Continue = Stroke(u'q');
  ASSERT_EQ(BmAddHotkey(false, 7, &Key, 1), EFI_SUCCESS);
  ASSERT_EQ(BmAddHotkey(true, 0, &Continue, 1), EFI_SUCCESS);
  Press(u'z');
  EXPECT_EQ(Selected(), LOAD_OPTION_NUMBER_UNASSIGNED);
  EXPECT_THAT(Log(), HasSubstr("[Bds]Hotkey for Boot0007 pressed - Not Found"));
  Press(u'q');
  EXPECT_THAT(Log(), HasSubstr("[Bds]Continue key pressed!"));
  EXPECT_EQ(BmAddHotkey(false, 1, &Key, 4), EFI_INVALID_PARAMETER);
}

TEST_F(HotkeyTest, StoppingUnregistersEveryStrokeAndEmptiesTheList) {
  FakeInput Device;
  Install(Device.Protocol);
  EFI_KEY_DATA Keys[] = {Stroke(u'a'), Stroke(u'b')};
  for (const EFI_KEY_DATA& Key : Keys) {
    void* Registration = nullptr;
    Device.Protocol.RegisterKeyNotify(&Device.Protocol, &Key, BmHotkeyCallback, &Registration);
  }
  ASSERT_EQ(BmAddHotkey(true, 0, Keys, 2), EFI_SUCCESS);

  gST->ConsoleInHandle = nullptr;
  BmStopHotkeyService();
  EXPECT_EQ(FakeInput::mUnregistered, 2U);
  EXPECT_THAT(Log(), HasSubstr("[Bds]Stop Hotkey Service!"));
  EXPECT_THAT(Log(), HasSubstr("[Bds]UnregisterKeyNotify: 0000/0061 Success"));

  // With the list empty, the keys complete nothing.
  Press(u'a');
  Press(u'b');
  EXPECT_THAT(Log(), Not(HasSubstr("Continue key pressed")));
}

}  // namespace
