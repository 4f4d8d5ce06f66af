// The browser's loop: shows a form, and acts on what the user and the driver ask for.
#include "Visit.h"

#include <Library/UefiLib.h>
#include <Support/ScopeExit.h>

namespace {

constinit Visit* mInnermost = nullptr;
constinit bool mIsResetRequired = false;

}  // namespace

BOOLEAN EFIAPI IsResetRequired() { return mIsResetRequired; }

Visit::Visit(const FORM_RENDERER_PROTOCOL& Engine, const EFI_SCREEN_DESCRIPTOR* ScreenArea)
    : mEngine(Engine), mScreenArea(ScreenArea), mOuter(std::exchange(mInnermost, this)) {}

Visit::~Visit() { mInnermost = mOuter; }

Visit* Visit::Innermost() { return mInnermost; }

EFI_STATUS Visit::Run(EFI_HII_HANDLE Handle, const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId) {
  const EFI_STATUS Status = mFormSet.Load(Handle, FormSetGuid);
  if (Status == EFI_OUT_OF_RESOURCES) return Status;
  const EFI_IFR_FORM* First = mFormSet.Contents().FindForm(FormId);
  if (EFI_ERROR(Status) || First == nullptr) return EFI_NOT_FOUND;
  RETURN_IF_ERROR(mHistory.Append({Handle, mFormSet.Guid(), First->FormId, {}}));

  const ScopeExit ClearScreen{[this] { mEngine.ExitDisplay(); }};
  mFormSet.Extract();
  RETURN_IF_ERROR(Open());
  while (!mHistory.empty()) RETURN_IF_ERROR(ShowOnce());
  return EFI_SUCCESS;
}

EFI_STATUS Visit::ShowOnce() {
  Display Page;
  RETURN_IF_ERROR(Page.Build(mFormSet, CurrentForm(), mHistory.back().Highlight));
  Page.Form().ScreenArea = mScreenArea;
  DISPLAY_USER_INPUT Input{};
  RETURN_IF_ERROR(mEngine.FormDisplay(&Page.Form(), &Input));

  const Statement* Selected = Page.SourceOf(Input.SelectedStatement);
  if (Selected != nullptr) mHistory.back().Highlight = Selected->Key;
  if (Input.Action != 0) return Perform(Input.Action);
  return Selected != nullptr ? Choose(*Selected, Input.InputValue) : EFI_SUCCESS;
}

// Returns the user's answer, if the status asks for one.
UINT32 Visit::Report(UINT32 BrowserStatus) {
  DISPLAY_FORM Form{.ScreenArea = mScreenArea,
                    .FormSetGuid = mFormSet.Guid(),
                    .HiiHandle = mFormSet.Handle(),
                    .FormId = CurrentForm(),
                    .BrowserStatus = BrowserStatus};
  DISPLAY_USER_INPUT Input{};
  mEngine.FormDisplay(&Form, &Input);
  return Input.Action;
}

EFI_STATUS Visit::Perform(UINT32 Actions) {
  const auto Asks = [Actions](UINT32 Action) { return (Actions & Action) != 0; };
  if (Asks(BROWSER_ACTION_DISCARD)) mFormSet.Discard(CurrentForm());
  if (Asks(BROWSER_ACTION_DEFAULT)) RETURN_IF_ERROR(mFormSet.LoadDefaults(CurrentForm()));
  if (Asks(BROWSER_ACTION_SUBMIT)) {
    const bool IsSettled = Submit();
    RETURN_IF_ERROR(mFormSet.Reload());
    if (!IsSettled) return EFI_SUCCESS;
  }
  if (Asks(BROWSER_ACTION_RESET)) gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
  if (Asks(BROWSER_ACTION_EXIT)) return Finish();
  return Asks(BROWSER_ACTION_FORM_EXIT) ? LeaveForm() : EFI_SUCCESS;
}

EFI_STATUS Visit::Choose(const Statement& Chosen, const QUESTION_VALUE& Input) {
  PoolBytes Value;
  switch (Chosen.Type) {
    case EFI_IFR_TYPE_UNDEFINED:
      return EFI_SUCCESS;
    case EFI_IFR_TYPE_REF:
      return Follow(Chosen);
    case EFI_IFR_TYPE_STRING: {
      const PoolPtr<UINT8> Unused{Input.Buffer};
      if (EFI_ERROR(TakeText(mFormSet.Handle(), Input.Value.string, Chosen.Width, Value))) {
        return EFI_SUCCESS;
      }
      break;
    }
    case EFI_IFR_TYPE_BUFFER: {
      const PoolPtr<UINT8> Elements{Input.Buffer};
      if (!Elements) return EFI_SUCCESS;
      RETURN_IF_ERROR(AssignValue(Value, {Elements.Get(), Input.BufferLen}, Chosen.Width));
      break;
    }
    default:
      RETURN_IF_ERROR(AssignValue(Value, BytesOf(Input.Value), Chosen.Width));
  }
  return Change(Chosen, std::move(Value));
}

EFI_STATUS Visit::Change(Subject Question, PoolBytes Value) {
  PoolBytes Old;
  RETURN_IF_ERROR(Old.AppendAll(mFormSet.Read(Question)));
  EFI_BROWSER_ACTION_REQUEST Request = EFI_BROWSER_ACTION_REQUEST_NONE;
  if (IsRefusal(mFormSet.Call(EFI_BROWSER_ACTION_CHANGING, Question, Value, Request))) {
    return mFormSet.Reload();
  }
  RETURN_IF_ERROR(mFormSet.Write(Question, Value));
  if (IsRefusal(mFormSet.Call(EFI_BROWSER_ACTION_CHANGED, Question, Value, Request))) {
    RETURN_IF_ERROR(mFormSet.Write(Question, Old));
    return mFormSet.Reload();
  }
  RETURN_IF_ERROR(mFormSet.Reload());
  return Obey(Request);
}

EFI_STATUS Visit::Obey(EFI_BROWSER_ACTION_REQUEST Request) {
  switch (Request) {
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      RequireReset();
      return Finish();
    case EFI_BROWSER_ACTION_REQUEST_SUBMIT:
    case EFI_BROWSER_ACTION_REQUEST_FORM_APPLY:
      return Perform(BROWSER_ACTION_SUBMIT);
    case EFI_BROWSER_ACTION_REQUEST_EXIT:
      return Finish();
    case EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT:
      return Perform(BROWSER_ACTION_SUBMIT | BROWSER_ACTION_FORM_EXIT);
    case EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT:
      return Perform(BROWSER_ACTION_DISCARD | BROWSER_ACTION_FORM_EXIT);
    default:
      return EFI_SUCCESS;
  }
}

// False if the driver refused and the user wants to go on editing.
bool Visit::Submit() {
  const bool NeedsReset = mFormSet.IsChanged(EFI_IFR_FLAG_RESET_REQUIRED);
  if (EFI_ERROR(mFormSet.Submit())) {
    if (Report(BROWSER_SUBMIT_FAIL) != BROWSER_ACTION_DISCARD) return false;
    mFormSet.Discard(CurrentForm());
    return true;
  }
  if (NeedsReset) RequireReset();
  // A visit further out would otherwise take what was just saved for unsaved changes.
  for (Visit* Outer = mOuter; Outer != nullptr; Outer = Outer->mOuter) {
    if (Outer->IsShowing(mFormSet.Handle(), mFormSet.Guid())) Outer->mFormSet.Extract();
  }
  return true;
}

void Visit::RequireReset() { mNeedsReset = mIsResetRequired = true; }
