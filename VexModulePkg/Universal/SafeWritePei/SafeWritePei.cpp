// SafeWritePei: the last-write HOB.
#include "SafeWritePei.h"

#include <Guid/VariableStore.h>
#include <Library/DebugLib.h>
#include <Library/FtwJournalView.h>
#include <Library/HardwareLib.h>
#include <Library/HobLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Library/PlatformLayoutLib.h>

namespace {

// The journal's writer searches the spare area for a copy of the work space in steps of this.
constexpr UINTN kSpareScanStep = 16;

constexpr EFI_PEI_PPI_DESCRIPTOR kSafeWriteDonePpi{kLastPpi, &FTW_LAST_WRITE_DATA::kGuid, nullptr};

ByteSpan FlashBytes(MemoryRegion Region) {
  return AsBytes(AtPhysical(Region.Base), static_cast<UINTN>(Region.Size));
}

void BuildLastWriteHob(EFI_PHYSICAL_ADDRESS TargetAddress) {
  const FTW_LAST_WRITE_DATA LastWrite{.TargetAddress = TargetAddress,
                                      .SpareAddress = PlatformLayout().SpareArea.Base,
                                      .Length = PlatformLayout().SpareArea.Size};
  WriteDebugMessage(
      DEBUG_INFO,
      "SafeWritePei last write data: TargetAddress - 0x%x SpareAddress - 0x%x Length - 0x%x\n",
      LastWrite.TargetAddress, LastWrite.SpareAddress, LastWrite.Length);
  CreateGuidHobWithData(FTW_LAST_WRITE_DATA::kGuid, &LastWrite, sizeof LastWrite);
}

// A write whose data lies in the spare area while its target is erased.
void ReportStagedWrite(ByteSpan WorkSpace) {
  if (const auto Staged = FtwFindStagedWrite(WorkSpace)) {
    BuildLastWriteHob(PlatformLayout().SpareArea.Base + Staged->RelativeOffset);
  }
}

// A rewrite of the working block that stopped after the spare area received the new work space.
// The spare area then holds a copy of the region whose work space lies where the copy's does.
void ReportWorkSpaceInSpare() {
  const ByteSpan Spare = FlashBytes(PlatformLayout().SpareArea);
  const ByteReader Reader{Spare};
  const UINTN Highest = Spare.size() - PlatformLayout().WorkingBlock.Size;
  for (UINTN Step = 0; Step <= Highest / kSpareScanStep; ++Step) {
    const UINTN Candidate = Highest - Step * kSpareScanStep;
    if (Reader.ReadAt<EFI_GUID>(Candidate) != gCorvatWorkingBlockSignatureGuid) continue;
    WriteDebugMessage(DEBUG_INFO, "SafeWritePei: workspace in spare block is at 0x%x.\n",
                      PlatformLayout().SpareArea.Base + Candidate);
    if (!SafeWriteCheckWorkSpace(Spare.subspan(Candidate, PlatformLayout().WorkingBlock.Size)))
      break;
    return BuildLastWriteHob(PlatformLayout().WorkingBlock.Base - Candidate);
  }
  WriteDebugMessage(DEBUG_ERROR, "SafeWritePei: Both working and spare block are invalid.\n");
}

}  // namespace

bool SafeWriteCheckWorkSpace(ByteSpan WorkSpace) {
  const ByteReader Reader{WorkSpace};
  const auto Header = Reader.ReadAt<FTW_WORKING_BLOCK_HEADER>(0);
  if (!Header) return false;
  if (!Header->State.Has(FtwBlockFlag::WorkingBlockValid) ||
      Header->State.Has(FtwBlockFlag::WorkingBlockInvalid)) {
    WriteDebugMessage(DEBUG_ERROR, "SafeWritePei: Work block header valid bit check error\n");
    return false;
  }
  if (Header->WriteQueueSize != WorkSpace.size() - sizeof *Header) {
    WriteDebugMessage(DEBUG_ERROR, "SafeWritePei: Work block header WriteQueueSize check error\n");
    return false;
  }
  if (Header->Signature == gCorvatWorkingBlockSignatureGuid) return true;

  WriteDebugMessage(DEBUG_ERROR,
                    "SafeWritePei: Work block header signature check error, it should be "
                    "gCorvatWorkingBlockSignatureGuid\n");
  if (Header->Signature != kSystemNvDataVolumeGuid) return false;
  // The old format kept the volume's GUID there, and is only understood while its queue is empty.
  if (Reader.ReadAt<UINT8>(sizeof *Header) == kErasedFlashByte) return true;
  WriteDebugMessage(DEBUG_ERROR, "SafeWritePei: Old format FTW structure can't be handled\n");
  return false;
}

EFI_STATUS SafeWritePeiImageEntry(EFI_PEI_FILE_HANDLE, const EFI_PEI_SERVICES**) {
  const ByteSpan WorkSpace = FlashBytes(PlatformLayout().WorkingBlock);
  if (SafeWriteCheckWorkSpace(WorkSpace)) {
    ReportStagedWrite(WorkSpace);
  } else {
    ReportWorkSpaceInSpare();
  }
  return PeiSvcInstallPpi(&kSafeWriteDonePpi);
}

PEI_MODULE_ENTRY(SafeWritePeiImageEntry)
