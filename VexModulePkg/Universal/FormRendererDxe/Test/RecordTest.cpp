// The display engine with form records built by hand: the editors, the dialogs and the geometry
// that no shipped page reaches.
#include <cstring>
#include <deque>

#include <Host/DxeTest.h>
#include <Host/HostTest.h>
#include <Library/HiiDrivers.h>
#include <Library/HiiLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/HiiStringBuilder.h>
#include <Protocol/DevicePathUtilities.h>

#include "../Renderer.h"
#include "CellScreen.h"

namespace {

using testing::ElementsAre;

// Runs FormDisplay and the engine's dialogs directly, without a form browser, on records built
// byte by byte. The opcode helpers make the IFR bytes, HandForm keeps them alive and links them
// into a DISPLAY_FORM, and RecordTest installs the HII database, the renderer and the strings. A
// test queues its keys and its looks at the screen first and calls the engine afterwards; the
// looks then run from inside the engine's own key reads. What the engine decided for a form comes
// back in DISPLAY_USER_INPUT.
constexpr EFI_GUID kStringsGuid = "1E0F5C7A-3B2D-4A19-8C6E-7D5F4B3A2E10"_guid;
enum : EFI_STRING_ID { kTitle = 2, kPrompt, kFirst, kSecond, kThird, kMessage, kLongMessage };
constexpr HiiText kTexts[] = {
    {kTitle, u"Records"},
    {kPrompt, u"Value"},
    {kFirst, u"First"},
    {kSecond, u"Second"},
    {kThird, u"Third"},
    {kMessage, u"Really?"},
    {kLongMessage, u"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n15\n16\n17\n18\n19\n20\n21"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kTexts}};
constexpr HiiPackages kStrings = StringPackages<kLanguages>();

using Bytes = std::vector<UINT8>;

// Opcodes as the browser hands them over: the header, then the fields.
template <typename Record>
Bytes OpCodeOf(UINT8 Code, Record Fields, const Bytes& Tail = {}) {
  // Record must begin with its opcode header, which is overwritten here because its length has to
  // count the tail as well.
  auto& Header = reinterpret_cast<EFI_IFR_OP_HEADER&>(Fields);
  Header = EFI_IFR_OP_HEADER::Make(Code, sizeof(Record) + Tail.size());
  Bytes Result(sizeof(Record));
  std::memcpy(Result.data(), &Fields, sizeof(Record));
  Result.insert(Result.end(), Tail.begin(), Tail.end());
  return Result;
}

EFI_IFR_QUESTION_HEADER Asking(EFI_QUESTION_ID Id = 1) { return {{kPrompt, kPrompt}, Id, 0, 0, 0}; }

Bytes Numeric(UINT8 Flags, UINT64 Minimum, UINT64 Maximum, UINT64 Step) {
  const UINTN Width = IfrValueWidth(Flags & EFI_IFR_NUMERIC_SIZE);
  Bytes Limits(3 * Width);
  // The limits follow the fields as minimum, maximum and step, each Width bytes wide. Copying the
  // low bytes relies on a little-endian host: -3 at width 1 is stored as 0xFD.
  for (const auto [Index, Value] : {std::pair{0, Minimum}, {1, Maximum}, {2, Step}}) {
    std::memcpy(Limits.data() + Index * Width, &Value, Width);
  }
  return OpCodeOf(EFI_IFR_NUMERIC_OP, EFI_IFR_NUMERIC{{}, Asking(), Flags}, Limits);
}

Bytes Option(EFI_STRING_ID Text, UINT8 Value) {
  EFI_IFR_ONE_OF_OPTION Option{{}, Text, 0, EFI_IFR_TYPE_NUM_SIZE_8, {}};
  Option.Value.u8 = Value;
  Bytes Result = OpCodeOf(EFI_IFR_ONE_OF_OPTION_OP, Option);
  // The record was built with room for the largest value. It is cut after the one byte that an
  // 8-bit option holds, and the length in the header's second byte is corrected to match.
  Result.resize(offsetof(EFI_IFR_ONE_OF_OPTION, Value) + 1);
  Result[1] = static_cast<UINT8>(Result.size());
  return Result;
}

// A form of the statements given, with the values and options that a test sets.
class HandForm {
 public:
  explicit HandForm(EFI_HII_HANDLE Handle) {
    Form.HiiHandle = Handle;
    Form.FormTitle = kTitle;
  }
  HandForm(const HandForm&) = delete;

