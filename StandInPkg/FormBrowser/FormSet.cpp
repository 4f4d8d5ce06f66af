// The values of a form set's questions, its conditions, and the calls to its driver.
#include "FormSet.h"

#include <algorithm>
#include <array>

#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

EFI_STATUS AssignValue(PoolBytes& Value, ByteSpan Source, UINTN Width) {
  Value.Clear();
  RETURN_IF_ERROR(Value.AppendAll(Source));
  return Value.Resize(Width);
}

EFI_STATUS TakeText(EFI_HII_HANDLE Handle, EFI_STRING_ID Id, UINTN Width, PoolBytes& Value) {
  if (Id == 0) return EFI_NOT_FOUND;
  const PoolString Text = HiiFetchString(Handle, Id);
  HiiStoreString(Handle, Id, u"");
  if (!Text) return EFI_NOT_FOUND;
  return AssignValue(Value, AsBytes(Text.CStr(), Text.SizeInBytes()), Width);
}

EFI_STATUS FormSet::Load(EFI_HII_HANDLE Handle, const EFI_GUID* Guid) {
  PoolPtr<EFI_HII_PACKAGE_LIST_HEADER> List;
  RETURN_IF_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, Handle, &mDriverHandle));
  RETURN_IF_ERROR(HiiExportPackageList(Handle, List));
  Layout New;
  RETURN_IF_ERROR(New.Parse(*List, Guid));
  if (std::ranges::equal(New.OpCodes, mLayout.OpCodes)) return EFI_SUCCESS;

  mHandle = Handle;
  mGuid = New.Heading->Guid;
  if (New.Storage != nullptr && !mStore.Exists()) {
    RETURN_IF_ERROR(mStore.Declare(*New.Storage, mDriverHandle));
  }
  for (Statement& Question : New.Statements) {
    if (Question.Width != 0) RETURN_IF_ERROR(GiveValue(Question, mLayout.Find(Question.Key)));
  }
  mLayout = std::move(New);
  return EFI_SUCCESS;
}

// A generated question that differs in any way from its predecessor is about something else.
EFI_STATUS FormSet::GiveValue(Statement& Question, const Statement* Earlier) {
  if (!IsStored(Question) && Earlier != nullptr &&
      std::ranges::equal(WholeOf(*Earlier->OpCode), WholeOf(*Question.OpCode))) {
    return AssignValue(Question.Value, Earlier->Value, Question.Width);
  }
  const auto Default = Question.DefaultValue();
  PoolBytes Value;
  RETURN_IF_ERROR(AssignValue(Value, Default.value_or(ByteSpan{}), Question.Width));
  if (!IsStored(Question)) {
    Question.Value = std::move(Value);
  } else if (Default) {
    mStore.Seed(Question.Offset, Value);
  }
  return EFI_SUCCESS;
}

// Looked up for each call, as a callback may take the driver's own page down.
const EFI_HII_CONFIG_ACCESS_PROTOCOL* FormSet::Access() const {
  EFI_HII_CONFIG_ACCESS_PROTOCOL* Interface = nullptr;
  return EFI_ERROR(HandleProtocol(mDriverHandle, Interface)) ? nullptr : Interface;
}

void FormSet::Extract() { mStore.Extract(Access()); }

bool FormSet::Holds(UINT8 Code, UINTN Innermost, EFI_FORM_ID FormId) {
  for (UINTN Index = Innermost; Index != kNoIndex; Index = mLayout.Conditions[Index].Outer) {
    const Condition& Enclosing = mLayout.Conditions[Index];
    if (Enclosing.Code == Code && Evaluate(Enclosing.Following, FormId)) return true;
  }
  return false;
}

