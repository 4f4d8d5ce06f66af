// The values of a form set's questions, its conditions, and the calls to its driver.
#include "FormSet.h"

#include <algorithm>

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

bool FormSet::Evaluate(ByteSpan Expression, EFI_FORM_ID FormId) {
  UINT64 Stack = 0;  // A bit for each operand, the top in bit 0.
  for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{Expression}) {
    if (OpCode.OpCode == EFI_IFR_TRUE_OP) {
      Stack = Stack << 1 | 1;
    } else if (const auto* Test = IfrCast<EFI_IFR_EQ_ID_VAL>(OpCode, EFI_IFR_EQ_ID_VAL_OP)) {
      Stack = Stack << 1 | (NumberOf(Test->QuestionId, FormId) == UINT64{Test->Value} ? 1 : 0);
    } else if (OpCode.OpCode == EFI_IFR_NOT_OP) {
      Stack ^= 1;
    } else if (OpCode.OpCode == EFI_IFR_OR_OP) {
      Stack = Stack >> 1 | (Stack & 1);
    } else {
      break;
    }
  }
  return (Stack & 1) != 0;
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
