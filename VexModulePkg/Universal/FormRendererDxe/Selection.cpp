// The pop-up in which a one-of question's option is chosen or an ordered list is reordered, and
// the comparison of question values that it shares with the menu.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

#include "Renderer.h"

namespace {

constexpr UINTN kMaxContainersOffset = 13;
constexpr UINTN kCutMarkLength = 3;

int Sign(INT64 Difference) { return Difference < 0 ? -1 : Difference > 0 ? 1 : 0; }

// The bytes that compare for the value types that are compared as memory.
ByteSpan ComparedBytes(const QUESTION_VALUE& Value) {
  switch (Value.Type) {
    case EFI_IFR_TYPE_BUFFER:
      return {Value.Buffer, Value.Buffer != nullptr ? Value.BufferLen : UINTN{0}};
    case EFI_IFR_TYPE_REF:
      return AsBytes(&Value.Value, sizeof(Value.Value));
    case EFI_IFR_TYPE_TIME:
      return AsBytes(&Value.Value, sizeof(EFI_HII_TIME));
    default:
      return AsBytes(&Value.Value, sizeof(EFI_HII_DATE));
  }
}

bool IsComparedAsMemory(UINT8 Type) {
  return Type == EFI_IFR_TYPE_TIME || Type == EFI_IFR_TYPE_DATE || Type == EFI_IFR_TYPE_BUFFER ||
         Type == EFI_IFR_TYPE_REF;
}

PoolVector<DISPLAY_OPTION*> OptionsInOrder(const DISPLAY_STATEMENT& Statement) {
  PoolVector<DISPLAY_OPTION*> Options;
  for (DISPLAY_OPTION& Option : Statement.OptionListHead) {
    ASSERT_TEXT(Option.Signature == DISPLAY_OPTION::kSignature, "CR has Bad Signature");
    ASSERT_SUCCEEDS(Options.Append(&Option));
  }
  return Options;
}

DISPLAY_OPTION* FindOptionWithNumber(const DISPLAY_STATEMENT& Statement, UINT64 Number) {
  for (DISPLAY_OPTION& Option : Statement.OptionListHead) {
    if (GetValueByType(OptionValue(Option)) == Number) return &Option;
  }
  return nullptr;
}

// Puts the options in the order of the current array, so that the pop-up shows that order.
void SortOptionsByValue(DISPLAY_STATEMENT& Statement, UINTN Count) {
  const UINT8 Type = OrderedListElementType(Statement);
  for (UINTN Index = Count; Index-- > 0;) {
    DISPLAY_OPTION* Option =
        FindOptionWithNumber(Statement, GetArrayValue(Statement.CurrentValue.Buffer, Type, Index));
    if (Option == nullptr) break;
    decltype(Statement.OptionListHead)::Remove(*Option);
    Statement.OptionListHead.PushFront(*Option);
  }
}

// Esc: the options go back to the order of the value.
EFI_STATUS RestoreOptionOrder(DISPLAY_STATEMENT& Statement, UINTN Count) {
  const UINT8 Type = OrderedListElementType(Statement);
  for (UINTN Index = 0; Index < Count; ++Index) {
    DISPLAY_OPTION* Option =
        FindOptionWithNumber(Statement, GetArrayValue(Statement.CurrentValue.Buffer, Type, Index));
    if (Option == nullptr) return EFI_NOT_FOUND;
    decltype(Statement.OptionListHead)::Remove(*Option);
    Statement.OptionListHead.PushBack(*Option);
  }
  return EFI_SUCCESS;
}

struct PopUpBox {
  UINTN Start;
  UINTN End;
  UINTN Top;
  UINTN Bottom;
  UINTN Middle;
  UINTN Width;
  UINTN MaxRows;
};

void PaintPopUp(const PopUpBox& Box, std::span<DISPLAY_OPTION* const> Options, UINTN TopIndex,
                UINTN Highlight, bool ShowUpArrow, bool ShowDownArrow) {
  FillArea(Box.Start, Box.End, Box.Top, Box.Bottom, Colour::PopUp);
  SetAttribute(Colour::PopUp);
  const auto Border = [&](UINTN Row, CHAR16 Left, CHAR16 Right, bool Arrow, CHAR16 ArrowChar) {
    DrawCharAt(Box.Start, Row, Left);
    for (UINTN Column = Box.Start + 1; Column + 1 < Box.End; ++Column) {
      DrawCharAt(Column, Row, Arrow && Column == Box.Middle ? ArrowChar : BOXDRAW_HORIZONTAL);
    }
    DrawCharAt(Box.End - 1, Row, Right);
  };
  Border(Box.Top, BOXDRAW_DOWN_RIGHT, BOXDRAW_DOWN_LEFT, ShowUpArrow, GEOMETRICSHAPE_UP_TRIANGLE);
  for (UINTN Row = Box.Top + 1; Row < Box.Bottom; ++Row) {
    DrawCharAt(Box.Start, Row, BOXDRAW_VERTICAL);
    DrawCharAt(Box.End - 1, Row, BOXDRAW_VERTICAL);
  }
  UINTN Row = Box.Top + 1;
  for (UINTN Index = TopIndex; Index < Options.size() && Row < Box.Bottom; ++Index, ++Row) {
    PoolString Text = GetLibraryString(Options[Index]->OptionOpCode->Option, gFormData->HiiHandle);
    if (Text.Length() + 1 > Box.Width && Box.Width > kCutMarkLength + 2) {
      Text.Erase(Box.Width - kCutMarkLength - 2);
      Text.Append(u"...");
    }
    SetAttribute(Index == Highlight ? Colour::PopUpHighlight : Colour::PopUp);
    DrawTextAt(Box.Start + 2, Row, Text);
  }
  SetAttribute(Colour::PopUp);
  Border(Box.Bottom, BOXDRAW_UP_RIGHT, BOXDRAW_UP_LEFT, ShowDownArrow,
         GEOMETRICSHAPE_DOWN_TRIANGLE);
}

}  // namespace

