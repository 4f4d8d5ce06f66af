// The services for volumes, files and sections. Each goes to the PPI of the volume concerned.
#pragma once

#include "Instance.h"

EFI_STATUS EFIAPI PeiFfsFindNextVolume(const EFI_PEI_SERVICES** PeiServices, UINTN Instance,
                                       EFI_PEI_FV_HANDLE* VolumeHandle);
EFI_STATUS EFIAPI PeiFfsFindNextFile(const EFI_PEI_SERVICES** PeiServices,
                                     EFI_FV_FILETYPE SearchType, EFI_PEI_FV_HANDLE VolumeHandle,
                                     EFI_PEI_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI PeiFfsFindFileByName(const EFI_GUID* FileName, EFI_PEI_FV_HANDLE VolumeHandle,
                                       EFI_PEI_FILE_HANDLE* FileHandle);
EFI_STATUS EFIAPI PeiFfsGetVolumeInfo(EFI_PEI_FV_HANDLE VolumeHandle, EFI_FV_INFO* VolumeInfo);
EFI_STATUS EFIAPI PeiFfsGetFileInfo(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO* FileInfo);
EFI_STATUS EFIAPI PeiFfsGetFileInfo2(EFI_PEI_FILE_HANDLE FileHandle, EFI_FV_FILE_INFO2* FileInfo);
EFI_STATUS EFIAPI PeiFfsFindSectionData(const EFI_PEI_SERVICES** PeiServices,
                                        EFI_SECTION_TYPE SectionType,
                                        EFI_PEI_FILE_HANDLE FileHandle, void** SectionData);
EFI_STATUS EFIAPI PeiFindSectionData3(const EFI_PEI_SERVICES** PeiServices,
                                      EFI_SECTION_TYPE SectionType, UINTN SectionInstance,
                                      EFI_PEI_FILE_HANDLE FileHandle, void** SectionData,
                                      UINT32* AuthenticationStatus);

PEI_FOUNDATION_FV_RECORD* VolumeWithHandle(const PEI_FOUNDATION_INSTANCE& Core,
                                           EFI_PEI_FV_HANDLE VolumeHandle);

// The innermost of the volumes around the file, or nullptr.
PEI_FOUNDATION_FV_RECORD* VolumeOfFile(const PEI_FOUNDATION_INSTANCE& Core,
                                       EFI_PEI_FILE_HANDLE FileHandle);

// Whether the PPI has the two members that report an authentication status.
bool ReportsAuthentication(const EFI_PEI_FIRMWARE_VOLUME_PPI& Ppi);

// The services do not tell a section's size. This is the most that its data can span: the rest of
// the file, or of the stream that was extracted from it.
ByteSpan BoundSectionData(const PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle,
                          const void* SectionData);
