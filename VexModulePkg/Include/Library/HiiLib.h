// Publishing packages in the HII database, and reading and writing their strings. The rest of the
// library UefiHiiLib: HiiOpCodeLib.h changes forms at run time, HiiConfigLib.h serves varstores.
#pragma once

#include <initializer_list>

#include <Library/HiiPackages.h>
#include <Library/HiiServicesLib.h>
#include <Support/PoolPtr.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>

// Makes the package list of Packages, in their order.
// EFI_NOT_FOUND  They add up to nothing.
// EFI_OUT_OF_RESOURCES
EFI_STATUS HiiBuildPackageList(const EFI_GUID& PackageListGuid,
                               std::initializer_list<HiiPackages> Packages,
                               PoolPtr<EFI_HII_PACKAGE_LIST_HEADER>& List);

// Adds that list to the database for DeviceHandle (optional). Null on failure.
EFI_HII_HANDLE HiiPublishPackages(const EFI_GUID& PackageListGuid, EFI_HANDLE DeviceHandle,
                                  std::initializer_list<HiiPackages> Packages);

// A failure is an assertion.
void HiiRemovePackageList(EFI_HII_HANDLE HiiHandle);

// A copy of the list as it is now. Fails as ExportPackageLists does, or with EFI_OUT_OF_RESOURCES.
EFI_STATUS HiiExportPackageList(EFI_HII_HANDLE HiiHandle,
                                PoolPtr<EFI_HII_PACKAGE_LIST_HEADER>& List);

// Every list in the database, oldest first. Empty on failure.
PoolVector<EFI_HII_HANDLE> HiiGetAllHandles();

// The list's languages, separated by ';'. Null on failure.
PoolAsciiString HiiGetLanguageList(EFI_HII_HANDLE HiiHandle);

// The string in the first of these that the list has: Language, the platform's language, its own
// first language. Null if that language has no such string. StringId 0 is an assertion.
PoolString HiiFetchString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                          const CHAR8* Language = nullptr);

// The same in exactly Language.
PoolString HiiFetchStringIn(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                            const CHAR8* Language);

// Stores String in every language of the list but the "x-UEFI" ones, under a new id if StringId is
// 0. Returns the id; 0 on failure, or if there is no such language.
EFI_STRING_ID HiiStoreString(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                             const CHAR16* String);

// The same for a caller that stores many strings into one list, with the list's languages as
// HiiGetLanguageList gave them once for all.
EFI_STRING_ID HiiStoreStringIn(EFI_HII_HANDLE HiiHandle, EFI_STRING_ID StringId,
                               const CHAR16* String, std::string_view Languages);
