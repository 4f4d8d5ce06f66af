// Typing a string or a password in a box over the menu, and the password's exchange with the
// browser's check.
#include <algorithm>
#include <optional>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

#include "Renderer.h"

namespace {

constexpr UINTN kMinSizeOffset = 13;
constexpr UINTN kStringMaxSizeOffset = 14;
constexpr UINTN kPasswordMaxSizeOffset = 15;
constexpr std::u16string_view kPasswordMask = u"*";

struct EditBox {
  UINTN Start;
  UINTN Top;
  UINTN Width;
  UINTN DimensionsWidth;
};

EditBox PlaceEditBox(UINTN RequestedWidth) {
  const EFI_SCREEN_DESCRIPTOR& Area = gStatementArea;
  EditBox Box{};
  Box.DimensionsWidth = Area.RightColumn - Area.LeftColumn;
  Box.Width = std::min(RequestedWidth, Box.DimensionsWidth - 2);
  Box.Start = (Box.DimensionsWidth - 2 - Box.Width) / 2 + Area.LeftColumn;
  Box.Top = (Area.BottomRow - std::min(Area.BottomRow, 6 + Area.TopRow)) / 2 + Area.TopRow;
  return Box;
}

void ShowEditBox(const EditBox& Box, std::initializer_list<std::u16string_view> Lines) {
  SetAttribute(Colour::PopUp);
  const auto Rule = [&](UINTN Row, CHAR16 Left, CHAR16 Right) {
    DrawCharAt(Box.Start + 1, Row, Left);
    for (UINTN Column = Box.Start + 2; Column <= Box.Start + Box.Width; ++Column) {
      DrawCharAt(Column, Row, BOXDRAW_HORIZONTAL);
    }
    DrawCharAt(Box.Start + Box.Width + 1, Row, Right);
  };
  Rule(Box.Top - 1, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT);
  UINTN Row = Box.Top;
  for (const std::u16string_view Line : Lines) {
    FillArea(Box.Start + 1, Box.Start + Box.Width + 2, Row, Row, Colour::PopUp);
    const bool IsField = !Line.empty() && Line[0] == u' ';
    if (IsField) FillArea(Box.Start + 2, Box.Start + Box.Width + 1, Row, Row, Colour::KeyHelp);
    const UINTN Columns = DisplayColumns(Line);
    SetAttribute(IsField ? Colour::KeyHelp : Colour::PopUp);
    DrawTextAt(gStatementArea.LeftColumn + 1 +
                   (Box.DimensionsWidth - std::min(Box.DimensionsWidth, Columns + 1)) / 2,
               Row, IsField ? Line.substr(1) : Line);
    SetAttribute(Colour::PopUp);
    DrawCharAt(Box.Start + 1, Row, BOXDRAW_VERTICAL);
    DrawCharAt(Box.Start + Box.Width + 1, Row, BOXDRAW_VERTICAL);
    ++Row;
  }
  Rule(Row, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT);
}

// The text in the field: its end stays in sight when it is wider than the box.
void DrawField(const EditBox& Box, UINTN ScreenSize, std::u16string_view Text, bool IsPassword) {
  SetAttribute(Colour::KeyHelp);
  DrawTextInWidth(Box.Start + 2, Box.Top + 2, u"", ScreenSize > 1 ? ScreenSize - 1 : 0);
  const UINTN Visible = Box.DimensionsWidth > 3 ? Box.DimensionsWidth - 3 : 1;
  const std::u16string_view Shown =
      Text.size() > Visible ? Text.substr(Text.size() - Visible) : Text;
  if (IsPassword) {
    SetCursor(Box.Start + 2, Box.Top + 2);
    for (UINTN Index = 0; Index < Shown.size(); ++Index) DrawTextAt(kAtCursor, 0, kPasswordMask);
  } else {
    DrawTextAt(Box.Start + 2, Box.Top + 2, Shown);
  }
}

// Zeroes the characters of a text that may be a secret.
void Wipe(PoolString& Text) {
  if (Text.Get() != nullptr) ZeroMem(Text.Get(), Text.Length() * sizeof(CHAR16));
  Text.Reset();
}

}  // namespace

