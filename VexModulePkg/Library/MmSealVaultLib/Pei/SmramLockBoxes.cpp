// The lock boxes in SMRAM, walked without MM.
#include "SmramLockBoxes.h"

#include <Guid/AcpiS3Context.h>
#include <Guid/LockBox.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ListLib.h>
#include <Library/MemoryLib.h>
#include <Library/PeiServicesLib.h>
#include <Pi/MmSystemTable.h>
#include <Ppi/MmAccess.h>
#include <Support/ByteReader.h>
#include <Support/List.h>

namespace {

// In the S3 state that the MM processor driver keeps at the start of the first SMRAM range.
constexpr UINTN kResumeStateSmstOffset = 90;
constexpr UINTN kResumeStateSize = 0x1000;
static_assert(offsetof(EFI_MM_SYSTEM_TABLE, NumberOfTableEntries) == 152);

void OpenSmram() {
  EFI_PEI_MM_ACCESS_PPI* Access = nullptr;
  if (EFI_ERROR(LocatePpi(Access))) return;
  auto** const Services = const_cast<EFI_PEI_SERVICES**>(GetPeiServicesFromIdt());
  for (UINTN Index = 0; !EFI_ERROR(Access->Open(Services, Access, Index)); ++Index) {
  }
}

const LOCK_BOX_CONTEXT* FindContext() {
  auto* const GuidHob = FindFirstGuidHob(kAcpiVariableGuid);
  ASSERT_NOT_NULL(GuidHob);
  const auto* const Range = GuidHobData<EFI_SMRAM_DESCRIPTOR>(GuidHob);
  const ByteReader ResumeState{AtPhysical(Range->CpuStart), kResumeStateSize};
  const auto Smst = AtPhysical<EFI_MM_SYSTEM_TABLE>(
      ResumeState.ReadAt<UINT64>(kResumeStateSmstOffset).value_or(0));

  const LOCK_BOX_CONTEXT* MmSealVaultContext = nullptr;
  for (UINTN Index = 0; Index < Smst->NumberOfTableEntries; ++Index) {
    const EFI_CONFIGURATION_TABLE& Entry = Smst->MmConfigurationTable[Index];
    if (Entry.VendorGuid == kLockBoxCommunicationGuid) {
      MmSealVaultContext = static_cast<const LOCK_BOX_CONTEXT*>(Entry.VendorTable);
      break;
    }
  }
  ASSERT_NOT_NULL(MmSealVaultContext);
  return MmSealVaultContext;
}

auto Boxes() {
  OpenSmram();
  const LOCK_BOX_CONTEXT* const Context = FindContext();
  return ListRange<&LOCK_BOX_ENTRY::Link>{*AtPhysical<LIST_NODE>(Context->LockBoxDataAddress)};
}

void CopyBox(const LOCK_BOX_ENTRY& Box, EFI_PHYSICAL_ADDRESS Destination) {
  CopyMem(AtPhysical(Destination), AtPhysical(Box.SmramBuffer), Box.Length);
}

}  // namespace

EFI_STATUS RestoreLockBoxFromSmram(const EFI_GUID& Guid, void* Buffer, UINTN* Length) {
  for (const LOCK_BOX_ENTRY& Box : Boxes()) {
    if (Box.Guid != Guid) continue;
    EFI_PHYSICAL_ADDRESS Destination = ToAddress(Buffer);
    if (Buffer == nullptr) {
      if ((Box.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) == 0) return EFI_WRITE_PROTECTED;
      Destination = Box.Buffer;
    }
    if (Length != nullptr) {
      const bool Fits = *Length >= Box.Length;
      *Length = Box.Length;
      if (!Fits) return EFI_BUFFER_TOO_SMALL;
    }
    CopyBox(Box, Destination);
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS RestoreAllLockBoxInPlaceFromSmram() {
  for (const LOCK_BOX_ENTRY& Box : Boxes()) {
    if ((Box.Attributes & LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE) != 0) CopyBox(Box, Box.Buffer);
  }
  return EFI_SUCCESS;
}
