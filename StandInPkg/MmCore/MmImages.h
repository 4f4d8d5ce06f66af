// MM images in SMRAM: loading and starting them, and the memory attributes table that describes
// their pages to the processor driver.
#pragma once

#include <Support/ByteReader.h>
#include <Uefi/SystemTable.h>

namespace MmCore {

// Notes an image that lies in SMRAM already, such as the foundation itself.
// EFI_OUT_OF_RESOURCES
EFI_STATUS RecordImage(EFI_PHYSICAL_ADDRESS Base, UINT64 Size);

// Lays the PE32+ file out in fresh SMRAM pages, relocates it, and notes it.
// EFI_UNSUPPORTED  The file is no image, or its sections are not page-aligned.
// EFI_OUT_OF_RESOURCES
// Otherwise the loader's statuses.
EFI_STATUS LoadImage(ByteSpan File, EFI_PHYSICAL_ADDRESS& EntryPoint,
                     EFI_PHYSICAL_ADDRESS& ImageBase, UINT64& ImageSize);

// Replaces the table in the MM system table by one that lists every image noted so far: each
// section as runtime-services code when it is executable, else as data, and the headers as data.
// EFI_OUT_OF_RESOURCES  The old table stays.
EFI_STATUS PublishMemoryAttributesTable();

}  // namespace MmCore
