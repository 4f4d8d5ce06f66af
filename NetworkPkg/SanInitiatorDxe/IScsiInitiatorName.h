// The initiator's iSCSI name, kept in the variable "I_NAME".
#pragma once

#include <Protocol/IScsiInitiatorName.h>

inline constexpr CHAR16 kIScsiInitiatorNameVariable[] = u"I_NAME";

// Folds upper case to lower case in Name's first Length characters, then checks them: only a-z,
// 0-9, ':', '-' and '.', at least 4 characters and beginning "iqn.".
// EFI_PROTOCOL_ERROR  Not such a name.
EFI_STATUS IScsiCheckIqnName(CHAR8* Name, UINTN Length);

EFI_STATUS EFIAPI IScsiGetInitiatorName(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize,
                                        void* Buffer);

// Stores a checked, lower-case copy of the name. A size of 0, above 224 (which sets *BufferSize to
// 224), or without a NUL as its last byte is EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI IScsiSetInitiatorName(EFI_ISCSI_INITIATOR_NAME_PROTOCOL* This, UINTN* BufferSize,
                                        void* Buffer);

extern EFI_ISCSI_INITIATOR_NAME_PROTOCOL gIScsiInitiatorName;
