// The configuration access of the boot maintenance pages: the varstore image, the callback, and
// applying a submitted image to the variables.
#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiConfigRouting.h>
#include <Support/ByteReader.h>

#include "BootMaintenance.h"
#include "Consoles.h"

namespace BootMaintenance {
namespace {

// Answers the browser's requests for form data and turns submitted edits into variable writes. Two
// images in gBmm drive it: FakeNvData holds the values being edited and SavedNvData those last
// settled, and a field that differs between them, byte for byte, is one to apply. The callback
// fetches the browser's copy into FakeNvData, adjusts it and sends it back. A submit reaches
// BootMaintenanceRouteConfig, which runs a table of apply functions in a fixed order and stops at
// the first failure. When the whole table succeeds, SavedNvData takes over the complete working
// image.
template <typename Field>
bool Differs(const Field BMM_FORM_DATA::* Member) {
  return CompareMem(&(gBmm.FakeNvData.*Member), &(gBmm.SavedNvData.*Member), sizeof(Field)) != 0;
}

// Needed after code here changes FakeNvData, because the browser edits and submits its own copy
// and would otherwise send the old values back.
void SendImageToBrowser() {
  HiiSetBrowserDataBlock(&kFormSetGuid, kVarStoreName, sizeof gBmm.FakeNvData, &gBmm.FakeNvData);
}

EFI_STATUS ApplyBootNext() {
  for (BootMenuEntry& Entry : gBmm.BootOptionMenu) Entry.IsBootNext = false;
  const UINT32 Index = gBmm.FakeNvData.BootNextIndex;
  EFI_STATUS Status = EFI_SUCCESS;
  // The "none" choice is a reserved index and is tested before the range check, which could
  // otherwise reject it as a position outside the menu.
  if (Index == kNoBootNext) {
    Status = DeleteGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME);
    // With no BootNext variable the wanted state already holds, so a delete that finds nothing
    // counts as success.
    if (Status == EFI_NOT_FOUND) Status = EFI_SUCCESS;
  } else if (Index < gBmm.BootOptionMenu.size()) {
    BootMenuEntry& Entry = gBmm.BootOptionMenu[Index];
    // The variable holds the option's number, not its place in the menu: picking position 2 when
    // that entry is option 7 writes 7, as two bytes.
    const auto Number = static_cast<UINT16>(Entry.OptionNumber);
    Status = gRT->SetVariable(EFI_BOOT_NEXT_VARIABLE_NAME, &kGlobalVariableGuid, kVariableNvBsRt,
                              sizeof Number, &Number);
    if (!EFI_ERROR(Status)) Entry.IsBootNext = true;
  } else {
    Status = EFI_NOT_FOUND;
  }
  // On failure the saved index stays as it was, so the field still counts as changed.
  if (!EFI_ERROR(Status)) Keep(&BMM_FORM_DATA::BootNextIndex);
  return Status;
}

// Works in two passes: the first turns marked positions into option numbers and clears the marks,
// the second deletes by number. Numbers stay meaningful while options disappear, whereas positions
// hold only until the menu is reloaded.
EFI_STATUS ApplyBootDeletes() {
  // The mark arrays have kMaxEntries elements, while the menu can be longer; entries past that
  // limit have no mark to read.
  const UINTN Count = std::min(gBmm.BootOptionMenu.size(), kMaxEntries);
  PoolVector<UINTN> Doomed;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (gBmm.FakeNvData.BootOptionDel[Index] != 0) {
      RETURN_IF_ERROR(Doomed.Append(gBmm.BootOptionMenu[Index].OptionNumber));
    }
    gBmm.FakeNvData.BootOptionDel[Index] = 0;
    gBmm.FakeNvData.BootOptionDelConfirmed[Index] = 0;
  }
  EFI_STATUS Status = EFI_SUCCESS;
  for (const UINTN Number : Doomed) {
    const auto Entry = std::ranges::find(gBmm.BootOptionMenu, Number, &BootMenuEntry::OptionNumber);
    // Read from the menu as it was loaded, which stays untouched until the reload further down.
    const bool WasBootNext = Entry != gBmm.BootOptionMenu.end() && Entry->IsBootNext;
    Status = BmDeleteLoadOptionVariable(Number, LoadOptionTypeBoot);
    // The first failure ends the deletes, but the steps below still run, so the menu is reloaded
    // even when just some of the marked options are gone.
    if (EFI_ERROR(Status)) break;
    // BootNext would otherwise go on naming an option that no longer exists. Its own result is
    // ignored, since the option itself has been deleted by then.
    if (WasBootNext) DeleteGlobalVariable(EFI_BOOT_NEXT_VARIABLE_NAME);
  }
  Keep(&BMM_FORM_DATA::BootOptionDel);
  Keep(&BMM_FORM_DATA::BootOptionDelConfirmed);
  // The positions changed: the BootNext question and index follow. An order submitted with the
  // deletes is still to be applied.
  if (!Doomed.empty()) {
    // A copy by value, because the reload rewrites the order field in the working image. Without
    // it ApplyBootOrder, the next row of the submit, would write the reloaded order in place of
    // the user's.
    const auto Submitted = std::to_array(gBmm.FakeNvData.BootOptionOrder);
    ReloadBootOptionMenu();
    std::ranges::copy(Submitted, gBmm.FakeNvData.BootOptionOrder);
  }
  return Status;
}