QUESTION_VALUE OptionValue(const DISPLAY_OPTION& Option) {
  ASSERT_TEXT(Option.Signature == DISPLAY_OPTION::kSignature, "CR has Bad Signature");
  const EFI_IFR_ONE_OF_OPTION& OpCode = *Option.OptionOpCode;
  QUESTION_VALUE Value{.Type = OpCode.Type};
  const UINTN Present = OpCode.Header.Length() > offsetof(EFI_IFR_ONE_OF_OPTION, Value)
                            ? OpCode.Header.Length() - offsetof(EFI_IFR_ONE_OF_OPTION, Value)
                            : 0;
  CopyMem(&Value.Value, &OpCode.Value, std::min(Present, sizeof(Value.Value)));
  return Value;
}

UINT64 GetValueByType(const QUESTION_VALUE& Value) {
  switch (Value.Type) {
    case EFI_IFR_TYPE_NUM_SIZE_8:
    case EFI_IFR_TYPE_BOOLEAN:
      return Value.Value.u8;
    case EFI_IFR_TYPE_NUM_SIZE_16:
      return Value.Value.u16;
    case EFI_IFR_TYPE_NUM_SIZE_32:
      return Value.Value.u32;
    case EFI_IFR_TYPE_TIME:
      return Value.Value.u32 & 0xFFFFFF;
    default:
      return Value.Value.u64;
  }
}

void CopyValueByType(UINT8 Type, const void* Source, void* Destination) {
  const UINTN Width = Type <= EFI_IFR_TYPE_BOOLEAN ? IfrValueWidth(Type) : 0;
  ASSERT(Width != 0);
  CopyMem(Destination, Source, Width);
}

UINT64 GetArrayValue(const void* Array, UINT8 Type, UINTN Index) {
  ASSERT_TEXT(Array != nullptr, "Array != ((void *) 0)");
  const UINTN Width = Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? IfrValueWidth(Type) : 0;
  if (Array == nullptr || Width == 0) return 0;
  UINT64 Value = 0;
  CopyMem(&Value, static_cast<const UINT8*>(Array) + Index * Width, Width);
  return Value;
}

void SetArrayValue(void* Array, UINT8 Type, UINTN Index, UINT64 Value) {
  ASSERT_TEXT(Array != nullptr, "Array != ((void *) 0)");
  const UINTN Width = Type <= EFI_IFR_TYPE_NUM_SIZE_64 ? IfrValueWidth(Type) : 0;
  if (Array == nullptr || Width == 0) return;
  CopyMem(static_cast<UINT8*>(Array) + Index * Width, &Value, Width);
}

