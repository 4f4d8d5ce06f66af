// From statements to menu entries: their rows, the text of their values, and how they are drawn.
#include <algorithm>

#include <Library/DebugLib.h>
#include <Library/HiiLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiWalk.h>
#include <Library/MemoryLib.h>

#include "Renderer.h"

PoolVector<MenuEntry> gMenu;
ColumnWidths gColumns;

namespace {

constexpr UINTN kPromptOffset = 2;
constexpr UINTN kHelpOffset = 4;
constexpr UINTN kTextTwoOffset = 6;
constexpr UINTN kFlagsOffset = 13;  // Of a numeric, a date, a time or an ordered list.
constexpr UINT8 kUnknownPart = 0xFF;
constexpr UINTN kDateTimeParts = 3;
constexpr CHAR16 kCarriageReturn = u'\r';
constexpr CHAR16 kLineFeed = u'\n';

// Date and time flags that hide a part.
constexpr UINT8 kDateYearSuppress = 0x01;
constexpr UINT8 kDateMonthSuppress = 0x02;
constexpr UINT8 kDateDaySuppress = 0x04;
constexpr UINT8 kTimeHourSuppress = 0x01;
constexpr UINT8 kTimeMinuteSuppress = 0x02;
constexpr UINT8 kTimeSecondSuppress = 0x04;

UINTN AtLeastOne(UINTN Value) { return std::max<UINTN>(Value, 1); }

bool IsQuestionOpCode(UINT8 Code) {
  switch (Code) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_CHECKBOX_OP:
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
    case EFI_IFR_STRING_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      return true;
    default:
      return false;
  }
}

EFI_STRING_ID TextTwoOf(const MenuEntry& Entry) {
  return Entry.Code() == EFI_IFR_TEXT_OP
             ? OpCodeField<EFI_STRING_ID>(Entry.OpCode(), kTextTwoOffset)
             : EFI_STRING_ID{0};
}

PoolString FormText(EFI_STRING_ID Id) { return GetLibraryString(Id, gFormData->HiiHandle); }

void AppendWithNarrowMarker(PoolString& Text, std::u16string_view Piece) {
  Text.Append(kNarrowMarker);
  Text.Append(Piece);
}

void AddMenuEntry(DISPLAY_STATEMENT& Statement, UINT16 EntryNumber, bool Nested) {
  ASSERT_TEXT(Statement.Signature == DISPLAY_STATEMENT::kSignature, "CR has Bad Signature");
  const EFI_IFR_OP_HEADER& OpCode = *Statement.OpCode;
  const auto PromptId = OpCodeField<EFI_STRING_ID>(OpCode, kPromptOffset);
  ASSERT_TEXT(PromptId != 0, "PromptId != 0");
  const bool IsDateOrTime = OpCode.OpCode == EFI_IFR_DATE_OP || OpCode.OpCode == EFI_IFR_TIME_OP;
  for (UINTN Sequence = 0; Sequence < (IsDateOrTime ? kDateTimeParts : 1); ++Sequence) {
    MenuEntry Entry;
    Entry.Statement = &Statement;
    Entry.EntryNumber = EntryNumber;
    Entry.Description = FormText(PromptId);
    Entry.Sequence = Sequence;
    Entry.Nested = Nested;
    Entry.GrayOut = (Statement.Attribute & (DISPLAY_GRAY_OUT | DISPLAY_LOCK)) != 0 ||
                    (gFormData->Attribute & DISPLAY_LOCK) != 0;
    Entry.ReadOnly = (Statement.Attribute & DISPLAY_READ_ONLY) != 0;
    Entry.IsQuestion = IsQuestionOpCode(OpCode.OpCode);
    if (IsDateOrTime) {
      // The three parts share one row.
      Entry.Skip = Sequence + 1 == kDateTimeParts ? 1 : 0;
    } else {
      UINTN Adjust = 0;
      Entry.Skip = CountLines(Entry.Description, PromptWidth(Entry, Adjust));
    }
    ASSERT_SUCCEEDS(gMenu.Append(std::move(Entry)));
  }
}

