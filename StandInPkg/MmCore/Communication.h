// The request that DXE code left in the mailbox, served inside an MMI. The mailbox and the buffer
// lie outside SMRAM, where anything may change them at any time: each field is read once, and the
// buffer is checked before its header is copied into SMRAM and used.
#pragma once

#include <Protocol/MmCoreMailbox.h>

namespace MmCore {

// Hands the message to the handlers of its GUID, which see the buffer in place, behind the header;
// they check what they read as any handler must. Afterwards the header's MessageLength and the
// mailbox's CommSize give the answer's size, and the mailbox's Status the outcome.
void ServeMailbox(MM_CORE_MAILBOX& Mailbox);

}  // namespace MmCore
