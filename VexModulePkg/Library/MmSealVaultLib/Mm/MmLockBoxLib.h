// The MM lock-box library's start and end, which the lock-box service's entry runs around its own.
#pragma once

#include <Base/Status.h>

// Installs the queue of boxes in the MM configuration table, unless another image did, and
// follows ready-to-lock, the end of DXE and the end of an S3 resume.
EFI_STATUS MmSealVaultSmmConstructor();
// Only after the service failed to start.
void MmSealVaultSmmDestructor();
