// The register block's accesses and its scan.
#include "QemuCpuhp.h"

#include <IndustryStandard/QemuCpuHotplug.h>
#include <Library/DebugLib.h>
#include <Platform/Chipset.h>

namespace {

constexpr UINT16 kBase = kQ35Chipset.CpuHotplugPort;

template <typename T>
EFI_STATUS Access(const EFI_MM_CPU_IO_PROTOCOL& Io, bool IsWrite, UINT16 Offset, T& Value,
                  const CHAR8* Routine) {
  constexpr auto Width = sizeof(T) == 1 ? MM_IO_UINT8 : MM_IO_UINT32;
  const EFI_STATUS Status = IsWrite ? Io.Io.Write(&Io, Width, kBase + Offset, 1, &Value)
                                    : Io.Io.Read(&Io, Width, kBase + Offset, 1, &Value);
  if (EFI_ERROR(Status)) WriteDebugMessage(DEBUG_ERROR, "%a: %r\n", Routine, Status);
  return Status;
}

}  // namespace

EFI_STATUS QemuCpuhpWriteCpuSelector(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32 Selector) {
  return Access(Io, true, CpuHotplug::kSelector, Selector, "QemuCpuhpWriteCpuSelector");
}

EFI_STATUS QemuCpuhpWriteCommand(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT8 Command) {
  return Access(Io, true, CpuHotplug::kCommand, Command, "QemuCpuhpWriteCommand");
}

EFI_STATUS QemuCpuhpReadCommandData(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32& Data) {
  return Access(Io, false, CpuHotplug::kCommandData, Data, "QemuCpuhpReadCommandData");
}

EFI_STATUS QemuCpuhpReadCommandData2(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32& Data) {
  return Access(Io, false, CpuHotplug::kCommandData2, Data, "QemuCpuhpReadCommandData2");
}

EFI_STATUS QemuCpuhpReadCpuStatus(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT8& Status) {
  return Access(Io, false, CpuHotplug::kStatus, Status, "QemuCpuhpReadCpuStatus");
}

EFI_STATUS QemuCpuhpCollectApicIds(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32 PossibleCpuCount,
                                   UINT32 ApicIdCount, UINT32* PluggedApicIds, UINT32& PluggedCount,
                                   UINT32* ToUnplugApicIds, UINT32& ToUnplugCount) {
  constexpr const CHAR8* kName = "QemuCpuhpCollectApicIds";
  if (PossibleCpuCount == 0 || ApicIdCount == 0) return EFI_INVALID_PARAMETER;
  PluggedCount = 0;
  ToUnplugCount = 0;
  for (UINT32 CurrentSelector = 0; CurrentSelector < PossibleCpuCount;) {
    UINT32 PendingSelector = 0;
    RETURN_IF_ERROR(QemuCpuhpWriteCpuSelector(Io, CurrentSelector));
    RETURN_IF_ERROR(QemuCpuhpWriteCommand(Io, CpuHotplug::kCommandGetPending));
    RETURN_IF_ERROR(QemuCpuhpReadCommandData(Io, PendingSelector));
    if (PendingSelector < CurrentSelector) {
      WriteDebugMessage(DEBUG_VERBOSE, "%a: CurrentSelector=%u PendingSelector=%u: wrap-around\n",
                        kName, CurrentSelector, PendingSelector);
      break;
    }
    UINT8 CpuStatus = 0;
    RETURN_IF_ERROR(QemuCpuhpReadCpuStatus(Io, CpuStatus));
    UINT32* Ids = nullptr;
    UINT32* Count = nullptr;
    if ((CpuStatus & CpuHotplug::kStatusInsert) != 0) {
      if ((CpuStatus & CpuHotplug::kStatusEnabled) == 0 ||
          (CpuStatus & CpuHotplug::kStatusRemove) != 0) {
        WriteDebugMessage(DEBUG_ERROR,
                          "%a: CurrentSelector=%u CpuStatus=0x%x: inconsistent CPU status\n", kName,
                          PendingSelector, CpuStatus);
        return EFI_PROTOCOL_ERROR;
      }
      WriteDebugMessage(DEBUG_VERBOSE, "%a: CurrentSelector=%u: insert\n", kName, PendingSelector);
      Ids = PluggedApicIds;
      Count = &PluggedCount;
    } else if ((CpuStatus & CpuHotplug::kStatusRemove) != 0) {
      WriteDebugMessage(DEBUG_VERBOSE, "%a: CurrentSelector=%u: remove\n", kName, PendingSelector);
      Ids = ToUnplugApicIds;
      Count = &ToUnplugCount;
    } else {
      WriteDebugMessage(DEBUG_VERBOSE, "%a: CurrentSelector=%u: no event\n", kName,
                        PendingSelector);
      break;
    }
    if (*Count == ApicIdCount) {
      WriteDebugMessage(DEBUG_ERROR, "%a: APIC ID array too small\n", kName);
      return EFI_BUFFER_TOO_SMALL;
    }
    UINT32 ApicId = 0;
    RETURN_IF_ERROR(QemuCpuhpWriteCommand(Io, CpuHotplug::kCommandGetArchId));
    RETURN_IF_ERROR(QemuCpuhpReadCommandData(Io, ApicId));
    WriteDebugMessage(DEBUG_VERBOSE, "%a: ApicId=0x%08x\n", kName, ApicId);
    Ids[(*Count)++] = ApicId;
    CurrentSelector = PendingSelector + 1;
  }
  return EFI_SUCCESS;
}
