// The PI MM communication protocol: a message to the MMI handler of a GUID, and its answer.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// The message follows.
struct EFI_MM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;
  UINTN MessageLength;
};
static_assert(sizeof(EFI_MM_COMMUNICATE_HEADER) == 24);

struct EFI_MM_COMMUNICATION_PROTOCOL {
  static constexpr EFI_GUID kGuid = "C68ED8E2-9DC6-4CBD-9D94-DB65ACC5C332"_guid;

  // CommBuffer is the physical address of a header; *CommSize (optional) includes that header.
  // EFI_ACCESS_DENIED  MM may not use that memory.
  // EFI_NOT_FOUND      No handler took the message.
  EFI_STATUS(EFIAPI* Communicate)(const EFI_MM_COMMUNICATION_PROTOCOL* This, void* CommBuffer,
                                  UINTN* CommSize);
};