// Whether a statement has text in the value column besides its prompt.
bool HasValueColumn(const MenuEntry& Entry) {
  switch (Entry.Code()) {
    case EFI_IFR_SUBTITLE_OP:
    case EFI_IFR_PASSWORD_OP:
    case EFI_IFR_ACTION_OP:
    case EFI_IFR_RESET_BUTTON_OP:
    case EFI_IFR_REF_OP:
      return false;
    case EFI_IFR_TEXT_OP:
      return TextTwoOf(Entry) != 0 && !FormText(TextTwoOf(Entry)).IsEmpty();
    default:
      return true;
  }
}

void ReportValueMismatch(const MenuEntry& Entry) {
  constexpr CHAR8 kDriver[] = "FormRenderer";
  PoolString FormSetTitle;
  PoolBytes FormSets;
  if (!EFI_ERROR(HiiGetFormSetOpCodes(gFormData->HiiHandle, FormSets))) {
    for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{FormSets}) {
      if (const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP)) {
        FormSetTitle = FormText(FormSet->FormSetTitle);
        break;
      }
    }
  }
  const PoolString FormTitle = FormText(gFormData->FormTitle);
  WriteDebugMessage(DEBUG_ERROR,
                    "\n[%a]: Mismatch Formset    : Formset Guid = %g,  FormSet title = %s\n",
                    kDriver, gFormData->FormSetGuid, FormSetTitle);
  WriteDebugMessage(DEBUG_ERROR, "[%a]: Mismatch Form       : FormId = %d,  Form title = %s.\n",
                    kDriver, gFormData->FormId, FormTitle);
  const DISPLAY_STATEMENT& Question = *Entry.Statement;
  if (Entry.Code() == EFI_IFR_ORDERED_LIST_OP) {
    WriteDebugMessage(DEBUG_ERROR,
                      "[%a]: Mismatch Error      : OrderedList value in the array doesn't match "
                      "with option value.\n",
                      kDriver);
    WriteDebugMessage(DEBUG_ERROR, "[%a]: Mismatch OrderedList: Name = %s.\n", kDriver,
                      Entry.Description);
    WriteDebugMessage(DEBUG_ERROR, "[%a]: Mismatch OrderedList: OrderedList array value :\n",
                      kDriver);
    const UINT8 Type = OrderedListElementType(Question);
    for (UINTN Index = 0; Index < OrderedListCount(Question); ++Index) {
      WriteDebugMessage(DEBUG_ERROR, "                                       Value[%d] =%ld.\n",
                        Index, GetArrayValue(Question.CurrentValue.Buffer, Type, Index));
    }
  } else {
    WriteDebugMessage(DEBUG_ERROR,
                      "[%a]: Mismatch Error      : OneOf value doesn't match with option value.\n",
                      kDriver);
    WriteDebugMessage(DEBUG_ERROR, "[%a]: Mismatch OneOf      : Name = %s.\n", kDriver,
                      Entry.Description);
    WriteDebugMessage(DEBUG_ERROR, "[%a]: Mismatch OneOf      : OneOf value = %ld.\n", kDriver,
                      GetValueByType(Question.CurrentValue));
  }
  UINTN Index = 0;
  for (const DISPLAY_OPTION& Option : Question.OptionListHead) {
    WriteDebugMessage(DEBUG_ERROR,
                      "[%a]: Option %d            : Option Value = %ld,  Option Name = %s.\n",
                      kDriver, Index++, GetValueByType(OptionValue(Option)),
                      FormText(Option.OptionOpCode->Option));
  }
}

// The first option stands in for a value that no option has; the browser then stores it.
EFI_STATUS CorrectOneOf(MenuEntry& Entry) {
  ShowMessageUntilEnter(EngineString(EngineText::ValueMismatch));
  const DISPLAY_OPTION& First = *Entry.Statement->OptionListHead.First();
  gUserInput->SelectedStatement = Entry.Statement;
  gUserInput->InputValue.Type = First.OptionOpCode->Type;
  const QUESTION_VALUE Value = OptionValue(First);
  ASSERT(Value.Type <= EFI_IFR_TYPE_NUM_SIZE_64);
  if (Value.Type <= EFI_IFR_TYPE_NUM_SIZE_64) {
    CopyValueByType(Value.Type, &Value.Value, &gUserInput->InputValue.Value);
  }
  gValueMismatch = true;
  return EFI_NOT_FOUND;
}

