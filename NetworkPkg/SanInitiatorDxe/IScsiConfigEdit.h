// Steps shared by the page's callback and the keywords: narrowing the varstore's texts and checking
// addresses as the form does.
#pragma once

#include "IScsiConfig.h"

// Copies at most TargetSize - 1 characters of Source, which ends at a NUL or after SourceLength;
// characters outside ASCII become '?'.
void IScsiNarrow(const CHAR16* Source, UINTN SourceLength, CHAR8* Target, UINTN TargetSize);
void IScsiWiden(const CHAR8* Source, UINTN SourceSize, CHAR16* Target, UINTN TargetLength);

enum class IScsiAddressKind { Local, Mask, Gateway };
// Parses an IPv4 text of the page and checks it against the attempt's stored mask; a refusal
// shows the page's message.
EFI_STATUS IScsiCheckAddress(IScsiAddressKind Kind, const CHAR16* Text,
                             const ISCSI_ATTEMPT_RECORD& Attempt, EFI_IPv4_ADDRESS& Address);
void IScsiStoreAddress(IScsiAddressKind Kind, const EFI_IPv4_ADDRESS& Address,
                       ISCSI_ATTEMPT_RECORD& Attempt);
// The target address text, at most Length characters: an address usable in the mode, or a host
// name.
void IScsiStoreTarget(const CHAR16* Text, UINTN Length, UINT8 IpMode,
                      ISCSI_ATTEMPT_RECORD& Attempt);
// Whether the text is what a stored secret reads as.
bool IScsiIsHiddenSecret(const CHAR16* Text);
// The help text of an attempt on its interface; 0 when the string could not be stored.
EFI_STRING_ID IScsiStoreAttemptHelp(ISCSI_ATTEMPT_RECORD& Attempt, const ISCSI_NIC_RECORD& Nic,
                                    UINT8 Enabled, bool Long, EFI_STRING_ID Id);
