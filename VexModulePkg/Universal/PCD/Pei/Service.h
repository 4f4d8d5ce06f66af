// The configuration database of PEI. All its state lies in two HOBs, which are looked up on every
// call because the HOB list moves.
#pragma once

#include <array>

#include <Library/PcdDatabaseLib.h>
#include <Pi/PeiServices.h>

// What a HOB that is named after the module's file holds for each token. Null is a free slot.
using PCD_CALLBACK_SLOTS = std::array<PCD_CALLBACK, 8>;

EFI_STATUS ConfigDbPeiImageEntry(EFI_PEI_FILE_HANDLE FileHandle, const EFI_PEI_SERVICES** Services);

PcdDatabase PcdDatabaseGet();

// The database as it was built, with its SKU records.
ByteSpan FindOwnImage();

// Publishes the chosen defaults of the variables as a store HOB, once.
void EFIAPI NvStoreDefaultIdOnSet(const EFI_GUID* Guid, UINTN Token, void* Data, UINTN Size);

// The workers behind the PPIs; see PcdMemberTables.
struct PeiPcd {
  static std::array<PcdDatabase, 1> Databases() { return {PcdDatabaseGet()}; }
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