  DISPLAY_STATEMENT& Add(Bytes OpCode, UINT32 Attribute = 0) {
    const auto* Header =
        reinterpret_cast<const EFI_IFR_OP_HEADER*>(mOpCodes.emplace_back(std::move(OpCode)).data());
    DISPLAY_STATEMENT& Statement = mStatements.emplace_back();
    Statement.OpCode = Header;
    Statement.Attribute = Attribute;
    Form.StatementListHead.PushBack(Statement);
    return Statement;
  }
  void AddOption(DISPLAY_STATEMENT& Statement, Bytes OpCode) {
    const auto* Header = reinterpret_cast<const EFI_IFR_ONE_OF_OPTION*>(
        mOpCodes.emplace_back(std::move(OpCode)).data());
    DISPLAY_OPTION& Choice = mOptions.emplace_back();
    Choice.OptionOpCode = Header;
    Statement.OptionListHead.PushBack(Choice);
  }
  void AddHotKey(const EFI_INPUT_KEY& Key, UINT32 Action, const CHAR16* Help) {
    // KeyData is a pointer and the callers pass temporaries, so the key is copied into the page.
    // Help is not copied and must outlive the page, as a string literal does.
    mKeys.push_back(Key);
    DISPLAY_HOT_KEY& HotKey = mHotKeys.emplace_back();
    HotKey.KeyData = &mKeys.back();
    HotKey.Action = Action;
    HotKey.HelpString = Help;
    Form.HotKeyListHead.PushBack(HotKey);
  }

  DISPLAY_FORM Form;

 private:
  // Deques, because adding at the end leaves the existing elements in place. The form's lists and
  // the opcode pointers refer to these elements, so a vector that reallocates would leave them
  // dangling.
  std::deque<Bytes> mOpCodes;
  std::deque<DISPLAY_STATEMENT> mStatements;
  std::deque<DISPLAY_OPTION> mOptions;
  std::deque<EFI_INPUT_KEY> mKeys;
  std::deque<DISPLAY_HOT_KEY> mHotKeys;
};

constexpr EFI_DEVICE_PATH_UTILITIES_PROTOCOL kPathUtilities{};

class RecordTest : public DxeTest {
 protected:
  RecordTest() {
    Screen.Attach();
    CellScreen::ThrowWhenIdle(OnIdle);
    Install(kPathUtilities);
    // The order matters: the HII database has to be there before the library constructor looks for
    // its protocols, and before the strings can be published.
    EXPECT_EQ(HiiDatabaseMain(gImageHandle, gST), EFI_SUCCESS);
    UefiHiiServicesLibConstructor();
    EXPECT_EQ(FormRendererImageEntry(gImageHandle, gST), EFI_SUCCESS);
    Handle = HiiPublishPackages(kStringsGuid, nullptr, {kStrings});
  }

  // FormDisplay until it returns; the keys must be enough.
  EFI_STATUS Display(HandForm& Page, DISPLAY_USER_INPUT& Input) {
    // The exception is the way out of a wait that no key would end. It becomes a test failure
    // here, and EFI_ABORTED makes the caller's check of the status fail as well.
    try {
      return FormDisplay(&Page.Form, &Input);
    } catch (KeysExhausted) {
      ADD_FAILURE() << "the script ran out of keys on" << Screen.Dump();
      return EFI_ABORTED;
    }
  }

  // Examine runs when the engine reads past the keys queued before it, so it sees the screen they
  // produced. The engine is told that no key is ready. Whatever Examine captures by reference must
  // live until then.
  void Look(std::function<void(const CellScreen&)> Examine) {
    Screen.Wait([this, Examine = std::move(Examine)] { Examine(Screen); });
  }