EFI_STATUS OneOfText(MenuEntry& Entry, bool SkipErrorValue, PoolString& Text) {
  const DISPLAY_STATEMENT& Question = *Entry.Statement;
  if (Question.OptionListHead.IsEmpty()) return EFI_SUCCESS;
  const DISPLAY_OPTION* Chosen = FindOptionByValue(Question.CurrentValue, Question);
  if (Chosen == nullptr) {
    ReportValueMismatch(Entry);
    if (!SkipErrorValue) return CorrectOneOf(Entry);
    Chosen = Question.OptionListHead.First();
  }
  AppendWithNarrowMarker(Text, u"<");
  AppendWithNarrowMarker(Text, FormText(Chosen->OptionOpCode->Option));
  AppendWithNarrowMarker(Text, u">");
  return EFI_SUCCESS;
}

// A new array for an ordered list whose value and options disagree: the options' values when an
// element has no option, else the value with the missing options behind its last element.
EFI_STATUS CorrectOrderedList(MenuEntry& Entry, bool HasStrangeElement) {
  ShowMessageUntilEnter(EngineString(EngineText::ValueMismatch));
  DISPLAY_STATEMENT& Question = *Entry.Statement;
  const UINT8 Type = OrderedListElementType(Question);
  const UINTN MaxContainers = OpCodeField<UINT8>(*Question.OpCode, kFlagsOffset);
  const UINTN Size = Question.CurrentValue.BufferLen;
  const UINTN Capacity = std::min(MaxContainers, Size / std::max<UINTN>(IfrValueWidth(Type), 1));
  auto* Array = static_cast<UINT8*>(AllocZeroPool(Size));
  ASSERT_NOT_NULL(Array);
  if (Array == nullptr) return EFI_OUT_OF_RESOURCES;
  UINTN Count = 0;
  if (!HasStrangeElement) {
    Count = OrderedListCount(Question);
    CopyMem(Array, Question.CurrentValue.Buffer, Size);
  }
  for (const DISPLAY_OPTION& Option : Question.OptionListHead) {
    if (Count >= Capacity) break;
    const UINT64 Value = GetValueByType(OptionValue(Option));
    bool IsListed = false;
    for (UINTN Index = 0; Index < Count && !IsListed; ++Index) {
      IsListed = GetArrayValue(Array, Type, Index) == Value;
    }
    if (!IsListed) SetArrayValue(Array, Type, Count++, Value);
  }
  gUserInput->SelectedStatement = &Question;
  gUserInput->InputValue.Type = Question.CurrentValue.Type;
  gUserInput->InputValue.Buffer = Array;
  gUserInput->InputValue.BufferLen = static_cast<UINT16>(Size);
  gValueMismatch = true;
  return EFI_NOT_FOUND;
}

EFI_STATUS OrderedListText(MenuEntry& Entry, bool SkipErrorValue, PoolString& Text) {
  DISPLAY_STATEMENT& Question = *Entry.Statement;
  if (Question.OptionListHead.IsEmpty()) return EFI_SUCCESS;
  const UINT8 Type = OrderedListElementType(Question);
  const UINTN Count = OrderedListCount(Question);
  bool HasStrangeElement = false;
  for (UINTN Index = 0; Index < Count; ++Index) {
    QUESTION_VALUE Element{.Type = Type};
    SetArrayValue(&Element.Value, Type, 0,
                  GetArrayValue(Question.CurrentValue.Buffer, Type, Index));
    const DISPLAY_OPTION* Option = FindOptionByValue(Element, Question);
    if (Option == nullptr) {
      HasStrangeElement = true;
      continue;
    }
    AppendWithNarrowMarker(Text, u"<");
    AppendWithNarrowMarker(Text, FormText(Option->OptionOpCode->Option));
    AppendWithNarrowMarker(Text, u">");
    Text.Append(kCarriageReturn);
  }
  bool IsMissingOption = false;
  for (const DISPLAY_OPTION& Option : Question.OptionListHead) {
    const UINT64 Value = GetValueByType(OptionValue(Option));
    bool IsListed = false;
    for (UINTN Index = 0; Index < Count && !IsListed; ++Index) {
      IsListed = GetArrayValue(Question.CurrentValue.Buffer, Type, Index) == Value;
    }
    if (IsListed) continue;
    IsMissingOption = true;
    if (SkipErrorValue) {
      AppendWithNarrowMarker(Text, u"<");
      AppendWithNarrowMarker(Text, FormText(Option.OptionOpCode->Option));
      AppendWithNarrowMarker(Text, u">");
      Text.Append(kCarriageReturn);
    }
  }
  if (!HasStrangeElement && !IsMissingOption) return EFI_SUCCESS;
  ReportValueMismatch(Entry);
  if (SkipErrorValue) return EFI_SUCCESS;
  Text.Reset();
  return CorrectOrderedList(Entry, HasStrangeElement);
}

