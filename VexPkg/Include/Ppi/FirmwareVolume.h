// The PI firmware-volume PPI: the parser of one file system, installed under that file system's
// GUID.
#pragma once

#include <Pi/PeiServices.h>

// A PPI with these two has the members GetFileInfo2 and FindSectionByType2.
inline constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_SIGNATURE = MakeSignature("PFVP");
inline constexpr UINT32 EFI_PEI_FIRMWARE_VOLUME_PPI_REVISION = 0x00010030;

struct EFI_PEI_FIRMWARE_VOLUME_PPI {
  using Self = const EFI_PEI_FIRMWARE_VOLUME_PPI;

  EFI_STATUS(EFIAPI* ProcessVolume)(Self* This, void* Buffer, UINTN BufferSize,
                                    EFI_PEI_FV_HANDLE* FvHandle);

  // The next file after *FileHandle, or the first when that is nullptr.
  EFI_STATUS(EFIAPI* FindFileByType)(Self* This, EFI_FV_FILETYPE SearchType,
                                     EFI_PEI_FV_HANDLE FvHandle, EFI_PEI_FILE_HANDLE* FileHandle);

  // When *FvHandle is nullptr, searches every volume and stores the one that holds the file.
  EFI_STATUS(EFIAPI* FindFileByName)(Self* This, const EFI_GUID* FileName,
                                     EFI_PEI_FV_HANDLE* FvHandle, EFI_PEI_FILE_HANDLE* FileHandle);

  EFI_STATUS(EFIAPI* GetFileInfo)(Self* This, EFI_PEI_FILE_HANDLE FileHandle,
                                  EFI_FV_FILE_INFO* FileInfo);
  EFI_STATUS(EFIAPI* GetVolumeInfo)(Self* This, EFI_PEI_FV_HANDLE FvHandle,
                                    EFI_FV_INFO* VolumeInfo);
  EFI_STATUS(EFIAPI* FindSectionByType)(Self* This, EFI_SECTION_TYPE SearchType,
                                        EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);
  EFI_STATUS(EFIAPI* GetFileInfo2)(Self* This, EFI_PEI_FILE_HANDLE FileHandle,
                                   EFI_FV_FILE_INFO2* FileInfo);

  // Instances count from 0, depth first through encapsulating sections.
  EFI_STATUS(EFIAPI* FindSectionByType2)(Self* This, EFI_SECTION_TYPE SearchType,
                                         UINTN SearchInstance, EFI_PEI_FILE_HANDLE FileHandle,
                                         void** SectionData, UINT32* AuthenticationStatus);
  UINT32 Signature;
  UINT32 Revision;
};
static_assert(sizeof(EFI_PEI_FIRMWARE_VOLUME_PPI) == 72);