  CellScreen Screen;
  EFI_HII_HANDLE Handle = nullptr;
};

// Typed and stepped numbers, at the edges of their sizes and limits.
TEST_F(RecordTest, ReadsNumbersWithinTheirLimits) {
  constexpr UINT8 kU8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_UINT_DEC;
  constexpr UINT8 kU16 = EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC;
  constexpr UINT8 kU64 = EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC;
  constexpr UINT8 kI8 = EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC;
  constexpr UINT8 kH32 = EFI_IFR_NUMERIC_SIZE_4 | EFI_IFR_DISPLAY_UINT_HEX;
  constexpr UINT64 kAllOnes = ~UINT64{0};
  struct Case {
    const char* What;
    UINT8 Flags;
    UINT64 Minimum, Maximum, Step, Current;
    std::u16string Keys;
    UINT64 Stored;
    bool MarksError;
  };
  // Enter opens the editor and a second Enter accepts the number, while '+' and '-' step and
  // return without an editor. 18446744073709551616 is one more than 64 bits hold, so its last
  // digit is refused and the first 19 digits stay. With -3 as the minimum, "-5" is refused and the
  // 2 typed next gives -2. Enter at 5 is refused below 10, and backspace then makes way for 50.
  // From 9 a step of 3 would reach 12, so it stops at 10; only from 10 itself does it wrap to 1.
  const Case kCases[] = {
      {"the largest 64-bit number", kU64, 0, 0, 0, 0, u"\r18446744073709551615\r", kAllOnes, false},
      {"a digit past 64 bits is refused", kU64, 0, 0, 0, 0, u"\r18446744073709551616\r",
       1844674407370955161, true},
      {"no maximum is all ones at any size", kU8, 0, 0, 0, 0, u"\r999\r", 999, false},
      {"below a negative minimum", kI8, static_cast<UINT64>(-3), 5, 0, 0, u"\r-52\r",
       static_cast<UINT64>(-2), true},
      {"Enter below the minimum waits", kU16, 10, 100, 0, 20, u"\r5\r\b50\r", 50, true},
      {"hexadecimal of either case", kH32, 0, 0xFFFF, 0, 0, u"\rfFgF\r", 0xFFF, true},
      {"'+' at the maximum wraps", kU8, 1, 10, 3, 10, u"+", 1, false},
      {"'+' stops at the maximum", kU8, 1, 10, 3, 9, u"+", 10, false},
      {"'-' at the minimum wraps", kU8, 1, 10, 3, 1, u"-", 10, false},
      {"a step past 64 bits is beyond the maximum", kU64, 0, 0, 5, kAllOnes - 1, u"+", kAllOnes,
       false},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.What);
    HandForm Page{Handle};
    Page.Add(Numeric(Each.Flags, Each.Minimum, Each.Maximum, Each.Step)).CurrentValue.Value.u64 =
        Each.Current;
    bool SawError = false;
    for (const CHAR16 Key : Each.Keys) {
      Screen.Type({&Key, 1});
      Look([&](const CellScreen& Shown) { SawError |= Shown.HasAt(26, 24, u"!!"); });
    }
    DISPLAY_USER_INPUT Input{};
    EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
    // Copied out first: the expectation macros bind references, and a packed 64-bit field cannot
    // be bound to one.
    const UINT64 Stored = Input.InputValue.Value.u64;
    EXPECT_EQ(Stored, Each.Stored);
    EXPECT_EQ(SawError, Each.MarksError);
  }
}

