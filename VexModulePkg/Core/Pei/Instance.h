// The whole state of the PEI foundation. It lives on the stack and not in globals, because the
// image is copied in the middle of the phase.
#pragma once

#include <array>

#include <Library/PeiServicesLib.h>
#include <Ppi/FirmwareVolume.h>
#include <Ppi/Security2.h>
#include <Support/ByteReader.h>
#include <Support/Record.h>

#include "GrowingArray.h"

enum class PeimProgress : UINT8 { NotDispatched, Dispatched, RegisteredForShadow, Done };

struct PEI_FOUNDATION_FV_RECORD {
  const void* FvHeader;
  const EFI_PEI_FIRMWARE_VOLUME_PPI* FvPpi;
  EFI_PEI_FV_HANDLE FvHandle;
  // The dispatchable files in dispatch order, known once ScanFv is set.
  UINTN PeimCount;
  UINTN AprioriCount;
  PeimProgress* PeimState;
  EFI_PEI_FILE_HANDLE* FvFileHandles;
  bool ScanFv;
  UINT32 AuthenticationStatus;
};

// A volume as a module announced it.
struct VolumeAnnouncement {
  EFI_GUID FvFormat;
  void* FvInfo;
  UINT32 FvInfoSize;
  UINT32 AuthenticationStatus;
};

struct DispatchCursor {
  UINTN CurrentFvIndex;
  UINTN CurrentPeimIndex;
  EFI_PEI_FILE_HANDLE CurrentFileHandle;
};

// A part of temporary RAM, and where in permanent memory it went.
struct MovedRange {
  UINT64 Base;
  UINT64 Size;
  UINT64 NewBase;

  bool Contains(UINT64 Address) const { return Address >= Base && Address - Base < Size; }
  UINT64 Distance() const { return NewBase >= Base ? NewBase - Base : Base - NewBase; }
  UINT64 Moved(UINT64 Address) const { return Address - Base + NewBase; }
  template <typename T>
  T* Moved(T* Pointer) const {
    return Pointer != nullptr ? ToPointer<T>(Moved(ToAddress(Pointer))) : nullptr;
  }
};

// What came out of an encapsulating section.
struct ExtractedSection {
  const void* Section;
  ByteSpan Stream;
  UINT32 AuthenticationStatus;
};

struct PEI_FOUNDATION_INSTANCE;
using PEI_FOUNDATION_MAIN = void (*)(const EFI_SEC_PEI_HAND_OFF* SecCoreData,
                                     const EFI_PEI_PPI_DESCRIPTOR* PpiList,
                                     PEI_FOUNDATION_INSTANCE* OldInstance);

struct PEI_FOUNDATION_INSTANCE {
  static constexpr UINTN kSignature = MakeSignature("PeiC");

  UINTN Signature;
  const EFI_PEI_SERVICES* ServicesPointer;  // Its address is every module's PeiServices.

  GrowingArray<const EFI_PEI_PPI_DESCRIPTOR*, 64> InstalledPpis;
  GrowingArray<const EFI_PEI_NOTIFY_DESCRIPTOR*, 32> CallbackNotifies;
  GrowingArray<const EFI_PEI_NOTIFY_DESCRIPTOR*, 8> DispatchNotifies;
  // Each of the first so many PPIs has met each of the first so many dispatch notifications.
  UINTN ProcessedPpiCount;
  UINTN ProcessedNotifyCount;

  GrowingArray<PEI_FOUNDATION_FV_RECORD, 8> Fv;
  GrowingArray<VolumeAnnouncement, 8> PendingFvInfos;  // Nobody can parse their format yet.

  DispatchCursor Cursor;
  bool PeimNeedingDispatch;
  bool PeimDispatchedThisPass;
  bool DispatcherReentered;

  EFI_HOB_HANDOFF_INFO_TABLE* HobList;
  bool SwitchStackRequested;
  bool PeiMemoryInstalled;

  const EFI_PEI_SECURITY2_PPI* Security;
  EFI_PEI_SERVICES ServicesTable;
  const EFI_PEI_PPI_DESCRIPTOR* LoadFileDescriptor;

  EFI_PHYSICAL_ADDRESS PhysicalMemoryBegin;
  UINT64 PhysicalMemoryLength;
  EFI_PHYSICAL_ADDRESS FreePhysicalMemoryTop;

  MovedRange MemoryPages;
  MovedRange Heap;
  MovedRange Stack;
  std::array<MovedRange, 3> HoleData;
  PEI_FOUNDATION_MAIN ShadowedEntry;

  std::array<ExtractedSection, 16> SectionCache;
  UINTN SectionIndex;  // The slot to fill next.

  GrowingArray<EFI_PEI_FILE_HANDLE, 32> TempFileHandles;

  const EFI_PEI_SERVICES** Services() { return &ServicesPointer; }
  bool IsS3Resume() const { return HobList->BootMode == BOOT_ON_S3_RESUME; }

  // An S3 resume has little memory, and leaves the modules where they are.
  bool ShadowsModules() const { return PeiMemoryInstalled && !IsS3Resume(); }

  // Makes this instance the one that modules reach.
  void Publish() {
    ServicesPointer = &ServicesTable;
    SetPeiServicesInIdt(Services());
  }
};

inline PEI_FOUNDATION_INSTANCE& InstanceOf(const EFI_PEI_SERVICES** PeiServices) {
  return RecordOf<&PEI_FOUNDATION_INSTANCE::ServicesPointer>(PeiServices);
}
inline PEI_FOUNDATION_INSTANCE& CurrentInstance() { return InstanceOf(GetPeiServicesFromIdt()); }
