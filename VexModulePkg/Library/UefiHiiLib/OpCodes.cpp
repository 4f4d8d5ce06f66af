// The opcode handle and its appenders.
#include <Library/DebugLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/MemoryLib.h>

namespace {

// A handle's first size, and what it has to spare after growing.
constexpr UINTN kSpareBytes = 512;

// A numeric or a one-of, up to the end of its limits.
UINT8* AppendRanged(OPCODE_HANDLE& Handle, UINT8 OpCode, const Ifr::Question& Question, UINT8 Flags,
                    const Ifr::Range<UINT64>& Limits, bool Scope) {
  EFI_IFR_NUMERIC Fields{.Question = Question.Header(), .Flags = Flags};
  const UINT64 Numbers[] = {Limits.Minimum, Limits.Maximum, Limits.Step};
  UINT8* const Start = HiiAppendOpCodeExtended(Handle, &Fields, OpCode, sizeof Fields,
                                               std::size(Numbers) * Fields.Width(), Scope);
  UINT8* Next = Start + sizeof Fields;
  for (const UINT64 Number : Numbers) {
    CopyMem(Next, &Number, Fields.Width());
    Next += Fields.Width();
  }
  return Start;
}

}  // namespace

PoolPtr<OPCODE_HANDLE> HiiNewOpCodeHandle() {
  auto Buffer = PoolPtr<UINT8>::Zeroed(kSpareBytes);
  if (!Buffer) return nullptr;
  return MakePool<OPCODE_HANDLE>(std::move(Buffer), kSpareBytes, UINTN{0});
}

void HiiDeleteOpCodeHandle(PoolPtr<OPCODE_HANDLE>& Handle) {
  ASSERT_NOT_NULL(Handle);
  Handle.Reset();
}

UINT8* HiiGrowOpCodeBuffer(OPCODE_HANDLE& Handle, UINTN Size) {
  if (Size > Handle.BufferSize - Handle.Position) {
    const UINTN NewSize = Handle.BufferSize + Size + kSpareBytes;
    auto Buffer = PoolPtr<UINT8>::Zeroed(NewSize);
    ASSERT_NOT_NULL(Buffer);
    CopyMem(Buffer.Get(), Handle.Buffer.Get(), Handle.Position);
    Handle.Buffer = std::move(Buffer);
    Handle.BufferSize = NewSize;
  }
  return Handle.Buffer.Get() + std::exchange(Handle.Position, Handle.Position + Size);
}

UINT8* HiiAppendOpCodeExtended(OPCODE_HANDLE& Handle, void* Template, UINT8 OpCode,
                               UINTN OpCodeSize, UINTN ExtensionSize, bool Scope) {
  const UINTN Length = OpCodeSize + ExtensionSize;
  ASSERT(Length <= EFI_IFR_OP_HEADER::kMaxLength);
  WriteUnaligned(Template, EFI_IFR_OP_HEADER::Make(OpCode, Length, Scope));
  return static_cast<UINT8*>(CopyMem(HiiGrowOpCodeBuffer(Handle, Length), Template, OpCodeSize));
}

UINT8* HiiAppendOpCode(OPCODE_HANDLE& Handle, void* Template, UINT8 OpCode, UINTN OpCodeSize) {
  return HiiAppendOpCodeExtended(Handle, Template, OpCode, OpCodeSize, 0, /*Scope=*/false);
}

UINT8* HiiAppend(OPCODE_HANDLE& Handle, std::span<const UINT8> OpCodes) {
  UINT8* const Place = HiiGrowOpCodeBuffer(Handle, OpCodes.size());
  return static_cast<UINT8*>(CopyMem(Place, OpCodes.data(), OpCodes.size()));
}

UINT8* HiiAppendRawOpCodes(OPCODE_HANDLE& Handle, const OPCODE_HANDLE& RawHandle) {
  return HiiAppend(Handle, RawHandle.Bytes());
}

UINT8* HiiAppendEndOpCode(OPCODE_HANDLE& Handle) {
  return HiiAppend(Handle, Ifr::OpCode(EFI_IFR_END_OP));
}

UINT8* HiiAppendLabelOpCode(OPCODE_HANDLE& Handle, UINT16 Number) {
  return HiiAppend(Handle, Ifr::Label(Number));
}