TEST_F(RecordTest, ShowsNumbersInTheirBase) {
  struct Case {
    UINT8 Flags;
    UINT64 Value;
    std::u16string_view Shown;
  };
  // The flags decide how the value reads: 0xFE as a signed byte is 254 - 256 = -2, and hexadecimal
  // is shown in capitals without a prefix.
  constexpr Case kCases[] = {
      {EFI_IFR_NUMERIC_SIZE_8 | EFI_IFR_DISPLAY_UINT_DEC, ~UINT64{0}, u"[18446744073709551615]"},
      {EFI_IFR_NUMERIC_SIZE_1 | EFI_IFR_DISPLAY_INT_DEC, 0xFE, u"[-2]"},
      {EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_HEX, 0xBEEF, u"[BEEF]"},
  };
  for (const Case& Each : kCases) {
    HandForm Page{Handle};
    Page.Add(Numeric(Each.Flags, 0, 0, 0)).CurrentValue.Value.u64 = Each.Value;
    Look([&](const CellScreen& Shown) {
      EXPECT_TRUE(Shown.HasAt(30, 4, Each.Shown)) << Shown.Dump();
    });
    Screen.Press(SCAN_ESC);
    DISPLAY_USER_INPUT Input{};
    EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
    EXPECT_EQ(Input.Action, BROWSER_ACTION_FORM_EXIT);
  }
}

TEST_F(RecordTest, KeepsTheDayOfADateInItsMonth) {
  struct Case {
    EFI_HII_DATE Date;
    UINTN Rights;  // Which part '+' steps.
    EFI_HII_DATE Stepped;
  };
  // The highlight starts on the month, and two steps to the right reach the year. In the first
  // case the month goes from 1 to 2 and day 31 drops to 29, since 2012 is a leap year; in the
  // second, 2013 has no such day and the day becomes 1.
  constexpr Case kCases[] = {
      {{2012, 1, 31}, 0, {2012, 2, 29}},  // A shorter month takes its last day.
      {{2012, 2, 29}, 2, {2013, 2, 1}},   // A year without the 29th starts the month again.
  };
  for (const Case& Each : kCases) {
    HandForm Page{Handle};
    DISPLAY_STATEMENT& Date = Page.Add(OpCodeOf(EFI_IFR_DATE_OP, EFI_IFR_DATE{{}, Asking(), 0}));
    Date.CurrentValue.Type = EFI_IFR_TYPE_DATE;
    Date.CurrentValue.Value.date = Each.Date;
    Look([](const CellScreen& Shown) { EXPECT_TRUE(Shown.HasAt(30, 4, u"[")) << Shown.Dump(); });
    for (UINTN Index = 0; Index < Each.Rights; ++Index) Screen.Press(SCAN_RIGHT);
    Screen.Type(u"+");
    DISPLAY_USER_INPUT Input{};
    EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
    const EFI_HII_DATE Stored = Input.InputValue.Value.date;
    EXPECT_EQ(Stored.Year, Each.Stepped.Year);
    EXPECT_EQ(Stored.Month, Each.Stepped.Month);
    EXPECT_EQ(Stored.Day, Each.Stepped.Day);
  }
}

TEST_F(RecordTest, AsksTheQuestionsOfABrowserStatus) {
  struct Case {
    UINT32 Status;
    std::u16string Keys;
    UINT32 Action;
    std::u16string_view Shown;
  };
  // The x in two of the scripts is no answer to its dialog and has to be passed over. Letters
  // count in either case, as G shows. The two plain error messages need only Enter and leave
  // Action at 0.
  const Case kCases[] = {
      {BROWSER_SUBMIT_FAIL, u"xd", BROWSER_ACTION_DISCARD, u"Failed to Save"},
      {BROWSER_SUBMIT_FAIL, u"G", BROWSER_ACTION_GOTO, u"go to this form"},
      {BROWSER_NO_SUBMIT_IF_FAIL, u"c", BROWSER_ACTION_GOTO, u"NO_SUBMIT_IF check fail."},
      {BROWSER_RECONNECT_SAVE_CHANGES, u"n", BROWSER_ACTION_DISCARD, u"Press 'Y' to save"},
      {BROWSER_FORM_NOT_FOUND, u"x\r", 0, u"Form not found, return!"},
      {0x8000FFFF, u"\r", 0, u"Browser met some error, return!"},
  };
  for (const Case& Each : kCases) {
    HandForm Page{Handle};
    Page.Form.BrowserStatus = Each.Status;
    Look([&](const CellScreen& Shown) {
      EXPECT_NE(Shown.RowOf(Each.Shown), std::u16string::npos) << Shown.Dump();
    });
    Screen.Type(Each.Keys);
    DISPLAY_USER_INPUT Input{};
    EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
    EXPECT_EQ(Input.Action, Each.Action);
  }
}

