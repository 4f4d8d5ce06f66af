// The scripted display engine.
#include <algorithm>
#include <cstring>

#include <Host/FormTest.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/HiiDrivers.h>
#include <Library/HiiLib.h>
#include <Library/HiiWalk.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/FormBrowserExtension.h>

namespace {

// The display engine's callbacks are static and get no test object, so they find the running test
// here.
FormTest* mTest = nullptr;

using Path = EFI_DEVICE_PATH_PROTOCOL;

// As much of the device-path protocols as the HII code calls.
UINTN EFIAPI PathSize(const Path* Nodes) {
  // The count starts with the end node, which Extend and AppendPath take off again when they join
  // paths.
  UINTN Size = sizeof(Path);
  for (const Path* Node : DevicePathNodes{Nodes}) Size += GetDevicePathNodeLength(Node);
  return Size;
}

// Drops the end node of First, adds the given nodes and closes the result with a new end node. A
// 16-byte path and a 6-byte node give 12 + 6 + 4 = 22 bytes. The result is pool memory that passes
// to the caller.
Path* Extend(const Path* First, ByteSpan Nodes) {
  PoolBytes Joined;
  Joined.AppendAll(AsBytes(First, PathSize(First) - sizeof(Path)));
  Joined.AppendAll(Nodes);
  Joined.Resize(Joined.size() + sizeof(Path));
  WriteEndDevicePathNode(Joined.end() - sizeof(Path));
  return reinterpret_cast<Path*>(Joined.Release());
}

Path* EFIAPI AppendPath(const Path* First, const Path* Second) {
  return Extend(First, AsBytes(Second, PathSize(Second) - sizeof(Path)));
}

Path* EFIAPI AppendNode(const Path* First, const Path* Node) {
  return Extend(First, AsBytes(Node, GetDevicePathNodeLength(Node)));
}

// Gives the raw bytes, end node included, as two hex digits each, and ignores both flags. Tests
// that need readable text call UseFullDevicePathProtocols first.
CHAR16* EFIAPI PathAsHex(const Path* Nodes, BOOLEAN, BOOLEAN) {
  PoolString Text;
  for (const UINT8 Byte : AsBytes(Nodes, PathSize(Nodes))) Text.AppendFormat(u"%02x", Byte);
  return Text.Release();
}

constexpr EFI_DEVICE_PATH_UTILITIES_PROTOCOL kPathUtilities{
    .GetDevicePathSize = PathSize, .AppendDevicePath = AppendPath, .AppendDeviceNode = AppendNode};
constexpr EFI_DEVICE_PATH_TO_TEXT_PROTOCOL kPathToText{.ConvertDevicePathToText = PathAsHex};

std::u16string TextOf(EFI_HII_HANDLE Handle, EFI_STRING_ID Id) {
  return Id != 0 ? HiiFetchString(Handle, Id).CStr() : u"";
}

// Copies what a user would see into a row. Number is the raw 64-bit view of the value, whatever
// the question's type. Statement points into the browser's own form, so it must not be used after
// that display call ends.
ScreenRow Describe(EFI_HII_HANDLE Handle, DISPLAY_STATEMENT& Shown, bool IsNested) {
  // Every statement begins as a subtitle does.
  const EFI_IFR_STATEMENT_HEADER Texts = IfrCast<EFI_IFR_SUBTITLE>(*Shown.OpCode)->Statement;
  ScreenRow Row{.OpCode = Shown.OpCode->OpCode,
                .Prompt = TextOf(Handle, Texts.Prompt),
                .Help = TextOf(Handle, Texts.Help),
                .Number = Shown.CurrentValue.Value.u64,
                .Attribute = Shown.Attribute,
                .IsNested = IsNested,
                .Statement = &Shown};
  if (const auto* Text = IfrCast<EFI_IFR_TEXT>(*Shown.OpCode, EFI_IFR_TEXT_OP)) {
    Row.Text = TextOf(Handle, Text->TextTwo);
  } else if (Row.OpCode == EFI_IFR_STRING_OP) {
    // A string question keeps its characters in the value's buffer, not in the numeric union.
    Row.Text = reinterpret_cast<const CHAR16*>(Shown.CurrentValue.Buffer);
  }
  for (const DISPLAY_OPTION& Option : Shown.OptionListHead) {
    Row.Options.push_back(TextOf(Handle, Option.OptionOpCode->Option));
  }
  return Row;
}

// Walks the statements depth first, so nested rows directly follow their parent. A row counts as
// nested when its list is not the form's own, compared by address. GUID opcodes are skipped along
// with everything nested in them.
void AddRows(Screen& Page, const DISPLAY_FORM& Form, const DisplayStatementList& Statements) {
  for (DISPLAY_STATEMENT& Shown : Statements) {
    if (Shown.OpCode->OpCode == EFI_IFR_GUID_OP) continue;
    Page.Rows.push_back(Describe(Page.HiiHandle, Shown, &Statements != &Form.StatementListHead));
    if (&Shown == Form.HighlightedStatement) Page.Highlight = Page.Rows.back().Prompt;
    AddRows(Page, Form, Shown.NestStatementList);
  }
}

}  // namespace

