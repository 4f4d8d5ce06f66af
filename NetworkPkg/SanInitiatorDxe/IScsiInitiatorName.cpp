// The initiator name protocol over the variable "I_NAME".
#include "IScsiInitiatorName.h"

#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

#include "IScsiAttempt.h"

namespace {

constexpr UINTN kIqnPrefixLength = 4;

bool IsNameCharacter(CHAR8 Char) {
  return (Char >= 'a' && Char <= 'z') || (Char >= '0' && Char <= '9') || Char == ':' ||
         Char == '-' || Char == '.';
}

}  // namespace

EFI_ISCSI_INITIATOR_NAME_PROTOCOL gIScsiInitiatorName = {IScsiGetInitiatorName,
                                                         IScsiSetInitiatorName};

EFI_STATUS IScsiCheckIqnName(CHAR8* Name, UINTN Length) {
  for (UINTN Index = 0; Index < Length; ++Index) {
    if (Name[Index] >= 'A' && Name[Index] <= 'Z') Name[Index] = CHAR8(Name[Index] - 'A' + 'a');
    if (!IsNameCharacter(Name[Index])) return EFI_PROTOCOL_ERROR;
  }
  if (Length < kIqnPrefixLength || CompareMem(Name, "iqn.", kIqnPrefixLength) != 0) {
    return EFI_PROTOCOL_ERROR;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiGetInitiatorName(EFI_ISCSI_INITIATOR_NAME_PROTOCOL*, UINTN* BufferSize,
                                        void* Buffer) {
  if (BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  return gRT->GetVariable(kIScsiInitiatorNameVariable, &kIScsiAttemptVendor, nullptr, BufferSize,
                          Buffer);
}

EFI_STATUS EFIAPI IScsiSetInitiatorName(EFI_ISCSI_INITIATOR_NAME_PROTOCOL*, UINTN* BufferSize,
                                        void* Buffer) {
  if (BufferSize == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (*BufferSize > kIScsiNameSize) {
    *BufferSize = kIScsiNameSize;
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Size = *BufferSize;
  // The stored name must end with its NUL: readers take it as a string.
  if (Size == 0 || static_cast<const CHAR8*>(Buffer)[Size - 1] != '\0') {
    return EFI_INVALID_PARAMETER;
  }
  CHAR8 Name[kIScsiNameSize];
  CopyMem(Name, Buffer, Size);
  RETURN_IF_ERROR(IScsiCheckIqnName(Name, Size - 1));
  return gRT->SetVariable(kIScsiInitiatorNameVariable, &kIScsiAttemptVendor, kVariableNvBs, Size,
                          Name);
}
