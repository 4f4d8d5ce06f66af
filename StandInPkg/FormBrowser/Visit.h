// The user's way through the forms of one SendForm call.
#pragma once

#include "Display.h"

// Whether any visit of this boot has made a change that needs a reset.
BOOLEAN EFIAPI IsResetRequired();

class Visit {
 public:
  Visit(const FORM_RENDERER_PROTOCOL& Engine, const EFI_SCREEN_DESCRIPTOR* ScreenArea);
  ~Visit();
  Visit(const Visit&) = delete;
  Visit& operator=(const Visit&) = delete;

  // A callback may start another visit. Null outside SendForm.
  static Visit* Innermost();

  // Returns when the last form has been left.
  // EFI_NOT_FOUND  There is no such form set or form; nothing was drawn.
  EFI_STATUS Run(EFI_HII_HANDLE Handle, const EFI_GUID* FormSetGuid, EFI_FORM_ID FormId);

  bool NeedsReset() const { return mNeedsReset; }
  VarStore& Store() { return mFormSet.Store(); }

 private:
  struct Place {
    bool IsSameForm(const Place& Other) const {
      return Handle == Other.Handle && FormSetGuid == Other.FormSetGuid && FormId == Other.FormId;
    }

    EFI_HII_HANDLE Handle;
    EFI_GUID FormSetGuid;
    EFI_FORM_ID FormId;
    StatementKey Highlight;
  };

  EFI_FORM_ID CurrentForm() const { return mHistory.back().FormId; }
  bool IsShowing(EFI_HII_HANDLE Handle, const EFI_GUID& FormSetGuid) const {
    return mFormSet.Handle() == Handle && mFormSet.Guid() == FormSetGuid;
  }

  // Showing and answering
  EFI_STATUS ShowOnce();
  UINT32 Report(UINT32 BrowserStatus);
  EFI_STATUS Perform(UINT32 Actions);
  EFI_STATUS Choose(const Statement& Chosen, const QUESTION_VALUE& Input);
  EFI_STATUS Change(Subject Question, PoolBytes Value);
  EFI_STATUS Obey(EFI_BROWSER_ACTION_REQUEST Request);
  bool Submit();
  void RequireReset();

  // Moving
  EFI_STATUS Follow(const Statement& Link);
  EFI_STATUS MoveTo(Place Target);
  EFI_STATUS Open();
  EFI_STATUS LeaveForm();
  EFI_STATUS Finish();
  bool MayLeaveFormSet();

  const FORM_RENDERER_PROTOCOL& mEngine;
  const EFI_SCREEN_DESCRIPTOR* mScreenArea;
  Visit* mOuter;
  FormSet mFormSet;
  PoolVector<Place> mHistory;  // Ends with the form on the screen; empty when the visit is over.
  bool mNeedsReset = false;
};