std::vector<std::u16string> Screen::Prompts() const {
  std::vector<std::u16string> All;
  for (const ScreenRow& Row : Rows) All.push_back(Row.Prompt);
  return All;
}

// The first row with the prompt wins when several share it. A missing one throws, with the page's
// prompts in the message, so the test does not go on with a wrong row.
const ScreenRow& Screen::operator[](std::u16string_view Prompt) const {
  const auto Found = std::ranges::find(Rows, Prompt, &ScreenRow::Prompt);
  if (Found != Rows.end()) return *Found;
  throw std::out_of_range(testing::PrintToString(std::u16string{Prompt}) + " is not among " +
                          testing::PrintToString(Prompts()));
}

// The order follows the dependencies: the device-path protocols come first because the HII code
// calls them, the database runs before the library constructor that looks up its protocols, and
// the browser must be running before its extension can take the hot key.
FormTest::FormTest() {
  mTest = this;
  Install(kPathUtilities);
  Install(kPathToText);
  EXPECT_EQ(HiiDatabaseMain(gImageHandle, gST), EFI_SUCCESS);
  UefiHiiServicesLibConstructor();
  EXPECT_EQ(FormBrowserMain(gImageHandle, gST), EFI_SUCCESS);
  Install(mEngine);
  const EFI_INPUT_KEY Save{SCAN_F10, 0};
  LocateProtocolOrNull<FORM_BROWSER_EXTENSION_PROTOCOL>()->RegisterHotKey(
      &Save, BROWSER_ACTION_SUBMIT, 0, u"F10=Save");
}

// Steps left over mean that the browser finished before the script did, which would otherwise let
// unexecuted checks pass unnoticed.
FormTest::~FormTest() { EXPECT_EQ(mScript.size(), 0U) << "steps of the script were not reached"; }

// Replaces the reduced tables with the library's. The old ones are uninstalled first, so that a
// lookup cannot still find them.
void FormTest::UseFullDevicePathProtocols() {
  for (const EFI_GUID& Guid :
       {EFI_DEVICE_PATH_UTILITIES_PROTOCOL::kGuid, EFI_DEVICE_PATH_TO_TEXT_PROTOCOL::kGuid}) {
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    ASSERT_EQ(gBS->LocateHandleBuffer(ByProtocol, &Guid, nullptr, &Count, &Handles), EFI_SUCCESS);
    const EFI_HANDLE Handle = Handles[0];
    gBS->FreePool(Handles);
    void* Interface = nullptr;
    ASSERT_EQ(gBS->HandleProtocol(Handle, &Guid, &Interface), EFI_SUCCESS);
    ASSERT_EQ(gBS->UninstallProtocolInterface(Handle, &Guid, Interface), EFI_SUCCESS);
  }
  InstallDevicePathProtocols();
}

// Returning false keeps the engine on the same page, so the next step runs at once. A step that
// returns true ends the display call and hands its input to the browser.
void FormTest::Look(std::function<void(const Screen&)> Examine) {
  mScript.emplace_back([Examine = std::move(Examine)](const Screen& Page, DISPLAY_USER_INPUT&) {
    Examine(Page);
    return false;
  });
}

void FormTest::Ask(UINT32 Action) {
  mScript.emplace_back([Action](const Screen&, DISPLAY_USER_INPUT& Input) {
    Input.Action = Action;
    return true;
  });
}

void FormTest::Edit(const std::u16string& Prompt,
                    std::function<void(const Screen&, const ScreenRow&, QUESTION_VALUE&)> Enter) {
  // The prompt is looked up when the step runs, not when it is queued, so a script can name rows
  // of pages that are not open yet.
  mScript.emplace_back(
      [Prompt, Enter = std::move(Enter)](const Screen& Page, DISPLAY_USER_INPUT& Input) {
        const ScreenRow& Row = Page[Prompt];
        EXPECT_EQ(Row.Attribute, 0U) << "the user cannot choose " << testing::PrintToString(Prompt);
        Input.SelectedStatement = Row.Statement;
        // The type is taken from the current value, so that Enter has only the value itself to
        // fill in.
        Input.InputValue.Type = Row.Statement->CurrentValue.Type;
        Enter(Page, Row, Input.InputValue);
        return true;
      });
}

// Selecting such a row needs no meaningful value, so 0 is entered.
void FormTest::Choose(const std::u16string& Prompt) { SetNumber(Prompt, 0); }