void DateTimeText(const MenuEntry& Entry, PoolString& Text) {
  const EFI_IFR_TYPE_VALUE& Value = Entry.Statement->CurrentValue.Value;
  const bool IsDate = Entry.Code() == EFI_IFR_DATE_OP;
  constexpr const CHAR16* kIndent[] = {u"[", u"    ", u"       "};
  Text.Append(kIndent[Entry.Sequence]);
  UINTN Part = 0;
  if (IsDate) {
    Part = Entry.Sequence == 0   ? Value.date.Month
           : Entry.Sequence == 1 ? Value.date.Day
                                 : Value.date.Year;
  } else {
    Part = Entry.Sequence == 0   ? Value.time.Hour
           : Entry.Sequence == 1 ? Value.time.Minute
                                 : Value.time.Second;
  }
  const bool IsYear = IsDate && Entry.Sequence == 2;
  if (Part == kUnknownPart) {
    Text.Append(IsYear ? u"????" : u"??");
  } else {
    Text.AppendFormat(IsYear ? u"%04d" : u"%02d", Part);
  }
  Text.Append(Entry.Sequence == 2 ? u"]" : IsDate ? u"/" : u":");
}

// The columns of the parts that the flags hide, from the start of the trimmed text.
void BlankSuppressedPart(const MenuEntry& Entry, PoolString& Text) {
  const auto Flags = OpCodeField<UINT8>(Entry.OpCode(), kFlagsOffset);
  const bool IsDate = Entry.Code() == EFI_IFR_DATE_OP;
  constexpr UINT8 kDateFlags[] = {kDateMonthSuppress, kDateDaySuppress, kDateYearSuppress};
  constexpr UINT8 kTimeFlags[] = {kTimeHourSuppress, kTimeMinuteSuppress, kTimeSecondSuppress};
  if ((Flags & (IsDate ? kDateFlags : kTimeFlags)[Entry.Sequence]) == 0) return;
  const UINTN First = Entry.Sequence == 0 ? 1 : 0;
  const UINTN Count = IsDate && Entry.Sequence == 2 ? 4 : 2;
  CHAR16* Characters = Text.Get();
  for (UINTN Index = First; Index < First + Count && Index < Text.Length(); ++Index) {
    Characters[Index] = u' ';
  }
}

void DrawTextWithHighlight(std::u16string_view Text, UINTN Row, UINTN Width, bool Highlight,
                           UINTN Column, const MenuEntry& Entry) {
  if (!Highlight) {
    DrawTextInWidth(Column, Row, Text, Width);
    return;
  }
  SetAttribute(Colour::KeyHelp);
  DrawTextAt(Column, Row, Text);
  SetEntryColour(Entry, false);
  const UINTN Columns = DisplayColumns(Text);
  if (Columns < Width) DrawSpaces(Width - Columns);
}

}  // namespace

EFI_QUESTION_ID QuestionIdOf(const EFI_IFR_OP_HEADER& OpCode) {
  constexpr UINTN kQuestionIdOffset = offsetof(EFI_IFR_QUESTION, Question.QuestionId);
  return OpCode.Length() >= sizeof(EFI_IFR_QUESTION)
             ? OpCodeField<EFI_QUESTION_ID>(OpCode, kQuestionIdOffset)
             : EFI_QUESTION_ID{0};
}

bool SameOpCode(const EFI_IFR_OP_HEADER& First, const EFI_IFR_OP_HEADER& Second) {
  return std::ranges::equal(WholeOf(First), WholeOf(Second));
}