EFI_STATUS ApplyBootOrder() {
  const EFI_STATUS Status =
      WritePermutedOrder(EFI_BOOT_ORDER_VARIABLE_NAME, gBmm.FakeNvData.BootOptionOrder);
  // The reload follows a failed write too, so that menu and form show the order actually stored.
  // It is left out only when memory ran out.
  if (Status != EFI_OUT_OF_RESOURCES) ReloadBootOptionMenu();
  return Status;
}

EFI_STATUS ApplyTimeout() {
  // A failed write returns here, before Keep, and leaves the saved timeout at its former value.
  RETURN_IF_ERROR(gRT->SetVariable(EFI_TIME_OUT_VARIABLE_NAME, &kGlobalVariableGuid,
                                   kVariableNvBsRt, sizeof gBmm.FakeNvData.AutoBootTimeout,
                                   &gBmm.FakeNvData.AutoBootTimeout));
  Keep(&BMM_FORM_DATA::AutoBootTimeout);
  return EFI_SUCCESS;
}

EFI_STATUS ApplyNewBootOption() {
  BMM_FORM_DATA& Data = gBmm.FakeNvData;
  // On failure the typed description and optional data stay in the form, and the fields still
  // differ from the saved image.
  const EFI_STATUS Status = AddOptionFromForm(LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
                                              Data.NewBootDescription, Data.NewBootOptionalData);
  if (EFI_ERROR(Status)) return Status;
  // Added once: neither a later discard nor the defaults may add it again.
  Data.NewBootEdited = 0;
  // Both images are blanked, not just the working one: the two text fields then compare equal, and
  // the next submit doesn't take them for another new option.
  for (BMM_FORM_DATA* Image : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
    ZeroMem(Image->NewBootDescription, sizeof Image->NewBootDescription);
    ZeroMem(Image->NewBootOptionalData, sizeof Image->NewBootOptionalData);
  }
  Keep(&BMM_FORM_DATA::NewBootEdited);
  // Brings the option just added into the menu and the form fields that depend on it.
  ReloadBootOptionMenu();
  return EFI_SUCCESS;
}

// Progress at the field's "&OFFSET=" text, in either case of its digits.
EFI_STATUS FailAt(UINT16 Offset, EFI_STATUS Failure, const CHAR16* Configuration,
                  const CHAR16** Progress) {
  // Rows that ran before the failing one may have changed the working image, by reloading a menu
  // or blanking fields, and the browser has to see that.
  SendImageToBrowser();
  *Progress = nullptr;
  // Offset 0x1A gives "&OFFSET=001A". If the string can't be allocated, Progress stays null, as it
  // does when the text isn't found.
  PoolString Key = Formatted(u"&OFFSET=%04x", Offset);
  if (Key) {
    const std::u16string_view Text{Configuration};
    auto At = Text.find(Key.View());
    if (At == std::u16string_view::npos) {
      // The digits come out in upper case; the browser may have sent them in lower case.
      const UINTN Digits = Key.View().find(u'=') + 1;
      // Starts after the equals sign, at index 8, so that the word OFFSET keeps its capitals:
      // "&OFFSET=001A" becomes "&OFFSET=001a" for the second search.
      for (CHAR16& Digit : std::span{Key.Get() + Digits, Key.Length() - Digits}) {
        if (Digit >= u'A' && Digit <= u'F') Digit = static_cast<CHAR16>(Digit - u'A' + u'a');
      }
      At = Text.find(Key.View());
    }
    if (At != std::u16string_view::npos) *Progress = Configuration + At;
  }
  // The caller sees two kinds of failure: out of resources is passed on, and other errors become
  // EFI_NOT_FOUND.
  return Failure == EFI_OUT_OF_RESOURCES ? EFI_OUT_OF_RESOURCES : EFI_NOT_FOUND;
}

