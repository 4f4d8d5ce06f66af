#include "VolumeDiscovery.h"

#include <Library/FirmwareVolumeLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Ppi/FirmwareVolumeInfo.h>

#include "Dispatcher.h"
#include "PpiDatabase.h"
#include "Security.h"
#include "VolumeServices.h"

namespace {

using FvPpi = EFI_PEI_FIRMWARE_VOLUME_PPI;

void AddVolume(PEI_FOUNDATION_INSTANCE& Core, const VolumeAnnouncement& Volume, const FvPpi* Ppi,
               EFI_PEI_FV_HANDLE Handle) {
  WriteDebugMessage(DEBUG_INFO,
                    "The %dth FV start address is 0x%11p, size is 0x%08x, handle is 0x%p\n",
                    Core.Fv.Count, Volume.FvInfo, Volume.FvInfoSize, Handle);
  Core.Fv.Append({.FvHeader = Volume.FvInfo,
                  .FvPpi = Ppi,
                  .FvHandle = Handle,
                  .AuthenticationStatus = Volume.AuthenticationStatus});
}

// A new volume's inner volumes are opened at once, so that the module announcing it can use them.
void AdmitVolume(PEI_FOUNDATION_INSTANCE& Core, const VolumeAnnouncement& Volume, const FvPpi* Ppi,
                 EFI_PEI_FV_HANDLE Handle) {
  if (VolumeWithHandle(Core, Handle) != nullptr) {
    WriteDebugMessage(DEBUG_INFO, "The FV %p has already been processed!\n", Volume.FvInfo);
    return;
  }
  const UINTN Index = Core.Fv.Count;
  AddVolume(Core, Volume, Ppi, Handle);
  EFI_PEI_FILE_HANDLE File = nullptr;
  while (
      !EFI_ERROR(Ppi->FindFileByType(Ppi, EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE, Handle, &File))) {
    if (!AreDependenciesMet(Core, File)) continue;
    WriteDebugMessage(DEBUG_INFO, "Found firmware volume Image File %p in FV[%d] %p\n", File, Index,
                      Handle);
    ProcessFvFile(Core, Core.Fv[Index], File);
  }
}

EFI_STATUS EFIAPI OnFileSystemInstalled(const EFI_PEI_SERVICES** PeiServices,
                                        const EFI_PEI_NOTIFY_DESCRIPTOR* Notify, void* Interface) {
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  const auto* const Ppi = static_cast<const FvPpi*>(Interface);
  while (true) {
    auto* const Pending =
        std::ranges::find(Core.PendingFvInfos, *Notify->Guid, &VolumeAnnouncement::FvFormat);
    if (Pending == Core.PendingFvInfos.end()) return EFI_SUCCESS;
    const VolumeAnnouncement Volume = Core.PendingFvInfos.Take(Pending);
    EFI_PEI_FV_HANDLE Handle = nullptr;
    if (EFI_ERROR(Ppi->ProcessVolume(Ppi, Volume.FvInfo, Volume.FvInfoSize, &Handle))) {
      WriteDebugMessage(DEBUG_ERROR, "Fail to process the FV 0x%p, FV may be corrupted!\n",
                        Volume.FvInfo);
    } else {
      AdmitVolume(Core, Volume, Ppi, Handle);
    }
  }
}

void WaitForFileSystem(PEI_FOUNDATION_INSTANCE& Core, const VolumeAnnouncement& Volume) {
  WriteDebugMessage(
      DEBUG_ERROR,
      "Fail to process FV %p because no corresponding EFI_FIRMWARE_VOLUME_PPI is found!\n",
      Volume.FvInfo);
  Core.PendingFvInfos.Append(Volume);

  // The PPI database keeps pointers to these two, so they cannot live in the pending array.
  struct Registration {
    EFI_PEI_NOTIFY_DESCRIPTOR Descriptor;
    EFI_GUID Format;
  };
  auto* const Waiting = static_cast<Registration*>(AllocPool(sizeof(Registration)));
  ASSERT_NOT_NULL(Waiting);
  *Waiting = {{kLastCallbackNotify, &Waiting->Format, OnFileSystemInstalled}, Volume.FvFormat};
  ASSERT_SUCCEEDS(PeiNotifyPpi(Core.Services(), &Waiting->Descriptor));
}

void UpdateAuthentication(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FV_HANDLE Handle, UINT32 Status) {
  PEI_FOUNDATION_FV_RECORD* const Known = VolumeWithHandle(Core, Handle);
  if (Known == nullptr || Known->AuthenticationStatus == Status) return;
  Known->AuthenticationStatus = Status;
  WriteDebugMessage(DEBUG_INFO, "Update AuthenticationStatus of the %dth FV to 0x%x!\n",
                    Known - Core.Fv.begin(), Status);
}

EFI_STATUS EFIAPI OnVolumeAnnounced(const EFI_PEI_SERVICES** PeiServices,
                                    const EFI_PEI_NOTIFY_DESCRIPTOR* Notify, void* Interface) {
  PEI_FOUNDATION_INSTANCE& Core = InstanceOf(PeiServices);
  const bool HasStatus = *Notify->Guid == EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI::kGuid;
  EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI Info{};
  CopyMem(&Info, Interface, HasStatus ? sizeof Info : sizeof(EFI_PEI_FIRMWARE_VOLUME_INFO_PPI));
  const VolumeAnnouncement Volume{Info.FvFormat, Info.FvInfo, Info.FvInfoSize,
                                  Info.AuthenticationStatus};
  if (Volume.FvFormat == kFirmwareFileSystem2Guid && Volume.FvInfo != nullptr) {
    ASSERT_TEXT(
        FirmwareVolume{Volume.FvInfo}.Header().FileSystemGuid == kFirmwareFileSystem2Guid,
        "CompareGuid (&(((EFI_FIRMWARE_VOLUME_HEADER *) FvInfo2Ppi.FvInfo)->FileSystemGuid),"
        " &gEfiFirmwareFileSystem2Guid)");
  }

  const auto* const Ppi = FindPpi<FvPpi>(Core, Volume.FvFormat);
  if (Ppi == nullptr) {
    WaitForFileSystem(Core, Volume);
    return EFI_SUCCESS;
  }
  EFI_PEI_FV_HANDLE Handle = nullptr;
  const EFI_STATUS Status = Ppi->ProcessVolume(Ppi, Volume.FvInfo, Volume.FvInfoSize, &Handle);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "Fail to process new found FV, FV may be corrupted!\n");
    return Status;
  }
  if (HasStatus) UpdateAuthentication(Core, Handle, Volume.AuthenticationStatus);
  AdmitVolume(Core, Volume, Ppi, Handle);
  return EFI_SUCCESS;
}

