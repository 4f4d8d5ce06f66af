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

namespace {

// A number of an expression; a question that does not exist makes it undefined.
using Operand = std::optional<UINT64>;

class OperandStack {
 public:
  bool Push(Operand Value) {
    if (mTop == kDepth) return false;
    mStack[mTop++] = Value;
    return true;
  }
  // Empty when nothing is left to take.
  std::optional<Operand> Pop() {
    if (mTop == 0) return std::nullopt;
    return mStack[--mTop];
  }
  // A condition holds when its expression leaves a single number that is defined and not 0.
  bool Holds() const { return mTop == 1 && mStack[0].value_or(0) != 0; }

 private:
  static constexpr UINTN kDepth = 32;
  std::array<Operand, kDepth> mStack{};
  UINTN mTop = 0;  // Entries in use.
};

Operand Truth(bool Value) { return Operand{Value ? 1 : 0}; }

// What each opcode of an expression does; any other ends it.
enum class OpKind { kConstant, kQuestion, kOperator, kOther };

OpKind KindOf(UINT8 Code) {
  switch (Code) {
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_ONE_OP:
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_ZERO_OP:
    case EFI_IFR_ONES_OP:
    case EFI_IFR_UINT8_OP:
    case EFI_IFR_UINT16_OP:
    case EFI_IFR_UINT32_OP:
    case EFI_IFR_UINT64_OP:
      return OpKind::kConstant;
    case EFI_IFR_QUESTION_REF1_OP:
    case EFI_IFR_EQ_ID_VAL_OP:
    case EFI_IFR_EQ_ID_ID_OP:
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      return OpKind::kQuestion;
    case EFI_IFR_NOT_OP:
      return OpKind::kOperator;
    case EFI_IFR_AND_OP:
    case EFI_IFR_OR_OP:
    case EFI_IFR_EQUAL_OP:
      return OpKind::kOperator;
    default:
      return OpKind::kOther;
  }
}

// The number an opcode of the constant kind stands for; one cut short is undefined.
Operand ConstantOf(const EFI_IFR_OP_HEADER& OpCode) {
  switch (OpCode.OpCode) {
    case EFI_IFR_TRUE_OP:
    case EFI_IFR_ONE_OP:
      return 1;
    case EFI_IFR_FALSE_OP:
    case EFI_IFR_ZERO_OP:
      return 0;
    case EFI_IFR_ONES_OP:
      return UINT64_MAX;
    default:
      break;
  }
  const UINTN Width = UINTN{1} << (OpCode.OpCode - EFI_IFR_UINT8_OP);
  if (OpCode.Length() < sizeof(OpCode) + Width) return std::nullopt;
  UINT64 Value = 0;
  CopyMem(&Value, &OpCode + 1, Width);
  return Value;
}

// Whether Number is one of the values the test lists; a list longer than the opcode is undefined.
Operand IsListed(const EFI_IFR_EQ_ID_VAL_LIST& Test, UINTN Length, Operand Number) {
  const UINTN Listed = (Length - sizeof(Test)) / sizeof(UINT16);
  if (Test.ListLength > Listed) return std::nullopt;
  bool Found = false;
  for (UINTN Index = 0; Index < Test.ListLength; ++Index) {
    UINT16 Value = 0;
    CopyMem(&Value, reinterpret_cast<const UINT8*>(&Test + 1) + Index * sizeof(Value),
            sizeof(Value));
    Found = Found || Number == UINT64{Value};
  }
  return Truth(Found);
}

// NOT, AND, OR and EQUAL over the numbers on the stack; false when too few are there. An
// undefined operand makes the result undefined.
bool Apply(UINT8 Code, OperandStack& Stack, Operand& Result) {
  if (Code == EFI_IFR_NOT_OP) {
    const auto Value = Stack.Pop();
    if (!Value) return false;
    if (*Value) Result = Truth(**Value == 0);
    return true;
  }
  const auto Right = Stack.Pop();
  const auto Left = Stack.Pop();
  if (!Right || !Left) return false;
  if (!*Left || !*Right) return true;
  const UINT64 First = **Left;
  const UINT64 Second = **Right;
  if (Code == EFI_IFR_AND_OP) Result = Truth(First != 0 && Second != 0);
  if (Code == EFI_IFR_OR_OP) Result = Truth(First != 0 || Second != 0);
  if (Code == EFI_IFR_EQUAL_OP) Result = Truth(First == Second);
  return true;
}

}  // namespace

// A question's number, or a test of it; undefined for a question that does not exist, or an
// opcode cut short.
std::optional<UINT64> FormSet::Compare(const EFI_IFR_OP_HEADER& OpCode, EFI_FORM_ID FormId) {
  switch (OpCode.OpCode) {
    case EFI_IFR_QUESTION_REF1_OP:
      if (const auto* Ref = IfrCast<EFI_IFR_QUESTION_REF1>(OpCode)) {
        return NumberOf(Ref->QuestionId, FormId);
      }
      break;
    case EFI_IFR_EQ_ID_VAL_OP:
      if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_VAL>(OpCode)) {
        return Truth(NumberOf(Test->QuestionId, FormId) == UINT64{Test->Value});
      }
      break;
    case EFI_IFR_EQ_ID_ID_OP:
      if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_ID>(OpCode)) {
        const Operand First = NumberOf(Test->QuestionId1, FormId);
        const Operand Second = NumberOf(Test->QuestionId2, FormId);
        if (First && Second) return Truth(*First == *Second);
      }
      break;
    case EFI_IFR_EQ_ID_VAL_LIST_OP:
      if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_VAL_LIST>(OpCode)) {
        return IsListed(*Test, OpCode.Length(), NumberOf(Test->QuestionId, FormId));
      }
      break;
    default:
      break;
  }
  return std::nullopt;
}

// A postfix expression over a stack of numbers, in which a question that does not exist is
// undefined; a condition that is undefined does not hold. The expression ends at the first opcode
// that is none of its own (the statements that the condition encloses).
bool FormSet::Evaluate(ByteSpan Expression, EFI_FORM_ID FormId) {
  OperandStack Stack;
  for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{Expression}) {
    Operand Result;
    switch (KindOf(OpCode.OpCode)) {
      case OpKind::kConstant:
        Result = ConstantOf(OpCode);
        break;
      case OpKind::kQuestion:
        Result = Compare(OpCode, FormId);
        break;
      case OpKind::kOperator:
        if (!Apply(OpCode.OpCode, Stack, Result)) return false;
        break;
      case OpKind::kOther:
        return Stack.Holds();
    }
    if (!Stack.Push(Result)) return false;
  }
  return Stack.Holds();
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
