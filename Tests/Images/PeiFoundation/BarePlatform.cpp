// The least platform on which the PEI foundation reaches a DXE IPL. It leaves a PPI in each kind of
// temporary memory, installs permanent memory, and reports the PPIs when it is called again.
#include <Base/Address.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/DxeIpl.h>

namespace {

constexpr UINT64 kMemoryBase = 0x1AFBE000;
constexpr UINT64 kMemorySize = 0x4042000;

// Where a test may have QEMU put a further volume.
constexpr UINT64 kExtraVolume = 0x2000000;

constexpr EFI_GUID kMarkerGuid = "0F3B7C11-92A4-4D6E-B1C8-77E05D2A4F63"_guid;

struct Marker {
  EFI_PEI_PPI_DESCRIPTOR Descriptor;
  EFI_GUID Guid;
  CHAR8 Text[8];
};

void InstallMarker(void* Place, const Marker& Contents) {
  auto& Placed = *static_cast<Marker*>(Place) = Contents;
  Placed.Descriptor = {kLastPpi, &Placed.Guid, Placed.Text};
  ASSERT_SUCCEEDS(PeiSvcInstallPpi(&Placed.Descriptor));
}

// SEC's interrupt table is a local of its outermost frame, and has gates that no exception uses.
void* RoomOnSecStack() {
  constexpr UINTN kReservedVector = 22;
  constexpr UINTN kGateSize = 16;
  return ToPointer(StoreIdtRegister().Base + kReservedVector * kGateSize);
}

EFI_STATUS EFIAPI Halt(const EFI_DXE_IPL_PPI*, const EFI_PEI_SERVICES**,
                       EFI_HOB_HANDOFF_INFO_TABLE* HobList) {
  void* Text = nullptr;
  for (UINTN Index = 0; !EFI_ERROR(PeiSvcLocatePpi(kMarkerGuid, Index, nullptr, &Text)); ++Index) {
    WriteDebugMessage(DEBUG_INFO, "Marker %a at %lx\n", static_cast<CHAR8*>(Text), Text);
  }
  WriteDebugMessage(DEBUG_INFO, "HOB list at %lx\n", HobList);
  while (true) HaltProcessor();
}

constexpr EFI_DXE_IPL_PPI kDxeIpl{Halt};
constexpr EFI_PEI_PPI_DESCRIPTOR kDxeIplDescriptor{kLastPpi, &EFI_DXE_IPL_PPI::kGuid, &kDxeIpl};

EFI_STATUS Main(EFI_PEI_FILE_HANDLE File, const EFI_PEI_SERVICES** Services) {
  if ((*Services)->RegisterForShadow(File) == EFI_SUCCESS) {
    InstallMarker(RoomOnSecStack(), {.Guid = kMarkerGuid, .Text = "stack"});
    InstallMarker(AllocPool(sizeof(Marker)), {.Guid = kMarkerGuid, .Text = "pool"});
    InstallMarker(AllocPages(1), {.Guid = kMarkerGuid, .Text = "page"});
    return (*Services)->InstallPeiMemory(Services, kMemoryBase, kMemorySize);
  }
  auto* const Volume = ToPointer<EFI_FIRMWARE_VOLUME_HEADER>(kExtraVolume);
  if (Volume->Signature == EFI_FVH_SIGNATURE) {
    PeiSvcInstallFvInfoPpi(true, Volume->FileSystemGuid, Volume, Volume->FvLength, nullptr, nullptr,
                           0);
  }
  return PeiSvcInstallPpi(&kDxeIplDescriptor);
}

}  // namespace

PEI_MODULE_ENTRY(Main)