constexpr EFI_PEI_NOTIFY_DESCRIPTOR kAnnouncementNotifies[] = {
    {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &EFI_PEI_FIRMWARE_VOLUME_INFO2_PPI::kGuid,
     OnVolumeAnnounced},
    {kLastCallbackNotify, &EFI_PEI_FIRMWARE_VOLUME_INFO_PPI::kGuid, OnVolumeAnnounced},
};

// The image itself when it lies where its header demands, else a copy that does, or nullptr.
void* AlignVolume(void* Image) {
  const FirmwareVolume Volume{Image};
  if ((Volume.Header().Attributes & EFI_FVB2_WEAK_ALIGNMENT) != 0) return Image;
  const UINT64 Alignment = Volume.RequiredAlignment();
  WriteDebugMessage(DEBUG_INFO, "%a() FV at 0x%x, FvAlignment required is 0x%x\n", "ProcessFvFile",
                    Image, Alignment);
  if (IsAligned(ToAddress(Image), Alignment)) return Image;

  const UINTN Length = Volume.Bytes().size();
  void* const Copy = AllocAlignedPages(EfiBootServicesData, SizeToPages(Length), Alignment);
  if (Copy == nullptr) return nullptr;
  const auto UsedSize = Volume.UsedSize();
  if (UsedSize) {
    WriteDebugMessage(DEBUG_INFO, "FV at 0x%x has 0x%x used size, and erase byte is 0x%02x\n",
                      Image, *UsedSize, Volume.EraseByte());
    SetMem(AtOffset(Copy, *UsedSize), Length - *UsedSize, Volume.EraseByte());
  }
  return CopyMem(Copy, Image, UsedSize ? *UsedSize : Length);
}

template <typename T>
void AppendVolumeHob(const FirmwareVolume& Volume, T Hob) {
  Hob.BaseAddress = ToAddress(Volume.Bytes().data());
  Hob.Length = Volume.Bytes().size();
  if (IsAligned(Hob.BaseAddress, Volume.RequiredAlignment())) {
    auto* const Stored = static_cast<T*>(CreateHobOrAssert(T::kType, sizeof Hob));
    Hob.Header = Stored->Header;
    *Stored = Hob;
    return;
  }
  WriteDebugMessage(DEBUG_ERROR,
                    "Unaligned FvImage found at 0x%lx:0x%lx, the required alignment is 0x%x\n",
                    Hob.BaseAddress, Hob.Length, Volume.RequiredAlignment());
  ASSERT_UNREACHABLE();
}