void ComputeColumnWidths() {
  const UINTN Width = gStatementArea.RightColumn - gStatementArea.LeftColumn;
  gColumns.Option = Width / 3 + 1;
  gColumns.Help = AtLeastOne(Width / 3 > 3 ? Width / 3 - 3 : 0);
  gColumns.Prompt = AtLeastOne(Width > 2 * (Width / 3) + 1 ? Width - 2 * (Width / 3) - 1 : 0);
  gColumns.ModalSkip = Width / 6;
}

EFI_STATUS BuildMenuEntries() {
  FreeMenuEntries();
  UINT16 Count = 0;
  for (DISPLAY_STATEMENT& Statement : gFormData->StatementListHead) {
    if (Statement.OpCode->OpCode == EFI_IFR_GUID_OP) continue;
    AddMenuEntry(Statement, Count++, false);
    for (DISPLAY_STATEMENT& Nested : Statement.NestStatementList) {
      if (Nested.OpCode->OpCode != EFI_IFR_GUID_OP) AddMenuEntry(Nested, Count++, true);
    }
  }
  return EFI_SUCCESS;
}

void FreeMenuEntries() { gMenu.Clear(); }

UINTN PromptWidth(const MenuEntry& Entry, UINTN& Adjust) {
  UINTN Width = 0;
  if (IsModalForm()) {
    Adjust = 3;
    const UINTN Area = gStatementArea.RightColumn - gStatementArea.LeftColumn;
    Width = Area > 2 * gColumns.ModalSkip + 6 ? Area - (2 * gColumns.ModalSkip + 6) : 1;
  } else if (!HasValueColumn(Entry)) {
    Adjust = 2;
    Width = gColumns.Prompt + gColumns.Option - 2;
  } else {
    Adjust = 1;
    Width = gColumns.Prompt - 1;
  }
  if (Entry.Nested) Width = Width > 2 ? Width - 2 : 1;
  return AtLeastOne(Width);
}

UINTN SplitLineByWidth(std::u16string_view String, UINTN Width, UINTN& GlyphWidth, UINTN& Index,
                       PoolString& Line) {
  if (Width == 0 || GlyphWidth == 0 || Index >= String.size()) return 0;
  if (String[Index] == kNarrowMarker && Index + 1 < String.size() &&
      String[Index + 1] == kCarriageReturn) {
    Index += 2;
  }
  const UINTN Start = Index;
  const UINTN StartGlyph = GlyphWidth;
  UINTN Columns = 0;
  UINTN LastSpace = kNoEntry;
  UINTN GlyphAtSpace = GlyphWidth;
  UINTN End = Start;
  bool Overflowed = false;
  for (; End < String.size(); ++End) {
    const CHAR16 Character = String[End];
    if (Character == kNarrowMarker || Character == kWideMarker) {
      GlyphWidth = Character == kWideMarker ? 2 : 1;
      continue;
    }
    if (Character == u'\0' || Character == kLineFeed || Character == kCarriageReturn) break;
    if (Columns + GlyphWidth > Width) {
      Overflowed = true;
      break;
    }
    Columns += GlyphWidth;
    if (Character == u' ') {
      LastSpace = End;
      GlyphAtSpace = GlyphWidth;
    }
  }
  UINTN Next = End;
  if (Overflowed) {
    if (LastSpace != kNoEntry && LastSpace > Start) {
      End = LastSpace;
      GlyphWidth = GlyphAtSpace;
      Next = LastSpace + 1;
    } else if (Columns == 0) {
      // A character wider than the line still takes a line, so that the walk goes on.
      Next = ++End;
    } else if (String[End] == u' ') {
      Next = End + 1;
    }
  } else if (End < String.size() && String[End] != u'\0') {
    const CHAR16 Break = String[End];
    Next = End + 1;
    const CHAR16 Pair = Break == kCarriageReturn ? kLineFeed : kCarriageReturn;
    if (Next < String.size() && String[Next] == Pair) ++Next;
  } else if (End == Start) {
    return 0;
  }
  Line.Reset();
  Line.Append(StartGlyph == 2 ? kWideMarker : kNarrowMarker);
  Line.Append(String.substr(Start, End - Start));
  Index = Next;
  return End - Start + 2;
}

