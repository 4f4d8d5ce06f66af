// The form renderer protocol: the form browser hands the display engine one form with its current
// values, and the engine draws it and reports what the user did.
#pragma once

#include <Protocol/FormBrowser2.h>
#include <Protocol/SimpleTextInput.h>
#include <Support/List.h>

// What the user asks of the browser; a bit set.
enum : UINT32 {
  BROWSER_ACTION_DISCARD = 0x1,
  BROWSER_ACTION_DEFAULT = 0x2,
  BROWSER_ACTION_SUBMIT = 0x4,
  BROWSER_ACTION_RESET = 0x8,
  BROWSER_ACTION_EXIT = 0x10,  // Leave the form set.
  BROWSER_ACTION_GOTO = 0x20,  // The choice other than discarding, in answer to a status.
  BROWSER_ACTION_NONE = 0x10000,
  BROWSER_ACTION_FORM_EXIT = 0x20000,
};

// What the browser has the engine report in place of drawing the form.
enum : UINT32 {
  BROWSER_SUCCESS = 0,
  BROWSER_SUBMIT_FAIL = 0x80000001,
  BROWSER_NO_SUBMIT_IF = 0x80000002,
  BROWSER_FORM_NOT_FOUND = 0x80000003,
  BROWSER_FORM_SUPPRESSED = 0x80000004,
  BROWSER_BAD_DEVICE_PATH = 0x80000005,
  BROWSER_INCONSISTENT_IF = 0x80000006,
  BROWSER_WARNING_IF = 0x80000007,
  BROWSER_NO_SUBMIT_IF_FAIL = 0x80000008,
  BROWSER_RECONNECT_REQUIRED = 0x80000009,
  BROWSER_RECONNECT_FAIL = 0x8000000A,
  BROWSER_RECONNECT_SAVE_CHANGES = 0x8000000B,
};

// The attributes of a statement; a form has DISPLAY_LOCK and DISPLAY_MODAL.
enum : UINT32 {
  DISPLAY_GRAY_OUT = 0x1,
  DISPLAY_LOCK = 0x2,
  DISPLAY_READ_ONLY = 0x4,
  DISPLAY_MODAL = 0x8,
};

struct QUESTION_VALUE {
  UINT8 Type;
  UINT8* Buffer;     // The text of a string or a password; the elements of an ordered list.
  UINT16 BufferLen;  // In bytes.
  EFI_IFR_TYPE_VALUE Value;
};
static_assert(sizeof(QUESTION_VALUE) == 40 && offsetof(QUESTION_VALUE, Value) == 18);

struct DISPLAY_OPTION {
  static constexpr UINT64 kSignature = MakeSignature("QOPT");

  UINT64 Signature = kSignature;
  LIST_NODE Link = {};
  const EFI_IFR_ONE_OF_OPTION* OptionOpCode = nullptr;
};
static_assert(offsetof(DISPLAY_OPTION, OptionOpCode) == 24);

struct DISPLAY_HOT_KEY {
  static constexpr UINT64 kSignature = MakeSignature("BHKS");

  UINT64 Signature = kSignature;
  LIST_NODE Link = {};
  const EFI_INPUT_KEY* KeyData = nullptr;
  UINT32 Action = 0;
  EFI_DEFAULT_ID DefaultId = 0;
  const CHAR16* HelpString = nullptr;
};
static_assert(offsetof(DISPLAY_HOT_KEY, DefaultId) == 36 && sizeof(DISPLAY_HOT_KEY) == 48);

struct DISPLAY_FORM;

struct DISPLAY_STATEMENT {
  static constexpr UINT64 kSignature = MakeSignature("FSTA");