// Marks on the menu's positions that the user did not set by changing the box.
void DropUnconfirmed(UINTN MenuSize, UINT8 (BMM_FORM_DATA::*Marks)[kMaxEntries],
                     const UINT8 (BMM_FORM_DATA::*Confirmed)[kMaxEntries]) {
  // Marks beyond the menu's end or beyond kMaxEntries are left as they are.
  const UINTN Count = std::min(MenuSize, kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    // With marks 1, 1, 0 and confirmations 0, 1, 0 just the first mark is dropped. It goes from
    // both images, so that position no longer counts as a change when the submit compares them.
    if ((gBmm.FakeNvData.*Marks)[Index] != 0 && (gBmm.FakeNvData.*Confirmed)[Index] == 0) {
      (gBmm.FakeNvData.*Marks)[Index] = 0;
      (gBmm.SavedNvData.*Marks)[Index] = 0;
    }
  }
}

// A submit carries the whole image, not one page, so stray marks on a delete page could remove
// options while the user commits something else. The marks of the page being committed are left
// alone.
void DropUnconfirmedDeletes() {
  if (gBmm.PreviousPageId != kDeleteBootForm) {
    DropUnconfirmed(gBmm.BootOptionMenu.size(), &BMM_FORM_DATA::BootOptionDel,
                    &BMM_FORM_DATA::BootOptionDelConfirmed);
  }
  if (gBmm.PreviousPageId != kDeleteDriverForm) {
    DropUnconfirmed(gBmm.DriverOptionMenu.size(), &BMM_FORM_DATA::DriverOptionDel,
                    &BMM_FORM_DATA::DriverOptionDelConfirmed);
  }
}

// Acts on the fields of the one page that PreviousPageId names. Edits made on other pages stay in
// the working image, and another page id changes nothing.
void DiscardPage() {
  if (gBmm.PreviousPageId == kDeleteBootForm) {
    std::ranges::fill(gBmm.FakeNvData.BootOptionDel, 0);
  } else if (gBmm.PreviousPageId == kBootOrderForm) {
    Keep(&BMM_FORM_DATA::BootOptionOrder);
    std::ranges::copy(gBmm.SavedNvData.BootOptionOrder, gBmm.FakeNvData.BootOptionOrder);
  } else if (gBmm.PreviousPageId == kDeleteDriverForm) {
    std::ranges::fill(gBmm.FakeNvData.DriverOptionDel, 0);
  } else if (gBmm.PreviousPageId == kDriverOrderForm) {
    // With the saved order back in the working image, the driver order no longer counts as changed
    // at the next submit.
    std::ranges::copy(gBmm.SavedNvData.DriverOptionOrder, gBmm.FakeNvData.DriverOptionOrder);
  }
}

}  // namespace

EFI_STATUS EFIAPI BootMaintenanceExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                               const CHAR16* Request, const CHAR16** Progress,
                                               EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  // A null Request has no header to compare and is passed on as it is; a request for another form
  // set or varstore is turned away with Progress at its start.
  if (Request != nullptr && !HiiConfigHdrMatches(Request, kFormSetGuid, kVarStoreName)) {
    return EFI_NOT_FOUND;
  }
  // Edits that the browser discarded must not come back with the next page; the description form
  // of a chosen file starts from the fields as they were left.
  if (!gBmm.InNewOptionForm) gBmm.FakeNvData = gBmm.SavedNvData;
  // Served from the working image, so the reset above has to come first for discarded edits to
  // stay out of the answer.
  return HiiAnswerConfigRequest(kFormSetGuid, kVarStoreName, gBmm.Page.DriverHandle,
                                BytesOf(gBmm.FakeNvData), Request, Progress, Results);
}