UINT8 OrderedListElementType(const DISPLAY_STATEMENT& Statement) {
  const DISPLAY_OPTION* First = Statement.OptionListHead.First();
  return Statement.OptionListHead.IsEmpty() ? UINT8{EFI_IFR_TYPE_NUM_SIZE_8}
                                            : First->OptionOpCode->Type;
}

UINTN OrderedListCount(const DISPLAY_STATEMENT& Statement) {
  const UINT8 Type = OrderedListElementType(Statement);
  const UINTN Width = std::max<UINTN>(IfrValueWidth(Type), 1);
  const UINTN MaxContainers = OpCodeField<UINT8>(*Statement.OpCode, kMaxContainersOffset);
  const UINTN Room = Statement.CurrentValue.Buffer != nullptr
                         ? Statement.CurrentValue.BufferLen / Width
                         : UINTN{0};
  UINTN Count = 0;
  while (Count < std::min(MaxContainers, Room) &&
         GetArrayValue(Statement.CurrentValue.Buffer, Type, Count) != 0) {
    ++Count;
  }
  return Count;
}

EFI_STATUS CompareQuestionValues(const QUESTION_VALUE& First, const QUESTION_VALUE& Second,
                                 INTN& Result, EFI_HII_HANDLE Handle) {
  if (First.Type == EFI_IFR_TYPE_STRING) {
    if (Second.Type != EFI_IFR_TYPE_STRING) return EFI_UNSUPPORTED;
    if (First.Value.string == 0 || Second.Value.string == 0) return EFI_INVALID_PARAMETER;
    if (First.Value.string == Second.Value.string) {
      Result = 0;
      return EFI_SUCCESS;
    }
    const PoolString One = HiiFetchString(Handle, First.Value.string);
    const PoolString Two = HiiFetchString(Handle, Second.Value.string);
    if (!One || !Two) return EFI_NOT_FOUND;
    Result = One.View().compare(Two.View());
    return EFI_SUCCESS;
  }
  if (IsComparedAsMemory(First.Type)) {
    if (!IsComparedAsMemory(Second.Type)) return EFI_UNSUPPORTED;
    const ByteSpan One = ComparedBytes(First);
    const ByteSpan Two = ComparedBytes(Second);
    const UINTN Shorter = std::min(One.size(), Two.size());
    Result = Shorter != 0 ? CompareMem(One.data(), Two.data(), Shorter) : 0;
    if (Result == 0 && One.size() != Two.size()) Result = Two.size() < One.size() ? 1 : -1;
    return EFI_SUCCESS;
  }
  if (First.Type <= EFI_IFR_TYPE_BOOLEAN) {
    if (Second.Type > EFI_IFR_TYPE_BOOLEAN) return EFI_UNSUPPORTED;
    Result = Sign(static_cast<INT64>(GetValueByType(First) - GetValueByType(Second)));
    return EFI_SUCCESS;
  }
  return EFI_UNSUPPORTED;
}

DISPLAY_OPTION* FindOptionByValue(const QUESTION_VALUE& Value, const DISPLAY_STATEMENT& Statement) {
  for (DISPLAY_OPTION& Option : Statement.OptionListHead) {
    ASSERT_TEXT(Option.Signature == DISPLAY_OPTION::kSignature, "CR has Bad Signature");
    INTN Result = 1;
    const QUESTION_VALUE Candidate = OptionValue(Option);
    if (!EFI_ERROR(CompareQuestionValues(Candidate, Value, Result, gFormData->HiiHandle)) &&
        Result == 0) {
      return &Option;
    }
  }
  return nullptr;
}