TEST_F(RecordTest, PopUpsAnswerWithTheirButtons) {
  auto* Popup = LocateProtocolOrNull<EFI_HII_POPUP_PROTOCOL>();
  struct Case {
    EFI_HII_POPUP_TYPE Type;
    std::vector<EFI_INPUT_KEY> Keys;
    EFI_HII_POPUP_SELECTION Chosen;
  };
  // The first button is selected at the start: Left from Yes goes round to Cancel, and with a
  // single button Right stays on Ok. An o answers nothing in a Yes/No/Cancel box, so the N after
  // it decides.
  const Case kCases[] = {
      {EfiHiiPopupTypeYesNoCancel, {{SCAN_LEFT, 0}, {0, u'\r'}}, EfiHiiPopupSelectionCancel},
      {EfiHiiPopupTypeYesNoCancel, {{0, u'o'}, {0, u'N'}}, EfiHiiPopupSelectionNo},
      {EfiHiiPopupTypeOkCancel, {{0, u'c'}}, EfiHiiPopupSelectionCancel},
      {EfiHiiPopupTypeOk, {{SCAN_RIGHT, 0}, {0, u'\r'}}, EfiHiiPopupSelectionOk},
  };
  for (const Case& Each : kCases) {
    for (const EFI_INPUT_KEY& Key : Each.Keys) {
      if (Key.ScanCode != 0) Screen.Press(Key.ScanCode);
      if (Key.UnicodeChar != 0) Screen.Type({&Key.UnicodeChar, 1});
    }
    EFI_HII_POPUP_SELECTION Chosen{};
    EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleInfo, Each.Type, Handle, kMessage, &Chosen),
              EFI_SUCCESS);
    EXPECT_EQ(Chosen, Each.Chosen);
  }
  EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleInfo, static_cast<EFI_HII_POPUP_TYPE>(4),
                               Handle, kMessage, nullptr),
            EFI_INVALID_PARAMETER);
  // Without a selection it draws and returns; the first Rows - 7 lines fit, then "......".
  EXPECT_EQ(Popup->CreatePopup(Popup, EfiHiiPopupStyleError, EfiHiiPopupTypeOk, Handle,
                               kLongMessage, nullptr),
            EFI_SUCCESS);
  // No key is queued for this popup, so waiting for one would have thrown. On 25 rows, 25 - 7 = 18
  // of the 21 message lines fit.
  EXPECT_NE(Screen.RowOf(u"ERROR"), std::u16string::npos) << Screen.Dump();
  EXPECT_NE(Screen.RowOf(u"18"), std::u16string::npos);
  EXPECT_EQ(Screen.RowOf(u"19"), std::u16string::npos);
  EXPECT_NE(Screen.RowOf(u"......"), std::u16string::npos);
  EXPECT_EQ(Screen.Scrolls, 0U);
}

TEST_F(RecordTest, ConfirmsDataChangesWithYesNoOrEsc) {
  struct Case {
    std::u16string Keys;  // The first is waiting already, and is dropped.
    UINTN Action;
  };
  // The dropped first key is the opposite of the answer, so taking it by mistake would show. In
  // "yxn" the y is dropped, the x is ignored and the n discards.
  const Case kCases[] = {{u"ny", BROWSER_ACTION_SUBMIT},
                         {u"nY", BROWSER_ACTION_SUBMIT},
                         {u"yxn", BROWSER_ACTION_DISCARD}};
  for (const Case& Each : kCases) {
    Screen.Type(Each.Keys);
    EXPECT_EQ(ConfirmDataChange(), Each.Action);
  }
  Screen.Type(u"y");
  Screen.Press(SCAN_ESC);
  EXPECT_EQ(ConfirmDataChange(), BROWSER_ACTION_NONE);
}

