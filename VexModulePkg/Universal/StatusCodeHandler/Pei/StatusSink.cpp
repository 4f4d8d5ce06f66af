// StatusSinkPei: keeps the type, value and instance of the last status codes in a ring in a GUID
// HOB, which is found afresh on each call so that it may move with the HOB list.
#include "StatusSink.h"

#include <Guid/MemoryStatusCodeRecord.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/ReportStatusCodeHandler.h>

EFI_STATUS EFIAPI StatusSinkMemoryWorker(const EFI_PEI_SERVICES**, EFI_STATUS_CODE_TYPE CodeType,
                                         EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                         const EFI_GUID*, const EFI_STATUS_CODE_DATA*) {
  auto* const Packet =
      GuidHobData<MEMORY_STATUS_CODE_PACKET>(FindFirstGuidHob(kMemoryStatusCodeRecordGuid));
  ASSERT_TEXT(Packet != nullptr, "Hob.Raw != ((void *) 0)");
  if (Packet == nullptr) return EFI_SUCCESS;

  MEMORY_STATUS_CODE_PACKET_HEADER& Header = Packet->Header;
  Packet->Records[Header.NextRecord] = {CodeType, Value, Instance};
  if (++Header.NextRecord == Header.RecordCapacity) {
    ++Header.WrapCount;
    Header.NextRecord = 0;
  }
  return EFI_SUCCESS;
}

EFI_STATUS StatusSinkPeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  EFI_PEI_RSC_HANDLER_PPI* Router = nullptr;
  EFI_STATUS Status = LocatePpi(Router);
  ASSERT_EFI_ERROR(Status);
  if (EFI_ERROR(Status)) return Status;

  auto* const Packet = static_cast<MEMORY_STATUS_CODE_PACKET*>(
      CreateGuidHob(kMemoryStatusCodeRecordGuid, sizeof(MEMORY_STATUS_CODE_PACKET)));
  ASSERT_TEXT(Packet != nullptr, "PacketHeader != ((void *) 0)");
  Packet->Header = {.WrapCount = 0, .NextRecord = 0, .RecordCapacity = kStatusCodeRingCapacity};

  Status = Router->Register(StatusSinkMemoryWorker);
  ASSERT_EFI_ERROR(Status);
  return EFI_SUCCESS;
}

PEI_MODULE_ENTRY(StatusSinkPeiImageEntry)