namespace {

// The longest text of the options, and the one that holds the question's value: for an ordered
// list, the first.
struct OptionsMeasure {
  UINTN Longest = 0;
  UINTN Highlight = 0;
};

OptionsMeasure MeasureOptions(const DISPLAY_STATEMENT& Question,
                              std::span<DISPLAY_OPTION* const> Options, bool IsOrderedList) {
  OptionsMeasure Measure;
  for (UINTN Index = 0; Index < Options.size(); ++Index) {
    Measure.Longest = std::max(
        Measure.Longest,
        GetLibraryString(Options[Index]->OptionOpCode->Option, gFormData->HiiHandle).Length());
    INTN Result = 1;
    if (!IsOrderedList &&
        !EFI_ERROR(CompareQuestionValues(OptionValue(*Options[Index]), Question.CurrentValue,
                                         Result, gFormData->HiiHandle)) &&
        Result == 0) {
      Measure.Highlight = Index;
    }
  }
  return Measure;
}

// Which option is highlighted and which is on the top row, and the arrows that say there is more.
struct PopUpCursor {
  UINTN Count;
  UINTN Highlight;
  UINTN MaxRows = 0;
  UINTN TopIndex = 0;
  bool ShowUpArrow = false;
  bool ShowDownArrow = false;

  void MoveUp() {
    if (TopIndex != 0 && TopIndex == Highlight) {
      --TopIndex;
      ShowDownArrow = true;
    }
    ShowUpArrow = TopIndex != 0;
  }
  void MoveDown() {
    if (TopIndex + MaxRows < Count && Highlight == TopIndex + MaxRows - 1) {
      ++TopIndex;
      ShowUpArrow = true;
    }
    ShowDownArrow = TopIndex + MaxRows != Count && TopIndex + MaxRows < Count;
  }
};

// The box in the middle of the statement area, as tall as the options or the area allows; the
// cursor starts with the highlighted option in view.
PopUpBox LayOutPopUp(UINTN Longest, PopUpCursor& Cursor) {
  const EFI_SCREEN_DESCRIPTOR& Area = gStatementArea;
  const UINTN DimensionsWidth = Area.RightColumn - Area.LeftColumn;
  PopUpBox Box{};
  Box.Width = DimensionsWidth >= Longest + 7 ? Longest + 5 : DimensionsWidth - 2;
  Box.Start = (DimensionsWidth - 2 - Box.Width) / 2 + Area.LeftColumn;
  Box.End = Box.Start + Box.Width + 2;
  Box.MaxRows = Area.BottomRow - Area.TopRow - 2;
  if (Box.MaxRows >= Cursor.Count) {
    Box.Top = Area.TopRow + (Box.MaxRows - Cursor.Count) / 2;
    Box.Bottom = Box.Top + Cursor.Count + 1;
  } else {
    Box.Top = Area.TopRow;
    Box.Bottom = Area.BottomRow - 1;
    Cursor.ShowDownArrow = true;
  }
  Cursor.MaxRows = Box.MaxRows;
  Cursor.TopIndex = Cursor.Highlight + 1 > Box.MaxRows ? Cursor.Highlight - Box.MaxRows + 1 : 0;
  Box.Middle = (Box.Start + Box.End) / 2;
  return Box;
}

// A direction that the menu passed on comes before the keyboard.
EFI_INPUT_KEY NextPopUpKey() {
  EFI_INPUT_KEY Key{};
  if (gEditDirection == SCAN_UP || gEditDirection == SCAN_DOWN) {
    Key.ScanCode = std::exchange(gEditDirection, 0);
  } else {
    Key = ReadKeyBlocking();
  }
  return Key;
}

// Moves the cursor, and for an ordered list the options, until Enter (true) or Esc (false).
bool RunPopUpKeys(DISPLAY_STATEMENT& Question, std::span<DISPLAY_OPTION*> Options,
                  const PopUpBox& Box, PopUpCursor& Cursor, bool IsOrderedList) {
  const UINTN Count = Options.size();
  UINTN& Highlight = Cursor.Highlight;
  const auto Swap = [&](UINTN One, UINTN Other) {
    decltype(Question.OptionListHead)::Remove(*Options[One]);
    decltype(Question.OptionListHead)::InsertBefore(*Options[Other], *Options[One]);
    std::swap(Options[One], Options[Other]);
  };
  while (true) {
    PaintPopUp(Box, Options, Cursor.TopIndex, Highlight, Cursor.ShowUpArrow, Cursor.ShowDownArrow);
    const EFI_INPUT_KEY Key = NextPopUpKey();
    if (Key.UnicodeChar == u'+' && IsOrderedList) {
      Cursor.MoveUp();
      if (Highlight != 0) {
        Swap(Highlight - 1, Highlight);
        --Highlight;
      }
    } else if (Key.UnicodeChar == u'-' && IsOrderedList) {
      Cursor.MoveDown();
      if (Highlight + 1 < Count) {
        Swap(Highlight, Highlight + 1);
        ++Highlight;
      }
    } else if (Key.UnicodeChar == CHAR_CARRIAGE_RETURN) {
      return true;
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_UP) {
      Cursor.MoveUp();
      if (Highlight != 0) --Highlight;
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_DOWN) {
      Cursor.MoveDown();
      if (Highlight + 1 < Count) ++Highlight;
    } else if (Key.UnicodeChar == 0 && Key.ScanCode == SCAN_ESC) {
      return false;
    }
  }
}

// The new order as the user's input; EFI_DEVICE_ERROR when it is the order there was.
EFI_STATUS ReturnOrderedList(const DISPLAY_STATEMENT& Question,
                             std::span<DISPLAY_OPTION* const> Options) {
  const UINTN Size = Question.CurrentValue.BufferLen;
  auto* Array = static_cast<UINT8*>(AllocZeroPool(Size));
  ASSERT_TEXT(Array != nullptr, "ReturnValue != ((void *) 0)");
  if (Array == nullptr) return EFI_OUT_OF_RESOURCES;
  const UINT8 Type = OrderedListElementType(Question);
  for (UINTN Index = 0; Index < Options.size(); ++Index) {
    SetArrayValue(Array, Type, Index, GetValueByType(OptionValue(*Options[Index])));
  }
  if (CompareMem(Array, Question.CurrentValue.Buffer, Size) == 0) {
    ReleasePool(Array);
    return EFI_DEVICE_ERROR;
  }
  QUESTION_VALUE& Input = gUserInput->InputValue;
  Input.Type = Question.CurrentValue.Type;
  Input.Buffer = Array;
  Input.BufferLen = static_cast<UINT16>(Size);
  return EFI_SUCCESS;
}

// The chosen option's value as the user's input; EFI_DEVICE_ERROR when it is the value there was.
EFI_STATUS ReturnChosenOption(const DISPLAY_STATEMENT& Question, const DISPLAY_OPTION& Option) {
  const QUESTION_VALUE Chosen = OptionValue(Option);
  INTN Result = 1;
  if (!EFI_ERROR(
          CompareQuestionValues(Chosen, Question.CurrentValue, Result, gFormData->HiiHandle)) &&
      Result == 0) {
    return EFI_DEVICE_ERROR;
  }
  QUESTION_VALUE& Input = gUserInput->InputValue;
  Input.Type = Chosen.Type;
  CopyValueByType(Chosen.Type, &Chosen.Value, &Input.Value);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS RunSelectionPopup(MenuEntry& Entry) {
  DISPLAY_STATEMENT& Question = *Entry.Statement;
  const bool IsOrderedList = Entry.Code() == EFI_IFR_ORDERED_LIST_OP;
  UINTN Count = Question.OptionListHead.Count();
  if (IsOrderedList) {
    Count = OrderedListCount(Question);
    SortOptionsByValue(Question, Count);
  }
  PoolVector<DISPLAY_OPTION*> Options = OptionsInOrder(Question);
  Count = std::min(Count, Options.size());
  if (Count == 0) return EFI_DEVICE_ERROR;
  const std::span<DISPLAY_OPTION*> Shown{Options.data(), Count};

  const OptionsMeasure Measure = MeasureOptions(Question, Shown, IsOrderedList);
  const UINTN SavedAttribute = CurrentAttribute();
  SetAttribute(Colour::PopUp);
  PopUpCursor Cursor{.Count = Count, .Highlight = Measure.Highlight};
  const PopUpBox Box = LayOutPopUp(Measure.Longest, Cursor);
  const bool Chosen = RunPopUpKeys(Question, Shown, Box, Cursor, IsOrderedList);
  SetAttribute(SavedAttribute);

  if (!Chosen) {
    if (!IsOrderedList) return EFI_DEVICE_ERROR;
    RETURN_IF_ERROR(RestoreOptionOrder(Question, Count));
    return EFI_DEVICE_ERROR;
  }
  return IsOrderedList ? ReturnOrderedList(Question, Shown)
                       : ReturnChosenOption(Question, *Shown[Cursor.Highlight]);
}