UINT8* HiiAppendSubtitleOpCode(OPCODE_HANDLE& Handle, EFI_STRING_ID Prompt, UINT8 Flags,
                               bool Scope) {
  EFI_IFR_SUBTITLE Fields{.Statement = {Prompt, 0}, .Flags = Flags};
  return HiiAppendOpCodeExtended(Handle, &Fields, EFI_IFR_SUBTITLE_OP, sizeof Fields, 0, Scope);
}

UINT8* HiiAppendActionOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question,
                             EFI_STRING_ID QuestionConfig) {
  EFI_IFR_ACTION Fields{.Question = Question.Header(), .QuestionConfig = QuestionConfig};
  return HiiAppendOpCode(Handle, &Fields, EFI_IFR_ACTION_OP, sizeof Fields);
}

UINT8* HiiAppendGotoOpCode(OPCODE_HANDLE& Handle, EFI_FORM_ID FormId,
                           const Ifr::Question& Question) {
  return HiiAppend(Handle, Ifr::Goto(FormId, Question));
}

UINT8* HiiAppendGotoFormSetOpCode(OPCODE_HANDLE& Handle, const EFI_HII_REF& Target,
                                  const Ifr::Question& Question) {
  EFI_IFR_REF4 Fields{.Question = Question.Header(),
                      .FormId = Target.FormId,
                      .QuestionId = Target.QuestionId,
                      .FormSetId = Target.FormSetGuid,
                      .DevicePath = Target.DevicePath};
  return HiiAppendOpCode(Handle, &Fields, EFI_IFR_REF_OP,
                         Target.DevicePath != 0 ? sizeof(EFI_IFR_REF4) : sizeof(EFI_IFR_REF3));
}

UINT8* HiiAppendCheckBoxOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question,
                               UINT8 CheckBoxFlags) {
  return HiiAppend(Handle, Ifr::CheckBox(Question, CheckBoxFlags));
}

UINT8* HiiAppendNumericOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question,
                              UINT8 NumericFlags, const Ifr::Range<UINT64>& Limits) {
  return AppendRanged(Handle, EFI_IFR_NUMERIC_OP, Question, NumericFlags, Limits, /*Scope=*/false);
}

UINT8* HiiAppendStringOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question, UINT8 MinSize,
                             UINT8 MaxSize, UINT8 StringFlags) {
  EFI_IFR_STRING Fields{{}, Question.Header(), MinSize, MaxSize, StringFlags};
  return HiiAppendOpCode(Handle, &Fields, EFI_IFR_STRING_OP, sizeof Fields);
}

UINT8* HiiAppendOneOfOptionOpCode(OPCODE_HANDLE& Handle, EFI_STRING_ID StringId, UINT8 Flags,
                                  UINT8 Type, UINT64 Value) {
  EFI_IFR_ONE_OF_OPTION Fields{{}, StringId, Flags, Type, {.u64 = Value}};
  return HiiAppendOpCode(Handle, &Fields, EFI_IFR_ONE_OF_OPTION_OP,
                         offsetof(EFI_IFR_ONE_OF_OPTION, Value) + IfrValueWidth(Type));
}

UINT8* HiiAppendOneOfOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question, UINT8 OneOfFlags,
                            const OPCODE_HANDLE& Options, const OPCODE_HANDLE* Defaults) {
  // The buffer may move while the options are appended, so only the offset is kept.
  const UINTN Start = Handle.Position;
  AppendRanged(Handle, EFI_IFR_ONE_OF_OP, Question, OneOfFlags, {}, /*Scope=*/true);
  HiiAppendRawOpCodes(Handle, Options);
  if (Defaults != nullptr) HiiAppendRawOpCodes(Handle, *Defaults);
  HiiAppendEndOpCode(Handle);
  return Handle.Buffer.Get() + Start;
}

HiiFormUpdate::HiiFormUpdate(UINT16 StartLabel, UINT16 EndLabel)
    : mStart(HiiNewOpCodeHandle()), mEnd(HiiNewOpCodeHandle()) {
  if (!*this) return;
  HiiAppendLabelOpCode(*mStart, StartLabel);
  HiiAppendLabelOpCode(*mEnd, EndLabel);
}
