// QEMU's CPU hot-plug register block, reached through the MM CPU I/O protocol. A failing access is
// logged with the routine's name and reported to the caller, for which it is fatal.
#pragma once

#include <Protocol/MmCpuIo.h>

EFI_STATUS QemuCpuhpWriteCpuSelector(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32 Selector);
EFI_STATUS QemuCpuhpWriteCommand(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT8 Command);
EFI_STATUS QemuCpuhpReadCommandData(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32& Data);
EFI_STATUS QemuCpuhpReadCommandData2(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32& Data);
EFI_STATUS QemuCpuhpReadCpuStatus(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT8& Status);

// The APIC IDs of the processors with an insert event and with a remove event, scanning the
// selectors from 0. The events are not acknowledged: each MMI finds them again.
// EFI_INVALID_PARAMETER  There is no room for any ID.
// EFI_PROTOCOL_ERROR     A processor reports an event that contradicts its state.
// EFI_BUFFER_TOO_SMALL   More IDs than room.
EFI_STATUS QemuCpuhpCollectApicIds(const EFI_MM_CPU_IO_PROTOCOL& Io, UINT32 PossibleCpuCount,
                                   UINT32 ApicIdCount, UINT32* PluggedApicIds, UINT32& PluggedCount,
                                   UINT32* ToUnplugApicIds, UINT32& ToUnplugCount);
