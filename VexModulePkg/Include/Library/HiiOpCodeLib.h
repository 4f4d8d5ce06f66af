// Forms that change at run time: opcodes are gathered in an opcode handle and spliced into a
// published form, after one of its labels.
//
//   HiiFormUpdate Update{kListLabel};
//   if (!Update) return EFI_OUT_OF_RESOURCES;
//   HiiAppendActionOpCode(*Update, {Id, Prompt, Str::Help, Ifr::kCallback});
//   HiiAppend(*Update, Ifr::Text(Str::Blank, Str::Blank));
//   return Update.Apply(HiiHandle, kFormSetGuid, kMainForm);
#pragma once

#include <Library/HiiFormBuilder.h>
#include <Library/HiiLib.h>

struct OPCODE_HANDLE {
  std::span<const UINT8> Bytes() const { return {Buffer.Get(), Position}; }

  PoolPtr<UINT8> Buffer;
  UINTN BufferSize;
  UINTN Position;  // The bytes in use.
};

// Null when the pool is exhausted.
PoolPtr<OPCODE_HANDLE> HiiNewOpCodeHandle();

// Frees a handle before its owner would. An empty owner is an assertion.
void HiiDeleteOpCodeHandle(PoolPtr<OPCODE_HANDLE>& Handle);

// Each function that appends returns the address of what it appended, which holds only until the
// handle next grows. Running out of pool is an assertion.

// Reserves Size bytes for the caller to fill.
UINT8* HiiGrowOpCodeBuffer(OPCODE_HANDLE& Handle, UINTN Size);

// Fills in the header of Template, appends its OpCodeSize bytes and reserves ExtensionSize more
// for the caller. More than 127 in all is an assertion.
UINT8* HiiAppendOpCodeExtended(OPCODE_HANDLE& Handle, void* Template, UINT8 OpCode,
                               UINTN OpCodeSize, UINTN ExtensionSize, bool Scope);
UINT8* HiiAppendOpCode(OPCODE_HANDLE& Handle, void* Template, UINT8 OpCode, UINTN OpCodeSize);

// Whole opcodes, such as the functions of <Library/HiiFormBuilder.h> return.
UINT8* HiiAppend(OPCODE_HANDLE& Handle, std::span<const UINT8> OpCodes);
UINT8* HiiAppendRawOpCodes(OPCODE_HANDLE& Handle, const OPCODE_HANDLE& RawHandle);

UINT8* HiiAppendEndOpCode(OPCODE_HANDLE& Handle);
UINT8* HiiAppendLabelOpCode(OPCODE_HANDLE& Handle, UINT16 Number);
UINT8* HiiAppendSubtitleOpCode(OPCODE_HANDLE& Handle, EFI_STRING_ID Prompt, UINT8 Flags = 0,
                               bool Scope = false);
UINT8* HiiAppendActionOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question,
                             EFI_STRING_ID QuestionConfig = 0);
UINT8* HiiAppendGotoOpCode(OPCODE_HANDLE& Handle, EFI_FORM_ID FormId,
                           const Ifr::Question& Question);

// Target.DevicePath may be 0.
UINT8* HiiAppendGotoFormSetOpCode(OPCODE_HANDLE& Handle, const EFI_HII_REF& Target,
                                  const Ifr::Question& Question);

UINT8* HiiAppendCheckBoxOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question,
                               UINT8 CheckBoxFlags = 0);
UINT8* HiiAppendNumericOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question,
                              UINT8 NumericFlags, const Ifr::Range<UINT64>& Limits);
UINT8* HiiAppendStringOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question, UINT8 MinSize,
                             UINT8 MaxSize, UINT8 StringFlags = 0);

// As many low bytes of Value are kept as Type is wide.
UINT8* HiiAppendOneOfOptionOpCode(OPCODE_HANDLE& Handle, EFI_STRING_ID StringId, UINT8 Flags,
                                  UINT8 Type, UINT64 Value);

// The question, its Options, its Defaults if there are any, and the END.
UINT8* HiiAppendOneOfOpCode(OPCODE_HANDLE& Handle, const Ifr::Question& Question, UINT8 OneOfFlags,
                            const OPCODE_HANDLE& Options, const OPCODE_HANDLE* Defaults = nullptr);

// The first FORM_SET opcode of each forms package, one after the other; walk them as IfrOpCodes.
// EFI_NOT_FOUND         The list has no form set.
// EFI_OUT_OF_RESOURCES  OpCodes holds those found so far.
EFI_STATUS HiiGetFormSetOpCodes(EFI_HII_HANDLE HiiHandle, PoolBytes& OpCodes);

// Puts the opcodes that follow the label at the head of StartHandle after the equal label of a
// form. With an EndHandle they replace everything up to the label at its head; without one they are
// inserted.
// EFI_NOT_FOUND  The form does not exist or lacks either label; nothing has changed.
// EFI_OUT_OF_RESOURCES, and the failures of the database
EFI_STATUS HiiUpdateFormOpCodes(EFI_HII_HANDLE HiiHandle, const EFI_GUID& FormSetGuid,
                                EFI_FORM_ID FormId, const OPCODE_HANDLE& StartHandle,
                                const OPCODE_HANDLE* EndHandle);

// The two handles of one replacement, with their labels in place.
class HiiFormUpdate {
 public:
  explicit HiiFormUpdate(UINT16 StartLabel, UINT16 EndLabel = kIfrEndLabel);

  // False when the pool was exhausted.
  explicit operator bool() const { return mStart && mEnd; }

  // The handle to append to.
  OPCODE_HANDLE& operator*() const { return *mStart; }

  EFI_STATUS Apply(EFI_HII_HANDLE HiiHandle, const EFI_GUID& FormSetGuid,
                   EFI_FORM_ID FormId) const {
    return HiiUpdateFormOpCodes(HiiHandle, FormSetGuid, FormId, *mStart, mEnd.Get());
  }

 private:
  PoolPtr<OPCODE_HANDLE> mStart;
  PoolPtr<OPCODE_HANDLE> mEnd;
};