UINTN CountLines(std::u16string_view Text, UINTN Width) {
  UINTN GlyphWidth = 1;
  UINTN Index = 0;
  UINTN Lines = 0;
  PoolString Line;
  while (SplitLineByWidth(Text, Width, GlyphWidth, Index, Line) != 0) ++Lines;
  return std::max<UINTN>(Lines, 1);
}

void UpdateEntryRows(MenuEntry& Entry) {
  PoolString Text;
  BuildValueText(Entry, true, Text);
  if (const EFI_STRING_ID TextTwo = TextTwoOf(Entry); TextTwo != 0) Text = FormText(TextTwo);
  if (Text.IsEmpty() || Entry.IsDateOrTime()) return;
  Entry.Skip = std::max(Entry.Skip, CountLines(Text, gColumns.Option - 1));
}

void FormatNumericValue(const DISPLAY_STATEMENT& Question, PoolString& Text) {
  const auto Flags = OpCodeField<UINT8>(*Question.OpCode, kFlagsOffset);
  const UINTN Width = IfrValueWidth(Flags & EFI_IFR_NUMERIC_SIZE);
  UINT64 Value = 0;
  CopyMem(&Value, &Question.CurrentValue.Value, Width);
  switch (Flags & EFI_IFR_DISPLAY) {
    case EFI_IFR_DISPLAY_INT_DEC: {
      const UINTN Shift = 64 - Width * 8;
      const auto Signed = static_cast<INT64>(Value << Shift) >> Shift;
      if (Signed < 0) {
        Text.AppendFormat(u"-%lu", UINT64{0} - static_cast<UINT64>(Signed));
      } else {
        Text.AppendFormat(u"%ld", Signed);
      }
      break;
    }
    case EFI_IFR_DISPLAY_UINT_DEC:
      Text.AppendFormat(u"%lu", Value);
      break;
    case EFI_IFR_DISPLAY_UINT_HEX:
      Text.AppendFormat(u"%lx", Value);
      break;
    default:
      break;
  }
}

EFI_STATUS BuildValueText(MenuEntry& Entry, bool SkipErrorValue, PoolString& Text) {
  Text.Reset();
  Text.Assign(u"");
  const DISPLAY_STATEMENT& Question = *Entry.Statement;
  switch (Entry.Code()) {
    case EFI_IFR_ONE_OF_OP:
      return OneOfText(Entry, SkipErrorValue, Text);
    case EFI_IFR_CHECKBOX_OP:
      return Text.Assign(Question.CurrentValue.Value.b != 0 ? u"[X]" : u"[ ]");
    case EFI_IFR_NUMERIC_OP:
      Text.Append(u'[');
      FormatNumericValue(Question, Text);
      return Text.Append(u']');
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      DateTimeText(Entry, Text);
      return EFI_SUCCESS;
    case EFI_IFR_STRING_OP: {
      const auto* Characters = reinterpret_cast<const CHAR16*>(Question.CurrentValue.Buffer);
      const UINTN Capacity = Question.CurrentValue.BufferLen / sizeof(CHAR16);
      const std::u16string_view Value =
          Characters != nullptr ? std::u16string_view{Characters, Capacity} : u"";
      Text.Assign(Value.substr(0, std::min(Value.find(u'\0'), Value.size())));
      return Text.IsEmpty() ? Text.Assign(u"_") : EFI_SUCCESS;
    }
    case EFI_IFR_ORDERED_LIST_OP:
      return OrderedListText(Entry, SkipErrorValue, Text);
    default:
      return EFI_SUCCESS;
  }
}

void SetEntryColour(const MenuEntry& Entry, bool Highlight) {
  if (Highlight) {
    SetAttribute(Colour::KeyHelp);
  } else if (Entry.GrayOut) {
    SetAttribute(Colour::GrayedOut);
  } else if (Entry.Code() == EFI_IFR_SUBTITLE_OP) {
    SetAttribute(Colour::Subtitle);
  } else {
    SetAttribute(Colour::Field);
  }
}

bool IsEntrySelectable(MenuEntry& Entry) {
  if (Entry.Code() == EFI_IFR_SUBTITLE_OP || Entry.GrayOut || Entry.ReadOnly) return false;
  if (!Entry.Description.IsEmpty()) return true;
  PoolString Text;
  BuildValueText(Entry, true, Text);
  if (!Text.IsEmpty()) return true;
  const EFI_STRING_ID TextTwo = TextTwoOf(Entry);
  return TextTwo != 0 && !FormText(TextTwo).IsEmpty();
}