// At namespace scope because PasswordCheck is a plain function pointer and carries no state. It is
// not cleared, so a second test that uses it would have to do that first.
std::vector<std::u16string> mChecked;
EFI_STATUS EFIAPI NoOldPassword(DISPLAY_FORM*, DISPLAY_STATEMENT*, const CHAR16* Password) {
  mChecked.push_back(Password != nullptr ? Password : u"(abandoned)");
  return EFI_SUCCESS;
}

TEST_F(RecordTest, APasswordNeedsTwoEqualEntries) {
  HandForm Page{Handle};
  DISPLAY_STATEMENT& Password =
      Page.Add(OpCodeOf(EFI_IFR_PASSWORD_OP, EFI_IFR_PASSWORD{{}, Asking(), 0, 8}));
  Password.PasswordCheck = NoOldPassword;
  // The first Enter opens the dialog, then ab and ac differ. In the second script one Enter closes
  // the message, the next opens the dialog again, and ab is entered twice.
  Screen.Type(u"\rab\rac\r");
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.RowOf(u"Passwords are not the same"), std::u16string::npos) << Shown.Dump();
    EXPECT_EQ(Shown.RowOf(u"ab"), std::u16string::npos) << "a password is never shown";
  });
  Screen.Type(u"\r\rab\rab\r");
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  // Each opening calls the check with an empty password, and the failed comparison calls it with
  // null. The accepted password is not passed to the check but comes back as a string identifier.
  EXPECT_THAT(mChecked, ElementsAre(u"", u"(abandoned)", u""));
  EXPECT_TRUE(HiiFetchString(Handle, Input.InputValue.Value.string) == u"ab");
  ReleasePool(Input.InputValue.Buffer);
}

TEST_F(RecordTest, AModalFormIgnoresEscAndHotKeys) {
  HandForm Page{Handle};
  Page.Form.Attribute = DISPLAY_MODAL;
  DISPLAY_STATEMENT& Action =
      Page.Add(OpCodeOf(EFI_IFR_ACTION_OP, EFI_IFR_ACTION{{}, Asking(), 0}));
  Page.AddHotKey({SCAN_F10, 0}, BROWSER_ACTION_SUBMIT, u"F10=Save");
  Screen.Press(SCAN_ESC);
  Screen.Press(SCAN_F10);
  Screen.Type(u"\r");
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, 0U);
  EXPECT_EQ(Input.SelectedStatement, &Action);
  EXPECT_EQ(Screen.RowOf(u"F10=Save"), std::u16string::npos);
}

TEST_F(RecordTest, AHotKeyAsksAboutEachOfItsActions) {
  HandForm Page{Handle};
  Page.Add(Numeric(EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1));
  Page.AddHotKey({SCAN_F9, 0}, BROWSER_ACTION_DEFAULT | BROWSER_ACTION_SUBMIT, u"F9=Both");
  Page.Form.HotKeyListHead.First()->DefaultId = 7;
  Screen.Press(SCAN_F9);
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.RowOf(u"Load default configuration and save configuration changes?"),
              std::u16string::npos)
        << Shown.Dump();
  });
  // Declining leaves the form on display, so F9 can be pressed again. This question takes the y
  // that is already waiting behind F9, where ConfirmDataChange would drop it.
  Screen.Type(u"n");
  Screen.Press(SCAN_F9);
  Screen.Type(u"y");
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, BROWSER_ACTION_DEFAULT | BROWSER_ACTION_SUBMIT);
  EXPECT_EQ(Input.DefaultId, 7);
}