EFI_STATUS EFIAPI BootMaintenanceRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                             const CHAR16* Configuration, const CHAR16** Progress) {
  if (Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (Configuration == nullptr) return EFI_INVALID_PARAMETER;
  // Checked before the conversion, so a string meant for another varstore leaves the working image
  // untouched.
  if (!HiiConfigHdrMatches(Configuration, kFormSetGuid, kVarStoreName)) return EFI_NOT_FOUND;
  UINTN Size = sizeof gBmm.FakeNvData;
  // Elements the string doesn't name keep the values FakeNvData already has, so the image stays
  // complete after a partial submit.
  ASSERT_SUCCEEDS(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration,
                                                   reinterpret_cast<UINT8*>(&gBmm.FakeNvData),
                                                   &Size, Progress));
  // Has to precede the table: the console rows write their variables from the menus, which would
  // otherwise still hold the earlier choices.
  ConsoleMenusFollowImage(gBmm.FakeNvData);
  const bool NewDescriptionChanged = Differs(&BMM_FORM_DATA::NewBootDescription);
  const bool NewDriverDescriptionChanged = Differs(&BMM_FORM_DATA::NewDriverDescription);
  const std::optional<UINT16> TerminalField = ChangedTerminalField();
  // Each row that succeeds goes into the saved image at once, so a later failure leaves it done.
  struct Row {
    // Evaluated for the whole table before the first row runs. A row that reloads a menu and
    // rewrites fields therefore can't switch a later row on or off.
    bool Changed;
    EFI_STATUS (*Apply)();
    // Where the field lies in the image; FailAt uses it to point Progress at the element that
    // failed.
    UINT16 Offset;
  };
  // The order matters. BootNextIndex is a position in the menu as the user saw it, so it is
  // applied before deletes shift the positions, and the deletes come before the new order is
  // written. Where one function serves two fields, the description's offset is reported if it
  // changed, otherwise that of the optional data. The 0 given for an absent terminal field goes
  // unused, since that row is then skipped.
  const Row Rows[] = {
      {Differs(&BMM_FORM_DATA::BootNextIndex), ApplyBootNext,
       offsetof(BMM_FORM_DATA, BootNextIndex)},
      {Differs(&BMM_FORM_DATA::BootOptionDel), ApplyBootDeletes,
       offsetof(BMM_FORM_DATA, BootOptionDel)},
      {Differs(&BMM_FORM_DATA::BootOptionOrder), ApplyBootOrder,
       offsetof(BMM_FORM_DATA, BootOptionOrder)},
      {Differs(&BMM_FORM_DATA::AutoBootTimeout), ApplyTimeout,
       offsetof(BMM_FORM_DATA, AutoBootTimeout)},
      {Differs(&BMM_FORM_DATA::DriverOptionDel), ApplyDriverDeletes,
       offsetof(BMM_FORM_DATA, DriverOptionDel)},
      {Differs(&BMM_FORM_DATA::DriverOptionOrder), ApplyDriverOrder,
       offsetof(BMM_FORM_DATA, DriverOptionOrder)},
      {Differs(&BMM_FORM_DATA::ConOutModeIndex), ApplyConsoleMode,
       offsetof(BMM_FORM_DATA, ConOutModeIndex)},
      {TerminalField.has_value(), ApplyTerminalChanges, TerminalField.value_or(0)},
      {Differs(&BMM_FORM_DATA::ConInSelected), ApplyConInSelection,
       offsetof(BMM_FORM_DATA, ConInSelected)},
      {Differs(&BMM_FORM_DATA::ConOutSelected), ApplyConOutSelection,
       offsetof(BMM_FORM_DATA, ConOutSelected)},
      {Differs(&BMM_FORM_DATA::ErrOutSelected), ApplyErrOutSelection,
       offsetof(BMM_FORM_DATA, ErrOutSelected)},
      {NewDescriptionChanged || Differs(&BMM_FORM_DATA::NewBootOptionalData), ApplyNewBootOption,
       static_cast<UINT16>(NewDescriptionChanged ? offsetof(BMM_FORM_DATA, NewBootDescription)
                                                 : offsetof(BMM_FORM_DATA, NewBootOptionalData))},
      {NewDriverDescriptionChanged || Differs(&BMM_FORM_DATA::NewDriverOptionalData),
       ApplyNewDriverOption,
       static_cast<UINT16>(NewDriverDescriptionChanged
                               ? offsetof(BMM_FORM_DATA, NewDriverDescription)
                               : offsetof(BMM_FORM_DATA, NewDriverOptionalData))},
  };
  for (const Row& Each : Rows) {
    if (!Each.Changed) continue;
    const EFI_STATUS Status = Each.Apply();
    // Later rows don't run, and the copy of the whole image below is skipped, so their fields
    // still differ from the saved ones.
    if (EFI_ERROR(Status)) return FailAt(Each.Offset, Status, Configuration, Progress);
  }
  // Also takes in fields that no row tests, such as the edited flags and the delete confirmations.
  gBmm.SavedNvData = gBmm.FakeNvData;
  return EFI_SUCCESS;
}

