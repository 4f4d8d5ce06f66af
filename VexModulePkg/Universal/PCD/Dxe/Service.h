// The configuration database of DXE: PEI's database, used in place in its HOB, and DXE's own,
// whose token numbers follow on.
#pragma once

#include <Library/PcdDatabaseLib.h>
#include <Uefi/SystemTable.h>

EFI_STATUS ConfigDbDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable);

// Takes over PEI's database and follows its SKU. The image must stay, for SetSku.
void InitializeDatabases(ByteSpan DxeImage);
void ReadVpdBase();

// The workers behind the protocols; see PcdMemberTables.
struct DxePcd {
  static PcdDatabases Databases();
  static UINTN PcdExTokenLookup(const EFI_GUID& Guid, UINTN ExToken);

  // GetSize is the getter's width, or 0 for any.
  static void* PcdGetWorker(UINTN Token, UINTN GetSize);
  static EFI_STATUS PcdSetWorker(UINTN Token, void* Data, UINTN* Size, bool PtrType);
  static EFI_STATUS PcdExSetWorker(const EFI_GUID& Guid, UINTN ExToken, void* Data, UINTN* Size,
                                   bool PtrType);

  static UINTN EFIAPI GetSize(UINTN Token);
  static void EFIAPI SetSku(UINTN SkuId);
  static UINTN EFIAPI GetSku();
  static EFI_STATUS EFIAPI CallbackOnSet(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback);
  static EFI_STATUS EFIAPI CancelCallback(const EFI_GUID* Guid, UINTN Token, PCD_CALLBACK Callback);
};
