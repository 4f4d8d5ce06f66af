// CHAP (RFC 1994) with MD5 as iSCSI uses it (RFC 3720) in the security negotiation stage: the
// initiator answers the target's challenge and, for mutual CHAP, challenges the target in turn.
#pragma once

#include <Base/Status.h>
#include <Library/NetBufferLib.h>

struct ISCSI_CONNECTION_RECORD;

inline constexpr UINTN kIScsiChapHexSize = 35;  // "0x", 32 digits and the NUL.
inline constexpr CHAR8 kIScsiChapAlgorithmMd5[] = "5";

// MD5 over the identifier's low byte, the secret and the challenge.
// EFI_OUT_OF_RESOURCES   EFI_PROTOCOL_ERROR  A hash step failed.
EFI_STATUS IScsiChapMd5Response(UINT32 Identifier, const CHAR8* Secret, UINTN SecretLength,
                                const UINT8* Challenge, UINTN ChallengeLength, UINT8 Response[16]);

// "0x" and 32 upper-case digits. *TextSize becomes 35; a smaller buffer is left alone and
// EFI_BUFFER_TOO_SMALL returned.
EFI_STATUS IScsiBytesToHex(const UINT8 Bytes[16], CHAR8* Text, UINTN* TextSize);

// Hexadecimal digits after an optional "0x" or "0X", up to the first other character, into
// *Length bytes (an odd last digit is a byte of its own).
// EFI_PROTOCOL_ERROR  More than Capacity bytes.
EFI_STATUS IScsiHexToBytes(const CHAR8* Text, UINT8* Bytes, UINTN Capacity, UINT32* Length);

// Bytes from the processor's timer-noise entropy source.
// EFI_DEVICE_ERROR  The source failed.
EFI_STATUS IScsiRandomBytes(UINT8* Buffer, UINTN Count);

// The keys of a security-stage request at the connection's AuthStep. *Transit: whether the
// request asks to move on to the operational stage.
// EFI_PROTOCOL_ERROR  No request belongs to this step.
EFI_STATUS IScsiChapRequestStep(ISCSI_CONNECTION_RECORD& Conn, NET_BUF* Pdu, bool& Transit);

// Checks the collected text of a complete security-stage response. Transit is the response's
// transit bit.
// EFI_PROTOCOL_ERROR      Missing, malformed or unexpected keys.
// EFI_SECURITY_VIOLATION  The target's mutual CHAP name or answer is wrong.
// EFI_OUT_OF_RESOURCES
EFI_STATUS IScsiChapResponseStep(ISCSI_CONNECTION_RECORD& Conn, bool Transit);
