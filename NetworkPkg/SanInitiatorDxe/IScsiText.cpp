// Login text and sequence numbers.
#include "IScsiText.h"

#include <Library/AllocationLib.h>
#include <Library/ConvertLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>

#include "IScsiDriver.h"

namespace {

inline constexpr UINT32 kSerialHalf = 0x80000000u;
inline constexpr UINT32 kHeaderSize = 48;

ISCSI_KEY_VALUE_PAIR& PairOf(LIST_NODE* Node) {
  return *reinterpret_cast<ISCSI_KEY_VALUE_PAIR*>(Node);
}

}  // namespace

LIST_NODE* IScsiParseTextKeys(CHAR8* Data, UINT32 Length) {
  auto* const List = static_cast<LIST_NODE*>(AllocZeroPool(sizeof(LIST_NODE)));
  if (List == nullptr) return nullptr;
  InitListHead(List);
  UINT32 Position = 0;
  while (Position < Length) {
    CHAR8* const Key = Data + Position;
    while (Position < Length && Data[Position] != '=' && Data[Position] != '\0') ++Position;
    if (Position == Length || Data[Position] != '=') {
      IScsiFreeTextKeys(List);
      return nullptr;
    }
    Data[Position++] = '\0';
    CHAR8* const Value = Data + Position;
    while (Position < Length && Data[Position] != '\0') ++Position;
    auto* const Pair =
        static_cast<ISCSI_KEY_VALUE_PAIR*>(AllocZeroPool(sizeof(ISCSI_KEY_VALUE_PAIR)));
    if (Position == Length || Pair == nullptr) {
      if (Pair != nullptr) ReleasePool(Pair);
      IScsiFreeTextKeys(List);
      return nullptr;
    }
    ++Position;
    Pair->Key = Key;
    Pair->Value = Value;
    InsertNodeAtTail(List, &Pair->Link);
  }
  return List;
}

CHAR8* IScsiTakeTextKey(LIST_NODE* List, const CHAR8* Key) {
  for (LIST_NODE* Node = GetFirstNode(List); !IsNodeListHead(List, Node);
       Node = GetNodeAfter(List, Node)) {
    ISCSI_KEY_VALUE_PAIR& Pair = PairOf(Node);
    if (AsciiStrCompare(Pair.Key, Key) != 0) continue;
    CHAR8* const Value = Pair.Value;
    UnlinkNode(Node);
    ReleasePool(&Pair);
    return Value;
  }
  return nullptr;
}

void IScsiFreeTextKeys(LIST_NODE* List) {
  while (!IsListEmpty(List)) {
    LIST_NODE* const Node = GetFirstNode(List);
    UnlinkNode(Node);
    ReleasePool(&PairOf(Node));
  }
  ReleasePool(List);
}

void IScsiAppendTextKey(NET_BUF* Pdu, const CHAR8* Key, const CHAR8* Value) {
  const UINTN KeyLength = AsciiStrLen(Key);
  const UINTN ValueLength = AsciiStrLen(Value);
  const UINTN PairLength = KeyLength + 1 + ValueLength + 1;
  UINT8* const Data = NetBufGrow(Pdu, static_cast<UINT32>(PairLength), false);
  if (Data == nullptr) return;
  CopyMem(Data, Key, KeyLength);
  Data[KeyLength] = '=';
  CopyMem(Data + KeyLength + 1, Value, ValueLength);
  Data[PairLength - 1] = '\0';
  // Bytes 5-7: the data segment length, big-endian.
  UINT8* const Header = NetBufByteAt(Pdu, 0, nullptr);
  const UINT32 Old = (UINT32{Header[5]} << 16) | (UINT32{Header[6]} << 8) | Header[7];
  const UINT32 New = Old + static_cast<UINT32>(PairLength);
  Header[5] = static_cast<UINT8>(New >> 16);
  Header[6] = static_cast<UINT8>(New >> 8);
  Header[7] = static_cast<UINT8>(New);
  static_assert(kHeaderSize == 48);
}

UINT64 IScsiParseNumber(const CHAR8* Text) {
  if (Text[0] == '0' && (Text[1] == 'x' || Text[1] == 'X')) {
    UINT64 Value = 0;
    return EFI_ERROR(AsciiStrHexToUint64S(Text, nullptr, &Value)) ? kIScsiNotANumber : Value;
  }
  UINTN Value = 0;
  return EFI_ERROR(AsciiStrDecimalToUintnS(Text, nullptr, &Value)) ? kIScsiNotANumber : Value;
}

bool IScsiSequenceBefore(UINT32 First, UINT32 Second) {
  return (First < Second && Second - First < kSerialHalf) ||
         (First > Second && First - Second > kSerialHalf);
}

EFI_STATUS IScsiCheckSequence(UINT32* Expected, UINT32 Received) {
  if (Received == *Expected) {
    ++*Expected;
    return EFI_SUCCESS;
  }
  return IScsiSequenceBefore(Received, *Expected) ? EFI_NOT_READY : EFI_PROTOCOL_ERROR;
}

void IScsiAdvanceCmdWindow(ISCSI_SESSION_RECORD& Session, UINT32 MaxCmdSN, UINT32 ExpCmdSN) {
  if (IScsiSequenceBefore(MaxCmdSN, ExpCmdSN - 1)) return;
  if (IScsiSequenceBefore(Session.MaxCmdSN, MaxCmdSN)) Session.MaxCmdSN = MaxCmdSN;
  if (IScsiSequenceBefore(Session.ExpCmdSN, ExpCmdSN)) Session.ExpCmdSN = ExpCmdSN;
}
