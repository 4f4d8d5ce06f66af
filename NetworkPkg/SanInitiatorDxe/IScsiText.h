// Login text: key=value pairs, each ended by a NUL, and the numbers and sequence numbers of the
// iSCSI protocol (RFC 3720).
#pragma once

#include <Base/Status.h>
#include <Library/ListLib.h>
#include <Library/NetBufferLib.h>

struct ISCSI_SESSION_RECORD;

struct ISCSI_KEY_VALUE_PAIR {
  LIST_NODE Link;
  CHAR8* Key;
  CHAR8* Value;
};

// Splits Data in place at each '=' and NUL into a list of pairs in order. nullptr when a pair has
// no '=', does not end with a NUL inside Data, or memory runs out. Empty data is an empty list.
// The pairs point into Data, which must outlive the list.
LIST_NODE* IScsiParseTextKeys(CHAR8* Data, UINT32 Length);

// The value of the first pair whose key is exactly Key, which is removed from the list; nullptr
// when there is none.
CHAR8* IScsiTakeTextKey(LIST_NODE* List, const CHAR8* Key);

void IScsiFreeTextKeys(LIST_NODE* List);

// Appends "Key=Value\0" to the data segment of a PDU whose first 48 bytes are its header, and adds
// the pair to the header's data segment length. A pair that does not fit is left out.
void IScsiAppendTextKey(NET_BUF* Pdu, const CHAR8* Key, const CHAR8* Value);

inline constexpr UINT64 kIScsiNotANumber = ~UINT64{0};

// "0x" or "0X" and hexadecimal digits, or decimal, up to the first other character. A number too
// large for 64 bits is kIScsiNotANumber, which every range refuses.
UINT64 IScsiParseNumber(const CHAR8* Text);

// Serial-number order of 32-bit values (RFC 1982).
bool IScsiSequenceBefore(UINT32 First, UINT32 Second);

// Received equal to *Expected: *Expected advances and EFI_SUCCESS. A number before it:
// EFI_NOT_READY (a duplicate). Anything else: EFI_PROTOCOL_ERROR.
EFI_STATUS IScsiCheckSequence(UINT32* Expected, UINT32 Received);

// Moves the session's command window forward, never back; a MaxCmdSN before ExpCmdSN - 1 is
// ignored.
void IScsiAdvanceCmdWindow(ISCSI_SESSION_RECORD& Session, UINT32 MaxCmdSN, UINT32 ExpCmdSN);