void FormTest::Toggle(const std::u16string& Prompt) {
  Edit(Prompt, [](const Screen&, const ScreenRow& Row, QUESTION_VALUE& Input) {
    Input.Value.b = Row.Number == 0 ? 1 : 0;
  });
}

void FormTest::SetNumber(const std::u16string& Prompt, UINT64 Number) {
  Edit(Prompt, [Number](const Screen&, const ScreenRow&, QUESTION_VALUE& Input) {
    // Written through the widest member; on a little-endian machine the narrower ones see the low
    // bytes, so 0x1234 reads as 0x34 through an 8-bit member.
    Input.Value.u64 = Number;
  });
}

void FormTest::Pick(const std::u16string& Prompt, const std::u16string& Option) {
  Edit(Prompt, [Option](const Screen& Page, const ScreenRow& Row, QUESTION_VALUE& Input) {
    // Options are matched by their displayed text in the page's own strings, as a user would
    // choose them.
    const DISPLAY_OPTION* Found = Row.Statement->OptionListHead.FindIf([&](const auto& Choice) {
      return TextOf(Page.HiiHandle, Choice.OptionOpCode->Option) == Option;
    });
    if (Found == nullptr) throw std::out_of_range("no option " + testing::PrintToString(Option));
    // Only the width of the option's type is copied, because the opcode ends after its value and a
    // full union would read beyond it.
    std::memcpy(&Input.Value, &Found->OptionOpCode->Value,
                IfrValueWidth(Found->OptionOpCode->Type));
  });
}

void FormTest::Type(const std::u16string& Prompt, const std::u16string& Text) {
  Edit(Prompt, [Text](const Screen& Page, const ScreenRow&, QUESTION_VALUE& Input) {
    // The length is in bytes and leaves out the terminator, so "abc" gives 6. The buffer is
    // released from its pool pointer and passes on with the input.
    Input.BufferLen = Text.size() * sizeof(CHAR16);
    Input.Buffer = reinterpret_cast<UINT8*>(PoolString::CopyOf(Text).Release());
    Input.Value.string = HiiStoreString(Page.HiiHandle, 0, Text.c_str());
  });
}

// Elements are the raw bytes of the list in its new order. For values wider than one byte, the
// caller must lay out each value's bytes.
void FormTest::Reorder(const std::u16string& Prompt, const std::vector<UINT8>& Elements) {
  Edit(Prompt, [Elements](const Screen&, const ScreenRow&, QUESTION_VALUE& Input) {
    Input.BufferLen = Elements.size();
    Input.Buffer = PoolPtr<UINT8>::CopyOf(Elements.data(), Elements.size()).Release();
  });
}

// SendForm calls back into FormDisplay and returns when the browser is left, so the script must be
// queued beforehand.
EFI_STATUS FormTest::Browse(EFI_HII_HANDLE Handle, const EFI_GUID* FormSet, EFI_FORM_ID Form) {
  const auto* Browser = LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>();
  return Browser->SendForm(Browser, &Handle, 1, FormSet, Form, nullptr, &LastRequest);
}

EFI_STATUS EFIAPI FormTest::FormDisplay(DISPLAY_FORM* Form, DISPLAY_USER_INPUT* Input) {
  // A status report is not a page: it takes no step from the script and does not count in
  // Displays.
  if (Form->BrowserStatus != BROWSER_SUCCESS) {
    mTest->Statuses.push_back(Form->BrowserStatus);
    Input->Action = mTest->StatusAnswer;
    return EFI_SUCCESS;
  }
  ++mTest->Displays;
  Screen Page{.HiiHandle = Form->HiiHandle,
              .FormId = Form->FormId,
              .Title = TextOf(Form->HiiHandle, Form->FormTitle),
              .IsChanged = Form->SettingChanged,
              .HasHotKeys = !Form->HotKeyListHead.IsEmpty()};
  AddRows(Page, *Form, Form->StatementListHead);
  while (!mTest->mScript.empty()) {
    // The step is taken off the queue before it runs, so it is not repeated if it throws, and it
    // may queue further steps itself.
    const Step Next = std::move(mTest->mScript.front());
    mTest->mScript.pop_front();
    if (Next(Page, *Input)) return EFI_SUCCESS;
  }
  // An exhausted script leaves the browser; without this, it would keep asking for input and
  // Browse would not return.
  Input->Action = BROWSER_ACTION_EXIT;
  return EFI_SUCCESS;
}

void EFIAPI FormTest::ExitDisplay() { ++mTest->Exits; }

UINTN EFIAPI FormTest::ConfirmDataChange() {
  ++mTest->Confirmations;
  return mTest->ConfirmAnswer;
}
