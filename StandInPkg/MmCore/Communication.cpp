#include "Communication.h"

#include <Base/Address.h>
#include <Library/SmmMemLib.h>
#include <Protocol/MmCommunication.h>
#include <Support/CommBuffer.h>

#include "MmiHandlers.h"
#include "SmramMemory.h"

namespace MmCore {
namespace {

constexpr UINT64 kHeaderSize = sizeof(EFI_MM_COMMUNICATE_HEADER);

EFI_STATUS Serve(UINT64 Buffer, UINT64 Size, UINT64& AnswerSize) {
  if (Size < kHeaderSize || !FitsWithin(Buffer, Size, UINT64_MAX)) return EFI_INVALID_PARAMETER;
  // After ready-to-lock the check also keeps MM out of memory that is no longer the firmware's,
  // where a read would fault. It reports what it refuses; the core's own ranges stay the last word
  // on SMRAM.
  if (!SmmIsBufferOutsideSmmValid(Buffer, Size) || OverlapsSmram(Buffer, Size)) {
    return EFI_ACCESS_DENIED;
  }

  const CommBuffer Message{ToPointer(Buffer), Size};
  EFI_MM_COMMUNICATE_HEADER Header = *Message.Read<EFI_MM_COMMUNICATE_HEADER>();
  const CommBuffer Body = Message.Behind(kHeaderSize);
  if (!Body.Span(0, Header.MessageLength)) return EFI_INVALID_PARAMETER;

  UINTN Length = Header.MessageLength;
  const EFI_STATUS Status = MmiManage(&Header.HeaderGuid, nullptr, Body.Data(), &Length);
  // A handler may only shorten the message; the buffer ends where the caller said.
  if (Length > Header.MessageLength) Length = Header.MessageLength;
  Header.MessageLength = Length;
  Message.Write(Header.MessageLength, offsetof(EFI_MM_COMMUNICATE_HEADER, MessageLength));
  AnswerSize = kHeaderSize + Length;
  return Status == EFI_SUCCESS ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace

void ServeMailbox(MM_CORE_MAILBOX& Mailbox) {
  const UINT64 Buffer = Mailbox.CommBuffer;
  const UINT64 Size = Mailbox.CommSize;
  if (Buffer == 0) return;
  Mailbox.CommBuffer = 0;  // An MMI for another reason must not serve it again.
  UINT64 AnswerSize = Size;
  const EFI_STATUS Status = Serve(Buffer, Size, AnswerSize);
  // The status comes last: the caller takes it as the sign that the answer is complete.
  Mailbox.CommSize = AnswerSize;
  Mailbox.Status = Status;
}

}  // namespace MmCore