namespace {

// A question whose value the user changed: a commit, a discard, an edit or a delete mark.
void ApplyChangedQuestion(EFI_QUESTION_ID QuestionId, const EFI_IFR_TYPE_VALUE& Value,
                          EFI_BROWSER_ACTION_REQUEST& ActionRequest) {
  // Fixed questions are matched by id. Delete boxes are matched by a range of kMaxEntries ids, in
  // which the distance from the first id is the menu position.
  if (QuestionId == kCommitChanges) {
    DropUnconfirmedDeletes();
    // The submit happens after the callback returns, so the dropped marks reach the browser's copy
    // through the send at the callback's end.
    ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == kDiscardChanges) {
    DiscardPage();
    ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  } else if (QuestionId == kNewBootDescription || QuestionId == kNewBootOptionalData) {
    // The text itself arrives with the browser's data block; here just the fact that it was edited
    // is noted.
    gBmm.FakeNvData.NewBootEdited = 1;
  } else if (QuestionId == kCommitNewBoot) {
    DropUnconfirmedDeletes();
    gBmm.FakeNvData.NewBootEdited = 0;
    ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == kDiscardNewBoot) {
    // Cleared in both images so that the next submit finds no difference and adds no boot option
    // from discarded text.
    for (BMM_FORM_DATA* Image : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
      ZeroMem(Image->NewBootDescription, sizeof Image->NewBootDescription);
      ZeroMem(Image->NewBootOptionalData, sizeof Image->NewBootOptionalData);
    }
    gBmm.FakeNvData.NewBootEdited = 0;
    ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  } else if (QuestionId >= kFirstBootDelete && QuestionId < kFirstBootDelete + kMaxEntries) {
    // Changing the box at kFirstBootDelete + 2 sets element 2 to 1 when ticked and to 0 when
    // unticked. DropUnconfirmed later compares it with the mark at the same index.
    gBmm.FakeNvData.BootOptionDelConfirmed[QuestionId - kFirstBootDelete] = Value.u8 != 0;
  } else if (QuestionId == kNewDriverDescription || QuestionId == kNewDriverOptionalData) {
    gBmm.FakeNvData.NewDriverEdited = 1;
  } else if (QuestionId == kCommitNewDriver) {
    // This submit carries the boot and driver delete marks along with the new driver, so
    // unconfirmed ones are dropped here as well.
    DropUnconfirmedDeletes();
    gBmm.FakeNvData.NewDriverEdited = 0;
    ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
  } else if (QuestionId == kDiscardNewDriver) {
    for (BMM_FORM_DATA* Image : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
      ZeroMem(Image->NewDriverDescription, sizeof Image->NewDriverDescription);
      ZeroMem(Image->NewDriverOptionalData, sizeof Image->NewDriverOptionalData);
    }
    gBmm.FakeNvData.NewDriverEdited = 0;
    gBmm.FakeNvData.NewDriverReconnect = 1;
    ActionRequest = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
  } else if (QuestionId >= kFirstDriverDelete && QuestionId < kFirstDriverDelete + kMaxEntries) {
    gBmm.FakeNvData.DriverOptionDelConfirmed[QuestionId - kFirstDriverDelete] = Value.u8 != 0;
  }
}

}  // namespace

EFI_STATUS EFIAPI BootMaintenanceCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                          EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                          UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                          EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED &&
      Action != EFI_BROWSER_ACTION_FORM_OPEN) {
    return EFI_UNSUPPORTED;
  }
  // Runs once, at the first opening of the main form; the flag keeps later openings from
  // rebuilding it. The options are refreshed first, then loaded into the menu, and the page is
  // built last.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN && QuestionId == kMainFormOpen &&
      !gBmm.MainPageBuilt) {
    BmRefreshAutoBootOptions();
    ReloadBootOptionMenu();
    BuildMainPage();
    gBmm.MainPageBuilt = true;
  }
  // The user's unsaved edits live in the browser, so they are fetched before a page is built or a
  // question handled. Working on the older image would overwrite them at the send below.
  HiiGetBrowserDataBlock(&kFormSetGuid, kVarStoreName, sizeof gBmm.FakeNvData, &gBmm.FakeNvData);
  // The console menus hold the user's choices between submits; what the browser discarded goes.
  ConsoleMenusFollowImage(gBmm.FakeNvData);
  if (Action == EFI_BROWSER_ACTION_CHANGING) {
    if (Value == nullptr) return EFI_INVALID_PARAMETER;
    // Runs while the question is still changing, so the page it leads to is filled before the
    // browser shows it.
    BuildPageOf(QuestionId);
  } else if (Action == EFI_BROWSER_ACTION_CHANGED) {
    // Checked per action, because a form-open call uses neither pointer and may come without them.
    if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
    ApplyChangedQuestion(QuestionId, *Value, *ActionRequest);
  }
  SendImageToBrowser();
  return EFI_SUCCESS;
}

}  // namespace BootMaintenance
