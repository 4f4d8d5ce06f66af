// The fixture for setup pages: the real HII database and form browser, and a display engine that
// plays a script. Link FormTest.
//
//   Choose(u"Create raw");
//   SetNumber(u"Size (Hex):", 0x2000);
//   Look([](const Screen& Page) { EXPECT_TRUE(Page.IsChanged); });
//   PressF10();
//   Browse(HiiHandle);
//
// Each step but Look answers one display. When the script runs out, the user leaves the form set.
#pragma once

#include <deque>
#include <string>

#include <Host/DxeTest.h>
#include <Protocol/FormRenderer.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

struct ScreenRow {
  UINT8 OpCode;
  std::u16string Prompt;
  std::u16string Help;
  std::u16string Text;  // Of a string question, or a text's second string.
  UINT64 Number;        // The first bytes of any other value.
  std::vector<std::u16string> Options;
  UINT32 Attribute;
  bool IsNested;
  DISPLAY_STATEMENT* Statement;  // Only while the form is displayed.
};

struct Screen {
  std::vector<std::u16string> Prompts() const;
  // The first row of that prompt; throws if there is none.
  const ScreenRow& operator[](std::u16string_view Prompt) const;

  EFI_HII_HANDLE HiiHandle;
  EFI_FORM_ID FormId;
  std::u16string Title;
  std::u16string Highlight;
  bool IsChanged;
  bool HasHotKeys;
  std::vector<ScreenRow> Rows;  // Without labels and other GUID opcodes.
};

class FormTest : public DxeTest {
 public:
  FormTest();
  ~FormTest() override;

  // Puts the full device-path utilities and to-text protocols, which boot options need, in place
  // of the small ones that the fixture installs.
  static void UseFullDevicePathProtocols();

  void Look(std::function<void(const Screen&)> Examine);
  void Choose(const std::u16string& Prompt);
  void Toggle(const std::u16string& Prompt);
  void SetNumber(const std::u16string& Prompt, UINT64 Number);  // Also a date's or a time's bytes.
  void Pick(const std::u16string& Prompt, const std::u16string& Option);
  void Type(const std::u16string& Prompt, const std::u16string& Text);
  void Reorder(const std::u16string& Prompt, const std::vector<UINT8>& Elements);
  void PressEsc() { Ask(BROWSER_ACTION_FORM_EXIT); }
  void PressF9() { Ask(BROWSER_ACTION_DEFAULT); }
  void PressF10() { Ask(BROWSER_ACTION_SUBMIT); }

  // SendForm. Its request goes to LastRequest.
  EFI_STATUS Browse(EFI_HII_HANDLE Handle, const EFI_GUID* FormSet = nullptr, EFI_FORM_ID Form = 0);

  std::vector<UINT32> Statuses;  // What the browser reported in place of a form.
  UINT32 StatusAnswer = BROWSER_ACTION_GOTO;
  UINTN Confirmations = 0;  // How often the user was asked about unsaved changes.
  UINTN ConfirmAnswer = BROWSER_ACTION_DISCARD;
  UINTN Displays = 0;
  UINTN Exits = 0;
  EFI_BROWSER_ACTION_REQUEST LastRequest = EFI_BROWSER_ACTION_REQUEST_NONE;

 private:
  // Returns whether it answered the display.
  using Step = std::function<bool(const Screen&, DISPLAY_USER_INPUT&)>;

  void Ask(UINT32 Action);
  void Edit(const std::u16string& Prompt,
            std::function<void(const Screen&, const ScreenRow&, QUESTION_VALUE&)> Enter);
  static EFI_STATUS EFIAPI FormDisplay(DISPLAY_FORM* Form, DISPLAY_USER_INPUT* Input);
  static void EFIAPI ExitDisplay();
  static UINTN EFIAPI ConfirmDataChange();

  FORM_RENDERER_PROTOCOL mEngine{FormDisplay, ExitDisplay, ConfirmDataChange};
  std::deque<Step> mScript;
};

// A console for drivers' pop-ups: what they draw gathers in Shown, and every wait for a key
// gets Enter. It becomes the system table's console while it lives.
struct PopUpConsole {
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = 1, .Attribute = 0x07};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{};
  static inline std::u16string Shown;

  PopUpConsole() {
    Shown.clear();
    Out.OutputString = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) EFIAPI {
      Shown += Text;
      return EFI_SUCCESS;
    };
    Out.QueryMode = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns, UINTN* Rows)
                        EFIAPI {
                          *Columns = 80;
                          *Rows = 25;
                          return EFI_SUCCESS;
                        };
    Out.SetAttribute = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) EFIAPI { return EFI_SUCCESS; };
    Out.SetCursorPosition = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN)
                                EFIAPI { return EFI_SUCCESS; };
    Out.EnableCursor = [](EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) EFIAPI { return EFI_SUCCESS; };
    Out.Mode = &Mode;
    In.ReadKeyStroke = [](EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) EFIAPI {
      *Key = {SCAN_NULL, u'\r'};
      return EFI_SUCCESS;
    };
    gST->ConOut = &Out;
    gST->ConIn = &In;
  }
};