// A postfix expression over a stack of numbers, in which a question that does not exist is
// undefined; a condition that is undefined does not hold. The expression ends at the first opcode
// that is none of its own (the statements that the condition encloses).
bool FormSet::Evaluate(ByteSpan Expression, EFI_FORM_ID FormId) {
  using Operand = std::optional<UINT64>;
  constexpr UINTN kDepth = 32;
  std::array<Operand, kDepth> Stack{};
  UINTN Top = 0;  // Entries in use.
  const auto Push = [&](Operand Value) {
    if (Top == kDepth) return false;
    Stack[Top++] = Value;
    return true;
  };
  const auto Pop = [&]() -> std::optional<Operand> {
    if (Top == 0) return std::nullopt;
    return Stack[--Top];
  };
  const auto Truth = [](bool Value) { return Operand{Value ? 1 : 0}; };
  const auto Constant = [](const EFI_IFR_OP_HEADER& OpCode, UINTN Width) -> Operand {
    if (OpCode.Length() < sizeof(OpCode) + Width) return std::nullopt;
    UINT64 Value = 0;
    CopyMem(&Value, &OpCode + 1, Width);
    return Value;
  };
  for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{Expression}) {
    Operand Result;
    switch (OpCode.OpCode) {
      case EFI_IFR_TRUE_OP:
      case EFI_IFR_ONE_OP:
        Result = 1;
        break;
      case EFI_IFR_FALSE_OP:
      case EFI_IFR_ZERO_OP:
        Result = 0;
        break;
      case EFI_IFR_ONES_OP:
        Result = UINT64_MAX;
        break;
      case EFI_IFR_UINT8_OP:
      case EFI_IFR_UINT16_OP:
      case EFI_IFR_UINT32_OP:
      case EFI_IFR_UINT64_OP:
        Result = Constant(OpCode, UINTN{1} << (OpCode.OpCode - EFI_IFR_UINT8_OP));
        break;
      case EFI_IFR_QUESTION_REF1_OP:
        if (const auto* Ref = IfrCast<EFI_IFR_QUESTION_REF1>(OpCode)) {
          Result = NumberOf(Ref->QuestionId, FormId);
        }
        break;
      case EFI_IFR_EQ_ID_VAL_OP:
        if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_VAL>(OpCode)) {
          Result = Truth(NumberOf(Test->QuestionId, FormId) == UINT64{Test->Value});
        }
        break;
      case EFI_IFR_EQ_ID_ID_OP:
        if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_ID>(OpCode)) {
          const Operand First = NumberOf(Test->QuestionId1, FormId);
          const Operand Second = NumberOf(Test->QuestionId2, FormId);
          if (First && Second) Result = Truth(*First == *Second);
        }
        break;
      case EFI_IFR_EQ_ID_VAL_LIST_OP:
        if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_VAL_LIST>(OpCode)) {
          const UINTN Listed = (OpCode.Length() - sizeof(*Test)) / sizeof(UINT16);
          if (Test->ListLength > Listed) break;
          const Operand Number = NumberOf(Test->QuestionId, FormId);
          bool Found = false;
          for (UINTN Index = 0; Index < Test->ListLength; ++Index) {
            UINT16 Value = 0;
            CopyMem(&Value, reinterpret_cast<const UINT8*>(Test + 1) + Index * sizeof(Value),
                    sizeof(Value));
            Found = Found || Number == UINT64{Value};
          }
          Result = Truth(Found);
        }
        break;
      case EFI_IFR_NOT_OP: {
        const auto Value = Pop();
        if (!Value) return false;
        if (*Value) Result = Truth(**Value == 0);
        break;
      }
      case EFI_IFR_AND_OP:
      case EFI_IFR_OR_OP:
      case EFI_IFR_EQUAL_OP: {
        const auto Right = Pop();
        const auto Left = Pop();
        if (!Right || !Left) return false;
        if (!*Left || !*Right) break;
        const UINT64 First = **Left;
        const UINT64 Second = **Right;
        if (OpCode.OpCode == EFI_IFR_AND_OP) Result = Truth(First != 0 && Second != 0);
        if (OpCode.OpCode == EFI_IFR_OR_OP) Result = Truth(First != 0 || Second != 0);
        if (OpCode.OpCode == EFI_IFR_EQUAL_OP) Result = Truth(First == Second);
        break;
      }
      default:
        return Top == 1 && Stack[0].value_or(0) != 0;
    }
    if (!Push(Result)) return false;
  }
  return Top == 1 && Stack[0].value_or(0) != 0;
}

// Ids repeat from form to form, so a question of the given form is preferred.
std::optional<UINT64> FormSet::NumberOf(EFI_QUESTION_ID Id, EFI_FORM_ID FormId) {
  const Statement* Found = nullptr;
  for (const Statement& Question : mLayout.Statements) {
    if (Question.Key.QuestionId != Id || Question.Type > EFI_IFR_TYPE_BOOLEAN) continue;
    if (Found == nullptr || Question.Key.FormId == FormId) Found = &Question;
    if (Found->Key.FormId == FormId) break;
  }
  if (Found == nullptr) return std::nullopt;
  UINT64 Number = 0;
  const ByteSpan Value = Read(*Found);
  CopyMem(&Number, Value.data(), Value.size());
  return Found->Type == EFI_IFR_TYPE_BOOLEAN ? std::min<UINT64>(Number, 1) : Number;
}

ByteSpan FormSet::Read(const Subject& Question) {
  if (IsStored(Question)) return mStore.Read(Question.Offset, Question.Width);
  const Statement* Holder = mLayout.Find(Question.Key);
  return Holder != nullptr ? ByteSpan{Holder->Value} : ByteSpan{};
}