namespace {

// A date's or a time's part starts where its text does, without the spaces before it.
void TrimDateTimeValue(MenuEntry& Entry, PoolString& Value, bool UpdateCol) {
  UINTN Spaces = 0;
  while (Spaces < Value.Length() && Value[Spaces] == u' ') ++Spaces;
  Value.Erase(0, Spaces);
  if (UpdateCol) Entry.OptCol += Spaces;
  BlankSuppressedPart(Entry, Value);
}

// Draws one entry's columns from its SkipLine-th line on, down to BottomRow, counting the lines
// of each column.
struct EntryPainter {
  MenuEntry& Entry;
  UINTN SkipWidth;
  UINTN BeginCol;
  UINTN SkipLine;
  UINTN BottomRow;
  bool Highlight;
  UINTN ValueLines = 0;
  UINTN PromptLines = 0;
  UINTN Width = 0;
  UINTN Adjust = 0;

  // The value column; a question's highlight covers its value, not its prompt.
  void DrawValue(std::u16string_view Text) {
    UINTN GlyphWidth = 1;
    UINTN Index = 0;
    PoolString Line;
    UINTN Row = Entry.Row;
    while (SplitLineByWidth(Text, gColumns.Option - 1, GlyphWidth, Index, Line) != 0) {
      if (ValueLines >= SkipLine && Row <= BottomRow) {
        UINTN Shown = gColumns.Option;
        if (Entry.IsDateOrTime()) {
          Shown = Entry.Sequence == 2 ? (gColumns.Option > 7 ? gColumns.Option - 7 : 1)
                                      : DisplayColumns(Line);
        }
        DrawTextWithHighlight(Line, Row, Shown, Highlight, Entry.OptCol, Entry);
      }
      if (ValueLines >= SkipLine) ++Row;
      ++ValueLines;
      if (ValueLines > Entry.Skip && !Entry.IsDateOrTime()) Entry.Skip = ValueLines;
    }
  }

  // The prompt, wrapped to its width, with the arrow of a link before its first line.
  void DrawPrompt() {
    Width = PromptWidth(Entry, Adjust);
    if (Entry.Description.IsEmpty()) {
      if (SkipLine == 0 && Entry.Row <= BottomRow) {
        DrawTextInWidth(BeginCol, Entry.Row, u"", Width + Adjust + SkipWidth);
      }
      PromptLines = 1;
      return;
    }
    UINTN GlyphWidth = 1;
    UINTN Index = 0;
    PoolString Line;
    UINTN Row = Entry.Row;
    while (SplitLineByWidth(Entry.Description, Width, GlyphWidth, Index, Line) != 0) {
      if (PromptLines >= SkipLine && Row <= BottomRow) {
        const UINTN SavedAttribute = CurrentAttribute();
        SetEntryColour(Entry, false);
        DrawTextInWidth(BeginCol, Row, u"", SkipWidth);
        if (PromptLines == 0 && Entry.Code() == EFI_IFR_REF_OP && Entry.Col >= 2) {
          DrawCharAt(Entry.Col - 2, Row, GEOMETRICSHAPE_RIGHT_TRIANGLE);
        }
        SetAttribute(SavedAttribute);
        DrawTextInWidth(Entry.Col, Row, Line, Width + Adjust);
        ++Row;
      }
      ++PromptLines;
    }
  }

  // Below the shorter of the two columns, its rows are blanked down to the longer one's end.
  void BlankUnevenLines() const {
    if (!HasValueColumn(Entry) || Entry.IsDateOrTime() || PromptLines == ValueLines) return;
    const UINTN First = std::min(PromptLines, ValueLines);
    const UINTN Last = std::max(PromptLines, ValueLines);
    for (UINTN Line = std::max(First, SkipLine); Line < Last; ++Line) {
      const UINTN Row = Entry.Row + Line - SkipLine;
      if (Row > BottomRow) break;
      if (ValueLines < PromptLines) {
        DrawTextInWidth(Entry.OptCol, Row, u"", gColumns.Option);
      } else {
        DrawTextInWidth(BeginCol, Row, u"", Width + Adjust + SkipWidth);
      }
    }
  }
};

}  // namespace

