#include "FileSystem.h"

#include <Library/FirmwareVolumeLib.h>

#include "PpiDatabase.h"
#include "SectionSearch.h"
#include "VolumeServices.h"

namespace {

using FvPpi = const EFI_PEI_FIRMWARE_VOLUME_PPI;

struct FileSystem {
  static constexpr UINTN kSignature = MakeSignature("PFWV");

  UINTN Signature;
  bool IsFfs3Fv;
  EFI_PEI_FIRMWARE_VOLUME_PPI Ppi;
};

bool IsOfType(EFI_FV_FILETYPE Type, EFI_FV_FILETYPE SearchType) {
  if (SearchType == kDispatchableFiles) {
    return Type == EFI_FV_FILETYPE_PEIM || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER ||
           Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE;
  }
  return Type != EFI_FV_FILETYPE_FFS_PAD &&
         (SearchType == EFI_FV_FILETYPE_ALL || Type == SearchType);
}

EFI_STATUS FindFile(FileWalker Files, auto Matches, EFI_PEI_FILE_HANDLE& FileHandle) {
  while (const auto File = Files.Next()) {
    if (!Matches(*File->Header)) continue;
    FileHandle = const_cast<EFI_FFS_FILE_HEADER*>(File->Header);
    return EFI_SUCCESS;
  }
  ASSERT(!Files.IsCorrupt());
  FileHandle = nullptr;
  return EFI_NOT_FOUND;
}

struct OpenFile {
  FirmwareVolume Volume;
  FirmwareFile File;
  UINT32 AuthenticationStatus;
};

std::optional<OpenFile> Open(EFI_PEI_FILE_HANDLE FileHandle) {
  const PEI_FOUNDATION_FV_RECORD* const Owner = VolumeOfFile(CurrentInstance(), FileHandle);
  if (Owner == nullptr) return std::nullopt;
  const FirmwareVolume Volume{Owner->FvHeader};
  const auto File = Volume.FileAt(FileHandle);
  if (!File) return std::nullopt;
  return OpenFile{Volume, *File, Owner->AuthenticationStatus};
}

EFI_STATUS EFIAPI ProcessVolume(FvPpi*, void* Buffer, UINTN, EFI_PEI_FV_HANDLE* FvHandle) {
  if (Buffer == nullptr) return EFI_VOLUME_CORRUPTED;
  *FvHandle = Buffer;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindFileByType(FvPpi*, EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE FvHandle,
                                 EFI_PEI_FILE_HANDLE* FileHandle) {
  const auto Matches = [&](const EFI_FFS_FILE_HEADER& File) {
    return IsOfType(File.Type, SearchType);
  };
  return FindFile(FileWalker{FirmwareVolume{FvHandle}, *FileHandle}, Matches, *FileHandle);
}

EFI_STATUS EFIAPI FindFileByName(FvPpi*, const EFI_GUID* FileName, EFI_PEI_FV_HANDLE* FvHandle,
                                 EFI_PEI_FILE_HANDLE* FileHandle) {
  if (FileName == nullptr || FvHandle == nullptr || FileHandle == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const auto SearchIn = [&](EFI_PEI_FV_HANDLE Volume) {
    const auto Matches = [&](const EFI_FFS_FILE_HEADER& File) { return File.Name == *FileName; };
    return FindFile(FileWalker{FirmwareVolume{Volume}}, Matches, *FileHandle);
  };
  if (*FvHandle != nullptr) return SearchIn(*FvHandle);

  for (const PEI_FOUNDATION_FV_RECORD& Volume : CurrentInstance().Fv) {
    if (EFI_ERROR(SearchIn(Volume.FvHandle))) continue;
    *FvHandle = Volume.FvHandle;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

template <typename Info>
EFI_STATUS EFIAPI GetFileInfo(FvPpi*, EFI_PEI_FILE_HANDLE FileHandle, Info* FileInfo) {
  const auto Opened = FileInfo != nullptr ? Open(FileHandle) : std::nullopt;
  if (!Opened) return EFI_INVALID_PARAMETER;
  const FirmwareFile& File = Opened->File;
  *FileInfo = {.FileName = File.Header->Name,
               .FileType = File.Header->Type,
               .FileAttributes = Opened->Volume.AttributesOf(File),
               .Buffer = const_cast<UINT8*>(File.Data.data()),
               .BufferSize = static_cast<UINT32>(File.Data.size())};
  if constexpr (std::is_same_v<Info, EFI_FV_FILE_INFO2>) {
    FileInfo->AuthenticationStatus = Opened->AuthenticationStatus;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetVolumeInfo(FvPpi*, EFI_PEI_FV_HANDLE FvHandle, EFI_FV_INFO* VolumeInfo) {
  if (FvHandle == nullptr || VolumeInfo == nullptr) return EFI_INVALID_PARAMETER;
  const FirmwareVolume Volume{FvHandle};
  if (Volume.Header().Signature != EFI_FVH_SIGNATURE) return EFI_INVALID_PARAMETER;
  const auto Extended = Volume.ExtendedHeader();
  *VolumeInfo = {.FvAttributes = Volume.Header().Attributes,
                 .FvFormat = Volume.Header().FileSystemGuid,
                 .FvName = Extended ? Extended->FvName : EFI_GUID{},
                 .FvStart = FvHandle,
                 .FvSize = Volume.Header().FvLength};
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindSectionByType2(FvPpi* This, EFI_SECTION_TYPE SearchType, UINTN SearchInstance,
                                     EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                     UINT32* AuthenticationStatus) {
  const auto Opened = SectionData != nullptr ? Open(FileHandle) : std::nullopt;
  if (!Opened) return EFI_NOT_FOUND;
  SectionSearch Search{CurrentInstance(), SearchType, SearchInstance,
                       RecordOf<&FileSystem::Ppi>(This).IsFfs3Fv};
  const auto Found = Search.In(Opened->File.Data);
  if (!Found) return EFI_NOT_FOUND;
  *SectionData = const_cast<UINT8*>(Found->Data.data());
  *AuthenticationStatus = Opened->AuthenticationStatus | Found->AuthenticationStatus;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FindSectionByType(FvPpi* This, EFI_SECTION_TYPE SearchType,
                                    EFI_PEI_FILE_HANDLE FileHandle, void** SectionData) {
  UINT32 Unused = 0;
  return FindSectionByType2(This, SearchType, 0, FileHandle, SectionData, &Unused);
}

constexpr EFI_PEI_FIRMWARE_VOLUME_PPI kMembers{ProcessVolume,
                                               FindFileByType,
                                               FindFileByName,
                                               GetFileInfo<EFI_FV_FILE_INFO>,
                                               GetVolumeInfo,
                                               FindSectionByType,
                                               GetFileInfo<EFI_FV_FILE_INFO2>,
                                               FindSectionByType2,
                                               EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE,
                                               EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION};

constexpr FileSystem kFfs2{FileSystem::kSignature, false, kMembers};
constexpr FileSystem kFfs3{FileSystem::kSignature, true, kMembers};

constexpr EFI_PEI_PPI_DESCRIPTOR kFileSystems[] = {
    {kLastPpi, &kFirmwareFileSystem2Guid, &kFfs2.Ppi},
    {kLastPpi, &kFirmwareFileSystem3Guid, &kFfs3.Ppi},
};

}  // namespace

void InstallFileSystems(PEI_FOUNDATION_INSTANCE& Core) {
  for (const EFI_PEI_PPI_DESCRIPTOR& Descriptor : kFileSystems) {
    ASSERT_SUCCEEDS(PeiInstallPpi(Core.Services(), &Descriptor));
  }
}

void ReinstallFileSystems(PEI_FOUNDATION_INSTANCE& Core) {
  for (const EFI_PEI_PPI_DESCRIPTOR& Descriptor : kFileSystems) {
    const EFI_PEI_PPI_DESCRIPTOR* const Old = FindPpiDescriptor(Core, *Descriptor.Guid);
    ASSERT_SUCCEEDS(PeiReInstallPpi(Core.Services(), Old, &Descriptor));
    for (PEI_FOUNDATION_FV_RECORD& Volume : Core.Fv) {
      if (Volume.FvPpi == Old->Ppi) Volume.FvPpi = static_cast<FvPpi*>(Descriptor.Ppi);
    }
  }
}
