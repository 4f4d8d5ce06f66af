#include "VolumeServices.h"

#include <Library/FirmwareVolumeLib.h>

namespace {

const EFI_PEI_FIRMWARE_VOLUME_PPI* PpiOf(const PEI_FOUNDATION_FV_RECORD* Volume) {
  return Volume != nullptr ? Volume->FvPpi : nullptr;
}

std::optional<ByteSpan> RestOf(ByteSpan Bytes, const void* Position) {
  const UINTN Offset = ToAddress(Position) - ToAddress(Bytes.data());
  return Offset <= Bytes.size() ? std::optional{Bytes.subspan(Offset)} : std::nullopt;
}

}  // namespace

PEI_FOUNDATION_FV_RECORD* VolumeWithHandle(const PEI_FOUNDATION_INSTANCE& Core,
                                           EFI_PEI_FV_HANDLE VolumeHandle) {
  auto* const Found = std::ranges::find(Core.Fv, VolumeHandle, &PEI_FOUNDATION_FV_RECORD::FvHandle);
  return Found != Core.Fv.end() ? Found : nullptr;
}

PEI_FOUNDATION_FV_RECORD* VolumeOfFile(const PEI_FOUNDATION_INSTANCE& Core,
                                       EFI_PEI_FILE_HANDLE FileHandle) {
  PEI_FOUNDATION_FV_RECORD* Innermost = nullptr;
  const UINT64 File = ToAddress(FileHandle);
  for (PEI_FOUNDATION_FV_RECORD& Volume : Core.Fv) {
    const UINT64 Base = ToAddress(Volume.FvHeader);
    if (File <= Base || File - Base >= FirmwareVolume{Volume.FvHeader}.Bytes().size()) continue;
    if (Innermost == nullptr || Base > ToAddress(Innermost->FvHeader)) Innermost = &Volume;
  }
  return Innermost;
}

bool ReportsAuthentication(const EFI_PEI_FIRMWARE_VOLUME_PPI& Ppi) {
  return Ppi.Signature == EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE &&
         Ppi.Revision == EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION;
}

ByteSpan BoundSectionData(const PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle,
                          const void* SectionData) {
  if (EFI_FV_FILE_INFO File; !EFI_ERROR(PeiFfsGetFileInfo(FileHandle, &File))) {
    if (const auto Rest = RestOf(AsBytes(File.Buffer, File.BufferSize), SectionData)) return *Rest;
  }
  for (const ExtractedSection& Extracted : Core.SectionCache) {
    if (const auto Rest = RestOf(Extracted.Stream, SectionData); Rest && !Rest->empty())
      return *Rest;
  }
  return AsBytes(SectionData, UINT32_MAX);
}

EFI_STATUS EFIAPI PeiFfsFindNextVolume(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE* VolumeHandle) {
  if (VolumeHandle == nullptr) return EFI_INVALID_PARAMETER;
  const auto& Volumes = InstanceOf(PeiServices).Fv;
  *VolumeHandle = Instance < Volumes.Count ? Volumes[Instance].FvHandle : nullptr;
  return Instance < Volumes.Count ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI PeiFfsFindNextFile(const EFI_PEI_SERVICES** PeiServices,
                                     EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                     EFI_PEI_FILE_HANDLE* FileHandle) {
  const auto* const Ppi = PpiOf(VolumeWithHandle(InstanceOf(PeiServices), VolumeHandle));
  if (Ppi == nullptr) return EFI_NOT_FOUND;
  return Ppi->FindFileByType(Ppi, SearchType, VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsFindFileByName(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE* FileHandle) {
  if (FileName == nullptr || VolumeHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto* const Ppi = PpiOf(VolumeWithHandle(CurrentInstance(), VolumeHandle));
  if (Ppi == nullptr) return EFI_NOT_FOUND;
  return Ppi->FindFileByName(Ppi, FileName, &VolumeHandle, FileHandle);
}

EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo) {
  const auto* const Ppi = PpiOf(VolumeWithHandle(CurrentInstance(), VolumeHandle));
  if (Ppi == nullptr || VolumeInfo == nullptr) return EFI_INVALID_PARAMETER;
  return Ppi->GetVolumeInfo(Ppi, VolumeHandle, VolumeInfo);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo) {
  const auto* const Ppi = PpiOf(VolumeOfFile(CurrentInstance(), FileHandle));
  if (Ppi == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  return Ppi->GetFileInfo(Ppi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo) {
  const auto* const Ppi = PpiOf(VolumeOfFile(CurrentInstance(), FileHandle));
  if (Ppi == nullptr || FileInfo == nullptr) return EFI_INVALID_PARAMETER;
  if (!ReportsAuthentication(*Ppi)) return EFI_UNSUPPORTED;
  return Ppi->GetFileInfo2(Ppi, FileHandle, FileInfo);
}

EFI_STATUS EFIAPI PeiFfsFindSectionData(const EFI_PEI_SERVICES** PeiServices,
                                        EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, void** SectionData) {
  const auto* const Ppi = PpiOf(VolumeOfFile(InstanceOf(PeiServices), FileHandle));
  if (Ppi == nullptr) return EFI_NOT_FOUND;
  return Ppi->FindSectionByType(Ppi, SectionType, FileHandle, SectionData);
}

EFI_STATUS EFIAPI PeiFindSectionData3(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                      EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                      UINT32* AuthenticationStatus) {
  const auto* const Ppi = PpiOf(VolumeOfFile(InstanceOf(PeiServices), FileHandle));
  if (Ppi == nullptr) return EFI_NOT_FOUND;
  if (!ReportsAuthentication(*Ppi)) return EFI_UNSUPPORTED;
  return Ppi->FindSectionByType2(Ppi, SectionType, SectionInstance, FileHandle, SectionData,
                                 AuthenticationStatus);
}
