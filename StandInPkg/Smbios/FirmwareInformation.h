// The SMBIOS firmware information (type 0), which QEMU leaves out unless its command line asks for
// one.
#pragma once

#include "RecordStore.h"

// Adds the structure of this firmware when the store holds none: its vendor, version, release
// date and flash size, and that it is UEFI firmware of a virtual machine. A type 0 from QEMU stays
// as it is.
EFI_STATUS AddFirmwareInformation(RecordStore& Store);