// A help longer than the menu is paged with D and U, behind "More" lines.
TEST_F(RecordTest, PagesAHelpThatDoesNotFit) {
  std::u16string Help;
  for (int Line = 1; Line <= 40; ++Line)
    Help += u"line " + std::u16string(1, u'A' + Line % 26) + u"\n";
  const EFI_STRING_ID HelpId = HiiStoreString(Handle, 0, Help.c_str());
  HandForm Page{Handle};
  Page.Add(OpCodeOf(EFI_IFR_TEXT_OP, EFI_IFR_TEXT{{}, {kPrompt, HelpId}, 0}));
  Look([](const CellScreen& Shown) {
    EXPECT_TRUE(Shown.HasAt(57, 4, u"line B")) << Shown.Dump();
    EXPECT_NE(Shown.Find(18, u"More (D/d)"), std::u16string::npos);
  });
  Screen.Type(u"d");
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.Find(4, u"More (U/u)"), std::u16string::npos) << Shown.Dump();
    EXPECT_TRUE(Shown.HasAt(57, 5, u"line P")) << "the second page starts at the 15th line";
  });
  Screen.Press(SCAN_ESC);
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
}

// Space does nothing on a number, and Enter nothing on a read-only one.
TEST_F(RecordTest, KeysThatDoNothingChangeNothing) {
  HandForm Page{Handle};
  Page.Add(Numeric(EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1), DISPLAY_READ_ONLY);
  // '+' would step a number that may be changed and end the display at once. Here the engine must
  // read on to the Esc, with the input value still at 0.
  Screen.Type(u" \r+");
  Screen.Press(SCAN_ESC);
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, BROWSER_ACTION_FORM_EXIT);
  const UINT64 Entered = Input.InputValue.Value.u64;
  EXPECT_EQ(Entered, 0U);
}

TEST_F(RecordTest, AFormAreaMustLeaveRoomForAMenu) {
  struct Case {
    EFI_SCREEN_DESCRIPTOR Area;
    EFI_STATUS Status;
  };
  constexpr Case kCases[] = {
      {{10, 12, 0, 25}, EFI_INVALID_PARAMETER},  // 2 columns
      {{10, 13, 0, 25}, EFI_SUCCESS},            // 3 columns
      {{0, 80, 0, 14}, EFI_INVALID_PARAMETER},   // the footer and 10 rows
      {{0, 80, 0, 15}, EFI_SUCCESS},
  };
  for (const Case& Each : kCases) {
    HandForm Page{Handle};
    Page.Form.ScreenArea = &Each.Area;
    Page.Add(Numeric(EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1));
    // A refused area returns before a key is read. An Esc queued for it would stay in the script
    // and end up in the next case.
    if (Each.Status == EFI_SUCCESS) Screen.Press(SCAN_ESC);
    DISPLAY_USER_INPUT Input{};
    EXPECT_EQ(Display(Page, Input), Each.Status);
  }
}

TEST_F(RecordTest, ARefreshEventEndsTheWaitForAKey) {
  HandForm Page{Handle};
  Page.Add(Numeric(EFI_IFR_NUMERIC_SIZE_1, 0, 9, 1));
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Page.Form.RefreshEvent), EFI_SUCCESS);
  // The event is signalled from inside the key read. The script is empty after that, so an engine
  // that kept waiting for a key would end in KeysExhausted.
  Screen.Wait([&] { gBS->SignalEvent(Page.Form.RefreshEvent); });
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  EXPECT_EQ(Input.Action, BROWSER_ACTION_NONE);
  gBS->CloseEvent(Page.Form.RefreshEvent);
}

// A one-of whose value no option has is corrected to its first option, once.
TEST_F(RecordTest, CorrectsAValueThatNoOptionHas) {
  HandForm Page{Handle};
  DISPLAY_STATEMENT& OneOf = Page.Add(OpCodeOf(EFI_IFR_ONE_OF_OP, EFI_IFR_ONE_OF{{}, Asking(), 0}));
  Page.AddOption(OneOf, Option(kFirst, 1));
  Page.AddOption(OneOf, Option(kSecond, 2));
  // The options hold 1 and 2, so 7 matches neither. Enter closes the message, and the engine
  // returns the first option's value as if the user had chosen it.
  OneOf.CurrentValue.Value.u8 = 7;
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.RowOf(u"Question value mismatch with Option value!"), std::u16string::npos);
  });
  Screen.Type(u"\r");
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  EXPECT_EQ(Input.SelectedStatement, &OneOf);
  EXPECT_EQ(Input.InputValue.Value.u8, 1);
}