EFI_STATUS FormSet::Write(const Subject& Question, ByteSpan Value) {
  PoolBytes Fitted;
  if (IsStored(Question)) {
    RETURN_IF_ERROR(AssignValue(Fitted, Value, Question.Width));
    mStore.Write(Question.Offset, Fitted);
  } else if (Statement* Holder = mLayout.Find(Question.Key)) {
    RETURN_IF_ERROR(AssignValue(Fitted, Value, Holder->Width));
    Holder->Value = std::move(Fitted);
  }
  return EFI_SUCCESS;
}

bool FormSet::IsChanged(UINT8 Flags) const {
  return std::ranges::any_of(mLayout.Statements, [&](const Statement& Question) {
    return (Question.Flags & Flags) == Flags && IsStored(Question) &&
           mStore.IsChanged(Question.Offset, Question.Width);
  });
}

void FormSet::Discard(EFI_FORM_ID FormId) {
  for (const Statement& Question : mLayout.Statements) {
    if (Question.Key.FormId == FormId && IsStored(Question)) {
      mStore.Revert(Question.Offset, Question.Width);
    }
  }
}

EFI_STATUS FormSet::LoadDefaults(EFI_FORM_ID FormId) {
  for (const Statement& Question : mLayout.Statements) {
    const auto Default = Question.DefaultValue();
    if (Default && Question.Key.FormId == FormId &&
        !Holds(EFI_IFR_DISABLE_IF_OP, Question.Condition, FormId)) {
      RETURN_IF_ERROR(Write(Question, *Default));
    }
  }
  return EFI_SUCCESS;
}

// Even unchanged values are routed: a driver may store them only now. What it then reports can
// differ from what it was given, as when marks for deletion have been acted on.
EFI_STATUS FormSet::Submit() {
  RETURN_IF_ERROR(mStore.Route(Access()));
  Extract();
  return EFI_SUCCESS;
}

EFI_STATUS FormSet::Call(EFI_BROWSER_ACTION Action, const Subject& Question, PoolBytes& Value,
                         EFI_BROWSER_ACTION_REQUEST& Request) {
  const auto* Driver = Question.HasFlag(EFI_IFR_FLAG_CALLBACK) ? Access() : nullptr;
  if (Driver == nullptr) return EFI_UNSUPPORTED;
  if (Question.Type == EFI_IFR_TYPE_STRING) {
    return CallWithText(*Driver, Action, Question, Value, Request);
  }
  // An ordered list's elements take the place of the union, and may be longer.
  PoolBytes Argument;
  RETURN_IF_ERROR(AssignValue(Argument, Value, std::max(Value.size(), sizeof(EFI_IFR_TYPE_VALUE))));
  RETURN_IF_ERROR(Driver->Callback(Driver, Action, Question.Key.QuestionId, Question.Type,
                                   reinterpret_cast<EFI_IFR_TYPE_VALUE*>(Argument.data()),
                                   &Request));
  return AssignValue(Value, Argument, Question.Width);
}

EFI_STATUS FormSet::CallWithText(const EFI_HII_CONFIG_ACCESS_PROTOCOL& Driver,
                                 EFI_BROWSER_ACTION Action, const Subject& Question,
                                 PoolBytes& Value, EFI_BROWSER_ACTION_REQUEST& Request) {
  PoolBytes Text;
  RETURN_IF_ERROR(AssignValue(Text, Value, Value.size() + sizeof(CHAR16)));
  mTextId = HiiStoreString(mHandle, mTextId, reinterpret_cast<const CHAR16*>(Text.data()));
  if (mTextId == 0) return EFI_OUT_OF_RESOURCES;
  EFI_IFR_TYPE_VALUE Argument{};
  Argument.string = mTextId;
  const EFI_STATUS Status =
      Driver.Callback(&Driver, Action, Question.Key.QuestionId, Question.Type, &Argument, &Request);
  if (!EFI_ERROR(TakeText(mHandle, mTextId, Question.Width, Text)) && !EFI_ERROR(Status)) {
    Value = std::move(Text);
  }
  return Status;
}

EFI_STATUS FormSet::Announce(EFI_BROWSER_ACTION Action, EFI_FORM_ID FormId) {
  for (const Statement& Question : mLayout.Statements) {
    if (Question.Key.FormId != FormId || !Question.HasFlag(EFI_IFR_FLAG_CALLBACK) ||
        Holds(EFI_IFR_DISABLE_IF_OP, Question.Condition, FormId)) {
      continue;
    }
    PoolBytes Value;
    RETURN_IF_ERROR(Value.AppendAll(Read(Question)));
    EFI_BROWSER_ACTION_REQUEST Ignored = EFI_BROWSER_ACTION_REQUEST_NONE;
    if (!EFI_ERROR(Call(Action, Question, Value, Ignored)) &&
        Action == EFI_BROWSER_ACTION_RETRIEVE) {
      RETURN_IF_ERROR(Write(Question, Value));
    }
  }
  return Reload();
}
