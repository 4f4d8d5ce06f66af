// Flash writes that a power cut leaves either undone or, after the next start, done. The same GUID
// addresses the service's requests and, in the DXE database, marks that it is ready.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// Every member but the first gives EFI_ABORTED when the flash fails.
struct MM_FAULT_TOLERANT_WRITE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "3868FC3B-7E45-43A7-906C-4BA47DE1754D"_guid;

  // The most that one write may cover, in whole blocks of its target.
  EFI_STATUS(EFIAPI* GetMaxBlockSize)(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, UINTN* BlockSize);

  // Reserves journal records for a series of writes.
  //
  // EFI_BUFFER_TOO_SMALL  They would not fit an empty journal.
  // EFI_ACCESS_DENIED     The last series is unfinished.
  EFI_STATUS(EFIAPI* Allocate)(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, const EFI_GUID* CallerId,
                               UINTN PrivateDataSize, UINTN NumberOfWrites);

  // A write without private data needs no Allocate.
  //
  // EFI_NOT_READY        Nothing is allocated for the private data, or a write awaits Restart.
  // EFI_ACCESS_DENIED    The series has no record left.
  // EFI_NOT_FOUND        The handle is no volume.
  // EFI_BAD_BUFFER_SIZE  The blocks exceed the spare area or pass the volume's end.
  // EFI_OUT_OF_RESOURCES
  EFI_STATUS(EFIAPI* Write)(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_LBA Lba, UINTN Offset,
                            UINTN Length, const void* PrivateData, EFI_HANDLE FvBlockHandle,
                            const void* Buffer);

  // Finishes a write whose data is staged in the spare area.
  //
  // EFI_ABORTED  Nothing is staged.
  // EFI_NOT_FOUND, EFI_ACCESS_DENIED  As for Write.
  EFI_STATUS(EFIAPI* Restart)(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_HANDLE FvBlockHandle);

  // Gives up the unfinished series; EFI_NOT_FOUND when there is none.
  EFI_STATUS(EFIAPI* Abort)(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This);

  // The latest staged write of the unfinished series.
  //
  // EFI_NOT_FOUND         There is none; a series with nothing staged is given up.
  // EFI_BUFFER_TOO_SMALL  Everything but the private data was returned.
  EFI_STATUS(EFIAPI* GetLastWrite)(MM_FAULT_TOLERANT_WRITE_PROTOCOL* This, EFI_GUID* CallerId,
                                   EFI_LBA* Lba, UINTN* Offset, UINTN* Length,
                                   UINTN* PrivateDataSize, void* PrivateData, BOOLEAN* Complete);
};