// The value column of an ordered list grows with its option texts, however many and long.
TEST_F(RecordTest, ReordersAnOrderedListOfManyLongOptions) {
  constexpr UINTN kOptions = 100;
  HandForm Page{Handle};
  DISPLAY_STATEMENT& List =
      Page.Add(OpCodeOf(EFI_IFR_ORDERED_LIST_OP, EFI_IFR_ORDERED_LIST{{}, Asking(), kOptions, 0}));
  UINT8 Order[kOptions] = {};
  for (UINTN Index = 0; Index < kOptions; ++Index) {
    const std::u16string Text = u"Option " + std::u16string(200, u'a' + Index % 26);
    Page.AddOption(List, Option(HiiStoreString(Handle, 0, Text.c_str()), Index + 1));
    Order[Index] = static_cast<UINT8>(Index + 1);
  }
  List.CurrentValue = {.Type = EFI_IFR_TYPE_BUFFER, .Buffer = Order, .BufferLen = sizeof Order};
  Screen.Type(u"\r");
  Look([](const CellScreen& Shown) {
    EXPECT_NE(Shown.Find(Shown.RowOf(u"Option aaa"), u"aaa..."), std::u16string::npos)
        << "a long option ends in \"...\"" << Shown.Dump();
  });
  // '-' moves the highlighted first option down one place, so 1, 2, 3 becomes 2, 1, 3, and Enter
  // accepts the order. The result is in a pool buffer that the caller releases.
  Screen.Type(u"-\r");
  DISPLAY_USER_INPUT Input{};
  EXPECT_EQ(Display(Page, Input), EFI_SUCCESS);
  ASSERT_NE(Input.InputValue.Buffer, nullptr);
  EXPECT_EQ(Input.InputValue.Buffer[0], 2);
  EXPECT_EQ(Input.InputValue.Buffer[1], 1);
  EXPECT_EQ(Input.InputValue.Buffer[2], 3);
  ReleasePool(Input.InputValue.Buffer);
}

TEST_F(RecordTest, SplitsLinesAtSpacesAndAlwaysMovesOn) {
  struct Case {
    std::u16string_view Text;
    UINTN Width;
    std::vector<std::u16string> Lines;
  };
  // "eleven cols" has 11 characters, so it breaks at the space, which is dropped; without a space
  // the text is cut at the width, 5 + 5 + 1. "\r\n" and "\n\r" each count as one break, and a \r
  // with only 0xFFF0 before it makes no empty line. At width 1 each character still gets a line,
  // so the loop comes to an end.
  const Case kCases[] = {
      {u"exactly10!", 10, {u"exactly10!"}},
      {u"eleven cols", 10, {u"eleven", u"cols"}},
      {u"nospacehere", 5, {u"nospa", u"ceher", u"e"}},
      {u"\xFFF0\rafter", 10, {u"after"}},
      {u"one\r\ntwo\n\rthree", 10, {u"one", u"two", u"three"}},
      {u"\xFFF1wide", 1, {u"w", u"i", u"d", u"e"}},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(testing::PrintToString(std::u16string{Each.Text}));
    std::vector<std::u16string> Lines;
    // GlyphWidth and Index carry the state from one line to the next, so both are set once per
    // text and not within the loop.
    UINTN GlyphWidth = 1;
    UINTN Index = 0;
    PoolString Line;
    while (SplitLineByWidth(Each.Text, Each.Width, GlyphWidth, Index, Line) != 0) {
      std::u16string Text{Line.View().substr(1)};
      std::erase_if(Text, [](CHAR16 Character) { return Character >= 0xFFF0; });
      Lines.push_back(Text);
      // Stops the test if a call reports a line without moving Index on.
      ASSERT_LT(Lines.size(), 20U);
    }
    EXPECT_EQ(Lines, Each.Lines);
  }
}

}  // namespace