EFI_STATUS ReadStringInput(MenuEntry& Entry, std::u16string_view Prompt, PoolString& Text) {
  const EFI_IFR_OP_HEADER& OpCode = Entry.OpCode();
  const bool IsPassword = Entry.Code() == EFI_IFR_PASSWORD_OP;
  const UINTN Minimum = IsPassword ? OpCodeField<UINT16>(OpCode, kMinSizeOffset)
                                   : OpCodeField<UINT8>(OpCode, kMinSizeOffset);
  const UINTN Maximum = IsPassword ? OpCodeField<UINT16>(OpCode, kPasswordMaxSizeOffset)
                                   : OpCodeField<UINT8>(OpCode, kStringMaxSizeOffset);
  if (Text.Length() > Maximum) Text.Erase(Maximum);
  const UINTN Widest = std::max(DisplayColumns(Prompt) + 1, Maximum + 1);
  const EditBox Box =
      PlaceEditBox(std::min(Widest, gStatementArea.RightColumn - gStatementArea.LeftColumn - 2));
  const UINTN ScreenSize = Box.Width;
  ShowEditBox(Box, {u"", Prompt, u" ", u""});
  const bool WasVisible = gST->ConOut->Mode->CursorVisible;
  ShowCursor(true);

  // The edited copy; a cancelled edit leaves Text as it was.
  // Room for the longest text up front: a password must not be left behind in a freed buffer.
  PoolString Edited;
  ASSERT_SUCCEEDS(Edited.Reserve(Maximum));
  ASSERT_SUCCEEDS(Edited.Assign(Text));
  UINTN Cursor = Edited.Length();
  if (!Edited.IsEmpty()) DrawField(Box, ScreenSize, Edited, IsPassword);
  SetAttribute(Colour::KeyHelp);
  SetCursor(Box.Start + std::min(Cursor, Box.DimensionsWidth - 3) + 2, Box.Top + 2);

  const auto Finish = [&](EFI_STATUS Status) {
    if (!EFI_ERROR(Status)) Text = std::move(Edited);
    Wipe(Edited);
    SetAttribute(Colour::KeyHelp);
    ShowCursor(WasVisible);
    return Status;
  };
  while (true) {
    const EFI_INPUT_KEY Key = ReadKeyBlocking();
    if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      if (Edited.Length() >= Minimum) return Finish(EFI_SUCCESS);
      ShowMessageUntilEnter(EngineString(EngineText::NotEnoughCharacters));
      return Finish(EFI_DEVICE_ERROR);
    }
    if (Key.UnicodeChar == CHAR_BACKSPACE) {
      if (Cursor > 0) Edited.Erase(--Cursor, 1);
    } else if (Key.UnicodeChar == 0) {
      if (Key.ScanCode == SCAN_ESC) return Finish(EFI_DEVICE_ERROR);
      if (Key.ScanCode == SCAN_DELETE && Cursor < Edited.Length()) Edited.Erase(Cursor, 1);
      if (Key.ScanCode == SCAN_RIGHT && Cursor < Edited.Length()) ++Cursor;
      if (Key.ScanCode == SCAN_LEFT && Cursor > 0) --Cursor;
    } else if (Edited.Length() < Maximum) {
      Edited.Insert(Cursor++, {&Key.UnicodeChar, 1});
    }
    DrawField(Box, ScreenSize, Edited, IsPassword);
    SetAttribute(Colour::KeyHelp);
    SetCursor(Box.Start + std::min(Cursor, Box.DimensionsWidth - 3) + 2, Box.Top + 2);
  }
}