EFI_STATUS DrawMenuEntry(MenuEntry& Entry, UINTN SkipWidth, UINTN BeginCol, UINTN SkipLine,
                         UINTN BottomRow, bool Highlight, bool UpdateCol) {
  SetEntryColour(Entry, false);
  PoolString Value;
  RETURN_IF_ERROR(BuildValueText(Entry, false, Value));
  if (Entry.IsDateOrTime()) TrimDateTimeValue(Entry, Value, UpdateCol);

  EntryPainter Painter{.Entry = Entry,
                       .SkipWidth = SkipWidth,
                       .BeginCol = BeginCol,
                       .SkipLine = SkipLine,
                       .BottomRow = BottomRow,
                       .Highlight = Highlight};
  if (!Value.IsEmpty()) {
    Painter.DrawValue(Value);
    Painter.Highlight = false;
  }
  SetEntryColour(Entry, Painter.Highlight);
  Painter.DrawPrompt();
  if (const EFI_STRING_ID TextTwo = TextTwoOf(Entry); TextTwo != 0) {
    SetEntryColour(Entry, false);
    Painter.DrawValue(FormText(TextTwo));
  }
  SetAttribute(Colour::Field);
  Painter.BlankUnevenLines();
  return EFI_SUCCESS;
}

PoolString HelpTextOf(MenuEntry* Entry) {
  PoolString Help;
  Help.Assign(u"");
  if (Entry == nullptr) return Help;
  const auto HelpId = OpCodeField<EFI_STRING_ID>(Entry->OpCode(), kHelpOffset);
  if (HelpId != 0 && IsEntrySelectable(*Entry)) Help = FormText(HelpId);
  const EFI_IFR_TYPE_VALUE& Value = Entry->Statement->CurrentValue.Value;
  const bool IsUnknown = (Entry->Code() == EFI_IFR_DATE_OP && Value.date.Month == kUnknownPart) ||
                         (Entry->Code() == EFI_IFR_TIME_OP && Value.time.Hour == kUnknownPart);
  if (IsUnknown) Help.Append(GetEngineString(EngineText::DateTimeFailed));
  return Help;
}

PoolVector<PoolString> FormatHelpText(std::u16string_view Help) {
  PoolVector<PoolString> Lines;
  UINTN GlyphWidth = 1;
  UINTN Index = 0;
  PoolString Line;
  while (SplitLineByWidth(Help, gColumns.Help > 1 ? gColumns.Help - 1 : 1, GlyphWidth, Index,
                          Line) != 0) {
    ASSERT_SUCCEEDS(Lines.Append(std::move(Line)));
  }
  return Lines;
}

void ShowMessageUntilEnter(std::u16string_view Message) {
  EFI_INPUT_KEY Key{};
  do {
    ShowDialog(&Key, {u"", Message, EngineString(EngineText::PressEnter), u""});
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

bool IsChoiceKey(const EFI_INPUT_KEY& Key, const CHAR16* Choice) {
  return Key.UnicodeChar != 0 && (Key.UnicodeChar | 0x20) == (Choice[0] | 0x20);
}

EFI_STATUS EditEntry(MenuEntry& Entry) {
  switch (Entry.Code()) {
    case EFI_IFR_ONE_OF_OP:
    case EFI_IFR_ORDERED_LIST_OP:
      if (Entry.Statement->OptionListHead.IsEmpty()) return EFI_SUCCESS;
      return RunSelectionPopup(Entry);
    case EFI_IFR_CHECKBOX_OP:
      gUserInput->InputValue.Type = Entry.Statement->CurrentValue.Type;
      gUserInput->InputValue.Value.b = Entry.Statement->CurrentValue.Value.b != 0 ? 0 : 1;
      return EFI_SUCCESS;
    case EFI_IFR_NUMERIC_OP:
    case EFI_IFR_DATE_OP:
    case EFI_IFR_TIME_OP:
      return ReadNumericInput(Entry);
    case EFI_IFR_STRING_OP:
      return EditString(Entry);
    case EFI_IFR_PASSWORD_OP:
      return EditPassword(Entry);
    default:
      return EFI_SUCCESS;
  }
}
