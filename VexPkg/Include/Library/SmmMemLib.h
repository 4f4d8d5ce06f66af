// Whether MM code may touch a buffer that a caller outside MM named. It must not overlap SMRAM and
// must fit the physical address width; after MM ready-to-lock it must also lie within one range of
// memory that firmware set aside for communication at the end of DXE (reserved, runtime and ACPI
// NVS memory), outside untested memory and outside read-only runtime memory.
//
// A refusal is logged at error level. A handler answers it with a status of its own.
#pragma once

#include <Base/Types.h>

bool SmmIsBufferOutsideSmmValid(EFI_PHYSICAL_ADDRESS Buffer, UINT64 Length);