void AnnounceInnerVolume(void* Image, const EFI_GUID& ParentName, const EFI_GUID& FileName,
                         UINT32 AuthenticationStatus) {
  const FirmwareVolume Volume{Image};
  const EFI_GUID& Format = Volume.Header().FileSystemGuid;
  const auto Size = static_cast<UINT32>(Volume.Bytes().size());
  for (const bool IsFirstVersion : {false, true}) {
    PeiSvcInstallFvInfoPpi(IsFirstVersion, Format, Image, Size, &ParentName, &FileName,
                           AuthenticationStatus);
  }

  AppendVolumeHob(Volume, EFI_HOB_FIRMWARE_VOLUME{});
  AppendVolumeHob(Volume, EFI_HOB_FIRMWARE_VOLUME2{.FvName = ParentName, .FileName = FileName});
  AppendVolumeHob(Volume, EFI_HOB_FIRMWARE_VOLUME3{.AuthenticationStatus = AuthenticationStatus,
                                                   .ExtractedFv = true,
                                                   .FvName = ParentName,
                                                   .FileName = FileName});
}

EFI_STATUS OpenInnerVolume(PEI_FOUNDATION_INSTANCE& Core, const PEI_FOUNDATION_FV_RECORD& Parent,
                           EFI_PEI_FILE_HANDLE File, const EFI_GUID& FileName, UINTN Instance) {
  constexpr EFI_SECTION_TYPE kType = EFI_SECTION_FIRMWARE_VOLUME_IMAGE;
  const FvPpi* const Ppi = Parent.FvPpi;
  void* Image = nullptr;
  UINT32 Authentication = 0;
  if (ReportsAuthentication(*Ppi)) {
    RETURN_IF_ERROR(Ppi->FindSectionByType2(Ppi, kType, Instance, File, &Image, &Authentication));
  } else {
    RETURN_IF_ERROR(Instance == 0 ? Ppi->FindSectionByType(Ppi, kType, File, &Image)
                                  : EFI_NOT_FOUND);
  }
  if (IsFileRefused(Core, Parent.FvHandle, File, Authentication)) return EFI_SECURITY_VIOLATION;
  Image = AlignVolume(Image);
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;

  EFI_FV_INFO ParentInfo{};
  ASSERT_SUCCEEDS(Ppi->GetVolumeInfo(Ppi, Parent.FvHandle, &ParentInfo));
  AnnounceInnerVolume(Image, ParentInfo.FvName, FileName, Authentication);
  return EFI_SUCCESS;
}

}  // namespace

void InitializeVolumes(PEI_FOUNDATION_INSTANCE& Core, const EFI_SEC_PEI_HAND_OFF& SecCoreData) {
  void* const Base = SecCoreData.BootFirmwareVolumeBase;
  const EFI_FIRMWARE_VOLUME_HEADER Header = FirmwareVolume{Base}.Header();
  void* Interface = nullptr;
  ASSERT_SUCCEEDS(PeiLocatePpi(Core.Services(), &Header.FileSystemGuid, 0, nullptr, &Interface));
  const auto* const Ppi = static_cast<const FvPpi*>(Interface);
  EFI_PEI_FV_HANDLE Handle = nullptr;
  ASSERT_SUCCEEDS(Ppi->ProcessVolume(Ppi, Base, Header.FvLength, &Handle));
  AddVolume(Core, {Header.FileSystemGuid, Base, static_cast<UINT32>(Header.FvLength), 0}, Ppi,
            Handle);
  ASSERT_SUCCEEDS(PeiNotifyPpi(Core.Services(), kAnnouncementNotifies));
}

EFI_STATUS ProcessFvFile(PEI_FOUNDATION_INSTANCE& Core, PEI_FOUNDATION_FV_RECORD Parent,
                         EFI_PEI_FILE_HANDLE FileHandle) {
  EFI_FV_FILE_INFO File{};
  ASSERT_SUCCEEDS(Parent.FvPpi->GetFileInfo(Parent.FvPpi, FileHandle, &File));
  for (const auto& Opened : Hobs<EFI_HOB_FIRMWARE_VOLUME2>{Core.HobList}) {
    if (Opened.FileName != File.FileName) continue;
    WriteDebugMessage(DEBUG_INFO, "FV file %p has been dispatched!\r\n", FileHandle);
    return EFI_SUCCESS;
  }
  for (UINTN Instance = 0;; ++Instance) {
    const EFI_STATUS Status = OpenInnerVolume(Core, Parent, FileHandle, File.FileName, Instance);
    if (EFI_ERROR(Status)) return Instance == 0 ? Status : EFI_SUCCESS;
  }
}
