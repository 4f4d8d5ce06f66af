// The record of one form that the display engine is given, and the hot keys that it lists.
#pragma once

#include <Protocol/FormRenderer.h>
#include <Support/PoolPtr.h>

#include "FormSet.h"

EFI_STATUS EFIAPI RegisterHotKey(const EFI_INPUT_KEY* Key, UINT32 Action, EFI_DEFAULT_ID DefaultId,
                                 const CHAR16* HelpString);

// Holds until the form set is reloaded.
class Display {
 public:
  // Lists what the conditions leave visible now.
  EFI_STATUS Build(FormSet& Source, EFI_FORM_ID FormId, const StatementKey& Highlight);

  DISPLAY_FORM& Form() { return mForm; }

  // Null if Shown is not a statement of this display.
  const Statement* SourceOf(const DISPLAY_STATEMENT* Shown) const;

 private:
  struct Entry {
    DISPLAY_STATEMENT Shown;
    const Statement* Source = nullptr;
    PoolBytes Value;
    PoolVector<DISPLAY_OPTION> Options;
  };

  bool IsHidden(FormSet& Source, UINTN Condition) const;
  EFI_STATUS Fill(Entry& Item, FormSet& Source, const Statement& Content) const;
  DisplayStatementList& ListFor(const Statement& Content);
  EFI_STATUS AddHotKeys();

  DISPLAY_FORM mForm;
  PoolVector<PoolPtr<Entry>> mEntries;  // One place for each statement of the layout.
  PoolVector<DISPLAY_HOT_KEY> mHotKeys;
};