  UINT64 Signature = kSignature;
  UINT64 Reserved1 = 0;
  LIST_NODE DisplayLink = {};
  const EFI_IFR_OP_HEADER* OpCode = nullptr;
  QUESTION_VALUE CurrentValue = {};
  UINT64 Reserved2 = 0;
  List<&DISPLAY_STATEMENT::DisplayLink> NestStatementList;
  List<&DISPLAY_OPTION::Link> OptionListHead;
  UINT32 Attribute = 0;
  UINT32 Reserved3[3] = {};
  EFI_STATUS(EFIAPI* PasswordCheck)(DISPLAY_FORM* Form, DISPLAY_STATEMENT* Statement,
                                    const CHAR16* PasswordString) = nullptr;
};
static_assert(offsetof(DISPLAY_STATEMENT, DisplayLink) == 16 &&
              offsetof(DISPLAY_STATEMENT, CurrentValue) == 40 &&
              offsetof(DISPLAY_STATEMENT, NestStatementList) == 88 &&
              offsetof(DISPLAY_STATEMENT, Attribute) == 120 &&
              offsetof(DISPLAY_STATEMENT, PasswordCheck) == 136);

using DisplayStatementList = List<&DISPLAY_STATEMENT::DisplayLink>;

// Built by the browser for one call, and only read by the engine.
struct DISPLAY_FORM {
  UINT64 Reserved1[2] = {};
  DisplayStatementList StatementListHead;             // GUID opcodes are among them.
  DisplayStatementList StatementListOutsideForm;      // The form set's own opcodes.
  const EFI_SCREEN_DESCRIPTOR* ScreenArea = nullptr;  // Null: the whole console.
  EFI_GUID FormSetGuid = {};
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_FORM_ID FormId = 0;
  EFI_STRING_ID FormTitle = 0;
  UINT32 Attribute = 0;
  BOOLEAN SettingChanged = false;
  DISPLAY_STATEMENT* HighlightedStatement = nullptr;  // With a status: the check that failed.
  EFI_EVENT RefreshEvent = nullptr;                   // Ends the wait for a key.
  List<&DISPLAY_HOT_KEY::Link> HotKeyListHead;
  UINT32 Reserved2 = 0;
  UINT32 BrowserStatus = BROWSER_SUCCESS;
  const CHAR16* ErrorString = nullptr;  // Null: the engine's own text for the status.
};
static_assert(offsetof(DISPLAY_FORM, ScreenArea) == 48 && offsetof(DISPLAY_FORM, FormId) == 80 &&
              offsetof(DISPLAY_FORM, SettingChanged) == 88 &&
              offsetof(DISPLAY_FORM, HotKeyListHead) == 112 &&
              offsetof(DISPLAY_FORM, BrowserStatus) == 132 && sizeof(DISPLAY_FORM) == 144);

// The browser passes it zeroed. With Action left 0, the user chose SelectedStatement or gave it
// InputValue; for a string or an ordered list, the browser frees that value's pool Buffer.
struct DISPLAY_USER_INPUT {
  DISPLAY_STATEMENT* SelectedStatement;  // The highlighted one; null on an empty form.
  QUESTION_VALUE InputValue;
  UINT32 Action;
  EFI_DEFAULT_ID DefaultId;
};
static_assert(offsetof(DISPLAY_USER_INPUT, Action) == 48 && sizeof(DISPLAY_USER_INPUT) == 56);

struct FORM_RENDERER_PROTOCOL {
  static constexpr EFI_GUID kGuid = "9BBE29E9-FDA1-41EC-AD52-452213742D2E"_guid;

  // Draws the form, or reports its BrowserStatus, and returns when the user has acted. Not
  // re-entrant.
  EFI_STATUS(EFIAPI* FormDisplay)(DISPLAY_FORM* Form, DISPLAY_USER_INPUT* UserInput);

  // Clears the screen when the browser leaves.
  void(EFIAPI* ExitDisplay)();

  // Asks about unsaved changes: BROWSER_ACTION_SUBMIT, _DISCARD, or _NONE to stay.
  UINTN(EFIAPI* ConfirmDataChange)();
};
static_assert(sizeof(FORM_RENDERER_PROTOCOL) == 24);
