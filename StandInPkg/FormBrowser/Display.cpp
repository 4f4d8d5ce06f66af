// From a form set to the display engine's records.
#include "Display.h"

#include <algorithm>

#include <Library/MemoryLib.h>

namespace {

struct HotKey {
  EFI_INPUT_KEY Key;
  UINT32 Action;
  EFI_DEFAULT_ID DefaultId;
  PoolString Help;
};

constinit PoolVector<HotKey> mRegisteredKeys;

}  // namespace

EFI_STATUS EFIAPI RegisterHotKey(const EFI_INPUT_KEY* Key, UINT32 Action, EFI_DEFAULT_ID DefaultId,
                                 const CHAR16* HelpString) {
  if (Key == nullptr || HelpString == nullptr) return EFI_INVALID_PARAMETER;
  HotKey New{*Key, Action, DefaultId, {}};
  RETURN_IF_ERROR(New.Help.Assign(HelpString));
  for (HotKey& Old : mRegisteredKeys) {
    if (Old.Key.ScanCode == Key->ScanCode && Old.Key.UnicodeChar == Key->UnicodeChar) {
      Old = std::move(New);
      return EFI_SUCCESS;
    }
  }
  return mRegisteredKeys.Append(std::move(New));
}

EFI_STATUS Display::Build(FormSet& Source, EFI_FORM_ID FormId, const StatementKey& Highlight) {
  const Layout& Contents = Source.Contents();
  const EFI_IFR_FORM* Heading = Contents.FindForm(FormId);
  if (Heading == nullptr) return EFI_NOT_FOUND;
  mForm.FormSetGuid = Source.Guid();
  mForm.HiiHandle = Source.Handle();
  mForm.FormId = FormId;
  mForm.FormTitle = Heading->FormTitle;
  mForm.SettingChanged = Source.IsChanged();

  RETURN_IF_ERROR(mEntries.Resize(Contents.Statements.size()));
  for (UINTN Index = 0; Index < mEntries.size(); ++Index) {
    const Statement& Content = Contents.Statements[Index];
    if (Content.Key.FormId != FormId && Content.Key.FormId != kNoForm) continue;
    if (IsHidden(Source, Content.Condition)) continue;
    PoolPtr<Entry>& Item = mEntries[Index];
    Item = MakePool<Entry>();
    if (!Item) return EFI_OUT_OF_RESOURCES;
    RETURN_IF_ERROR(Fill(*Item, Source, Content));
    ListFor(Content).PushBack(Item->Shown);
    if (Content.Key == Highlight) mForm.HighlightedStatement = &Item->Shown;
  }
  return Source.Store().Exists() ? AddHotKeys() : EFI_SUCCESS;
}

const Statement* Display::SourceOf(const DISPLAY_STATEMENT* Shown) const {
  for (const PoolPtr<Entry>& Item : mEntries) {
    if (Item && &Item->Shown == Shown) return Item->Source;
  }
  return nullptr;
}

bool Display::IsHidden(FormSet& Source, UINTN Condition) const {
  return Source.Holds(EFI_IFR_SUPPRESS_IF_OP, Condition, mForm.FormId) ||
         Source.Holds(EFI_IFR_DISABLE_IF_OP, Condition, mForm.FormId);
}

EFI_STATUS Display::Fill(Entry& Item, FormSet& Source, const Statement& Content) const {
  DISPLAY_STATEMENT& Shown = Item.Shown;
  Item.Source = &Content;
  Shown.OpCode = Content.OpCode;
  if (Content.HasFlag(EFI_IFR_FLAG_READ_ONLY)) Shown.Attribute |= DISPLAY_READ_ONLY;
  if (Source.Holds(EFI_IFR_GRAY_OUT_IF_OP, Content.Condition, mForm.FormId)) {
    Shown.Attribute |= DISPLAY_GRAY_OUT;
  }

  // The spare character terminates a text that fills its field.
  RETURN_IF_ERROR(AssignValue(Item.Value, Source.Read(Content), Content.Width + sizeof(CHAR16)));
  Shown.CurrentValue.Type = Content.Type;
  if (Content.Type == EFI_IFR_TYPE_STRING || Content.Type == EFI_IFR_TYPE_BUFFER) {
    Shown.CurrentValue.Buffer = Item.Value.data();
    Shown.CurrentValue.BufferLen = Content.Width;
  } else {
    CopyMem(&Shown.CurrentValue.Value, Item.Value.data(), Content.Width);
  }

  for (const Option& Choice : Content.Options) {
    if (IsHidden(Source, Choice.Condition)) continue;
    RETURN_IF_ERROR(Item.Options.Append({.OptionOpCode = Choice.OpCode}));
  }
  for (DISPLAY_OPTION& Choice : Item.Options) Shown.OptionListHead.PushBack(Choice);
  return EFI_SUCCESS;
}

// A subtitle's conditions also cover what it encloses, so a visible statement's parent is there.
DisplayStatementList& Display::ListFor(const Statement& Content) {
  if (Content.Key.FormId == kNoForm) return mForm.StatementListOutsideForm;
  if (Content.Parent == kNoIndex || !mEntries[Content.Parent]) return mForm.StatementListHead;
  return mEntries[Content.Parent]->Shown.NestStatementList;
}

EFI_STATUS Display::AddHotKeys() {
  for (const HotKey& Key : mRegisteredKeys) {
    RETURN_IF_ERROR(mHotKeys.Append({.KeyData = &Key.Key,
                                     .Action = Key.Action,
                                     .DefaultId = Key.DefaultId,
                                     .HelpString = Key.Help.CStr()}));
  }
  for (DISPLAY_HOT_KEY& Key : mHotKeys) mForm.HotKeyListHead.PushBack(Key);
  return EFI_SUCCESS;
}