EFI_STATUS EditString(MenuEntry& Entry) {
  const QUESTION_VALUE& Current = Entry.Statement->CurrentValue;
  const auto* Characters = reinterpret_cast<const CHAR16*>(Current.Buffer);
  const std::u16string_view Stored{Characters != nullptr ? Characters : u"",
                                   Characters != nullptr ? Current.BufferLen / sizeof(CHAR16) : 0};
  PoolString Text;
  ASSERT_SUCCEEDS(Text.Assign(Stored.substr(0, std::min(Stored.find(u'\0'), Stored.size()))));
  RETURN_IF_ERROR(ReadStringInput(Entry, EngineString(EngineText::TypeData), Text));

  QUESTION_VALUE& Input = gUserInput->InputValue;
  auto* Buffer = static_cast<UINT8*>(AllocZeroPool(Current.BufferLen + sizeof(CHAR16)));
  ASSERT_TEXT(Buffer != nullptr, "StringPtr");
  if (Buffer == nullptr) return EFI_OUT_OF_RESOURCES;
  CopyMem(Buffer, Text.CStr(), std::min<UINTN>(Text.Length() * sizeof(CHAR16), Current.BufferLen));
  Input.Buffer = Buffer;
  Input.BufferLen = Current.BufferLen;
  Input.Type = Current.Type;
  Input.Value.string = HiiStoreString(gFormData->HiiHandle, Input.Value.string, Text.CStr());
  return EFI_SUCCESS;
}

namespace {

// An old password is set: it has to be given first. Nothing when it was right; else what the
// edit returns.
template <typename CheckFn>
std::optional<EFI_STATUS> AskOldPassword(MenuEntry& Entry, const CheckFn& Check) {
  PoolString Old;
  EFI_STATUS Status = ReadStringInput(Entry, EngineString(EngineText::TypePassword), Old);
  if (EFI_ERROR(Status)) return Status;
  Status = Check(Old.CStr());
  Wipe(Old);
  if (Status == EFI_NOT_READY) {
    ShowMessageUntilEnter(EngineString(EngineText::IncorrectPassword));
    return EFI_NOT_READY;
  }
  if (EFI_ERROR(Status)) return EFI_SUCCESS;
  return std::nullopt;
}

// The new password as the user's input, also stored as the question's string.
EFI_STATUS StorePasswordInput(const QUESTION_VALUE& Current, const PoolString& New) {
  QUESTION_VALUE& Input = gUserInput->InputValue;
  auto* Buffer = static_cast<UINT8*>(AllocZeroPool(Current.BufferLen + sizeof(CHAR16)));
  ASSERT_TEXT(Buffer != nullptr, "TempString");
  if (Buffer != nullptr) {
    CopyMem(Buffer, New.CStr(), std::min<UINTN>(New.Length() * sizeof(CHAR16), Current.BufferLen));
  }
  Input.Buffer = Buffer;
  Input.BufferLen = Current.BufferLen;
  Input.Type = Current.Type;
  Input.Value.string = HiiStoreString(gFormData->HiiHandle, Input.Value.string, New.CStr());
  return Buffer != nullptr ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

}  // namespace

EFI_STATUS EditPassword(MenuEntry& Entry) {
  DISPLAY_STATEMENT& Question = *Entry.Statement;
  if (Question.PasswordCheck == nullptr) return EFI_UNSUPPORTED;
  const auto Check = [&](const CHAR16* Password) {
    return Question.PasswordCheck(gFormData, &Question, Password);
  };
  EFI_STATUS Status = Check(u"");
  if (Status == EFI_NOT_AVAILABLE_YET) return EFI_SUCCESS;
  if (Status == EFI_UNSUPPORTED) {
    ShowMessageUntilEnter(EngineString(EngineText::NoInteraction));
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    if (const std::optional<EFI_STATUS> Refused = AskOldPassword(Entry, Check)) return *Refused;
  }

  PoolString New;
  Status = ReadStringInput(Entry, EngineString(EngineText::TypeNewPassword), New);
  if (EFI_ERROR(Status)) {
    Check(nullptr);
    return Status;
  }
  PoolString Confirmed;
  Status = ReadStringInput(Entry, EngineString(EngineText::ConfirmNewPassword), Confirmed);
  if (EFI_ERROR(Status)) {
    Check(nullptr);
    Wipe(New);
    return Status;
  }
  if (New.View() == Confirmed.View()) {
    Status = StorePasswordInput(Question.CurrentValue, New);
  } else {
    Check(nullptr);
    ShowMessageUntilEnter(EngineString(EngineText::PasswordsDiffer));
    Status = EFI_INVALID_PARAMETER;
  }
  Wipe(New);
  Wipe(Confirmed);
  return Status;
}
