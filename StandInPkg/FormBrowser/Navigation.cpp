// Moving between forms: links, the history behind Esc, and the opening and closing of forms.
#include <algorithm>

#include <Library/DevicePathLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/UefiLib.h>

#include "Visit.h"

namespace {

EFI_HII_REF TargetOf(const EFI_IFR_OP_HEADER& Link) {
  EFI_HII_REF Target{.FormId = IfrCast<EFI_IFR_REF>(Link)->FormId};
  if (const auto* Far = IfrCast<EFI_IFR_REF3>(Link)) {
    Target.QuestionId = Far->QuestionId;
    Target.FormSetGuid = Far->FormSetId;
  }
  if (const auto* Far = IfrCast<EFI_IFR_REF4>(Link)) Target.DevicePath = Far->DevicePath;
  return Target;
}

bool HasFormSet(EFI_HII_HANDLE Handle, const EFI_GUID& Guid) {
  PoolBytes OpCodes;
  HiiGetFormSetOpCodes(Handle, OpCodes);
  return std::ranges::any_of(IfrOpCodes{OpCodes}, [&Guid](const EFI_IFR_OP_HEADER& OpCode) {
    const auto* Heading = IfrCast<EFI_IFR_FORM_SET>(OpCode);
    return Heading != nullptr && Heading->Guid == Guid;
  });
}

// Pages write the text both with and without shortcuts.
bool HasPathText(EFI_HII_HANDLE Handle, std::u16string_view Text) {
  EFI_HANDLE Driver = nullptr;
  gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &Driver);
  const EFI_DEVICE_PATH_PROTOCOL* Path = Driver != nullptr ? GetHandleDevicePath(Driver) : nullptr;
  return Path != nullptr && (DevicePathAsText(Path, false, false) == Text ||
                             DevicePathAsText(Path, false, true) == Text);
}

// The handle that a link in a form set of Origin leads to; null if there is none.
EFI_HII_HANDLE ResolveFormSet(EFI_HII_HANDLE Origin, const EFI_HII_REF& Target) {
  const EFI_GUID Guid = Target.FormSetGuid;
  const PoolString Path =
      Target.DevicePath != 0 ? HiiFetchString(Origin, Target.DevicePath) : PoolString{};
  if (Path.IsEmpty() && HasFormSet(Origin, Guid)) return Origin;
  for (const EFI_HII_HANDLE Handle : HiiGetAllHandles()) {
    if ((Path.IsEmpty() || HasPathText(Handle, Path)) && HasFormSet(Handle, Guid)) return Handle;
  }
  return nullptr;
}

}  // namespace

// A link is never told CHANGED: by then its id may belong to another entry of a rebuilt form.
EFI_STATUS Visit::Follow(const Statement& Link) {
  const Subject Question = Link;
  const EFI_HII_REF Target = TargetOf(*Link.OpCode);
  PoolBytes Value;
  RETURN_IF_ERROR(Value.AppendAll(BytesOf(Target)));
  EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
  const EFI_STATUS Answer = mFormSet.Call(EFI_BROWSER_ACTION_CHANGING, Question, Value, Ignored);
  RETURN_IF_ERROR(mFormSet.Reload());
  if (IsRefusal(Answer)) return EFI_SUCCESS;
  if (Question.HasFlag(EFI_IFR_FLAG_RESET_REQUIRED)) RequireReset();

  if (Target.FormSetGuid == EFI_GUID{}) {
    return MoveTo({mFormSet.Handle(), mFormSet.Guid(), Target.FormId, {}});
  }
  return MoveTo({ResolveFormSet(mFormSet.Handle(), Target), Target.FormSetGuid, Target.FormId, {}});
}

// A place that is in the history already unwinds it.
EFI_STATUS Visit::MoveTo(Place Target) {
  const bool IsElsewhere = !IsShowing(Target.Handle, Target.FormSetGuid);
  FormSet Other;
  if (IsElsewhere) Other.Load(Target.Handle, &Target.FormSetGuid);
  const EFI_IFR_FORM* Form = (IsElsewhere ? Other : mFormSet).Contents().FindForm(Target.FormId);
  if (Form == nullptr) {
    Report(BROWSER_FORM_NOT_FOUND);
    // A form that has vanished must not block the way back.
    if (mHistory.size() > 1 && mHistory.end()[-2].IsSameForm(Target)) {
      mHistory.Erase(mHistory.size() - 2);
    }
    return EFI_SUCCESS;
  }
  Target.FormId = Form->FormId;
  if (IsElsewhere && !MayLeaveFormSet()) return EFI_SUCCESS;
  RETURN_IF_ERROR(mFormSet.Announce(EFI_BROWSER_ACTION_FORM_CLOSE, CurrentForm()));

  const Place* Earlier = std::ranges::find_if(
      mHistory, [&Target](const Place& Visited) { return Visited.IsSameForm(Target); });
  RETURN_IF_ERROR(Earlier != mHistory.end() ? mHistory.Resize(Earlier + 1 - mHistory.begin())
                                            : mHistory.Append(Target));
  if (IsElsewhere) {
    mFormSet = std::move(Other);
    mFormSet.Extract();
    RETURN_IF_ERROR(mFormSet.Reload());
  }
  return Open();
}

EFI_STATUS Visit::Open() {
  RETURN_IF_ERROR(mFormSet.Announce(EFI_BROWSER_ACTION_FORM_OPEN, CurrentForm()));
  return mFormSet.Announce(EFI_BROWSER_ACTION_RETRIEVE, CurrentForm());
}

EFI_STATUS Visit::LeaveForm() {
  if (mHistory.size() > 1) return MoveTo(mHistory.end()[-2]);
  return MayLeaveFormSet() ? Finish() : EFI_SUCCESS;
}

EFI_STATUS Visit::Finish() {
  // A driver may remove its forms as they close.
  mFormSet.Announce(EFI_BROWSER_ACTION_FORM_CLOSE, CurrentForm());
  mHistory.Clear();
  return EFI_SUCCESS;
}

bool Visit::MayLeaveFormSet() {
  if (!mFormSet.IsChanged()) return true;
  const UINTN Answer = mEngine.ConfirmDataChange();
  return Answer == BROWSER_ACTION_SUBMIT ? Submit() : Answer == BROWSER_ACTION_DISCARD;
}
