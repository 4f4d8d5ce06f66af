// The UEFI HII database protocol: the package lists that drivers and applications publish.
#pragma once

#include <Base/Status.h>
#include <Uefi/Hii.h>

struct EFI_HII_KEYBOARD_LAYOUT;

using EFI_HII_DATABASE_NOTIFY = EFI_STATUS(EFIAPI*)(UINT8 PackageType, const EFI_GUID* PackageGuid,
                                                    const EFI_HII_PACKAGE_HEADER* Package,
                                                    EFI_HII_HANDLE Handle, UINTN NotifyType);

// Every member answers EFI_NOT_FOUND for a handle that is not in the database, and
// EFI_INVALID_PARAMETER for a missing argument.
struct EFI_HII_DATABASE_PROTOCOL {
  static constexpr EFI_GUID kGuid = "EF9FC172-A1B2-4693-B327-6D32FC416042"_guid;

  // Copies the list. The device path of DriverHandle, if it has one, is added as a package.
  // EFI_INVALID_PARAMETER  The list is malformed, or DriverHandle has one of this GUID already.
  EFI_STATUS(EFIAPI* NewPackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                     const EFI_HII_PACKAGE_LIST_HEADER* PackageList,
                                     EFI_HANDLE DriverHandle, EFI_HII_HANDLE* Handle);

  EFI_STATUS(EFIAPI* RemovePackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        EFI_HII_HANDLE Handle);

  // Replaces the packages of the types that PackageList holds, and keeps the others.
  EFI_STATUS(EFIAPI* UpdatePackageList)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        EFI_HII_HANDLE Handle,
                                        const EFI_HII_PACKAGE_LIST_HEADER* PackageList);

  // The lists that hold a package of PackageType, oldest first. The length is in bytes.
  // EFI_BUFFER_TOO_SMALL  *HandleBufferLength is now the size needed.
  // EFI_NOT_FOUND         There is none.
  EFI_STATUS(EFIAPI* ListPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This, UINT8 PackageType,
                                       const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                       EFI_HII_HANDLE* Handle);

  // One list as it is now, or with no handle all of them, one after the other.
  // EFI_BUFFER_TOO_SMALL  *BufferSize is now the size needed.
  EFI_STATUS(EFIAPI* ExportPackageLists)(const EFI_HII_DATABASE_PROTOCOL* This,
                                         EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                         EFI_HII_PACKAGE_LIST_HEADER* Buffer);

  EFI_STATUS(EFIAPI* RegisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This,
                                            UINT8 PackageType, const EFI_GUID* PackageGuid,
                                            EFI_HII_DATABASE_NOTIFY PackageNotifyFn,
                                            UINTN NotifyType, EFI_HANDLE* NotifyHandle);
  EFI_STATUS(EFIAPI* UnregisterPackageNotify)(const EFI_HII_DATABASE_PROTOCOL* This,
                                              EFI_HANDLE NotificationHandle);
  EFI_STATUS(EFIAPI* FindKeyboardLayouts)(const EFI_HII_DATABASE_PROTOCOL* This,
                                          UINT16* KeyGuidBufferLength, EFI_GUID* KeyGuidBuffer);
  EFI_STATUS(EFIAPI* GetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        const EFI_GUID* KeyGuid, UINT16* KeyboardLayoutLength,
                                        EFI_HII_KEYBOARD_LAYOUT* KeyboardLayout);
  EFI_STATUS(EFIAPI* SetKeyboardLayout)(const EFI_HII_DATABASE_PROTOCOL* This,
                                        const EFI_GUID* KeyGuid);

  // The handle that the list was published for.
  // EFI_INVALID_PARAMETER  Also for a list that is not in the database.
  EFI_STATUS(EFIAPI* GetPackageListHandle)(const EFI_HII_DATABASE_PROTOCOL* This,
                                           EFI_HII_HANDLE PackageListHandle,
                                           EFI_HANDLE* DriverHandle);
};
static_assert(sizeof(EFI_HII_DATABASE_PROTOCOL) == 88);
