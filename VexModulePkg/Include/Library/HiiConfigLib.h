// For the driver behind a form set: the handle that the browser finds it on, configuration headers,
// and the values that the browser holds while a page is edited.
#pragma once

#include <Library/HiiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/HiiConfigAccess.h>

// A package list, published for a handle that carries a vendor device path and the driver's
// configuration access protocol.
struct HiiPage {
  // The path is ParentPath (optional), then a hardware vendor node of VendorGuid. A new handle is
  // made unless DriverHandle is set. A failure undoes everything.
  // EFI_ALREADY_STARTED   Another handle has that path.
  // EFI_OUT_OF_RESOURCES  Also when the database refuses the list.
  EFI_STATUS Publish(const EFI_GUID& VendorGuid, EFI_HII_CONFIG_ACCESS_PROTOCOL& Access,
                     const EFI_GUID& PackageListGuid, std::initializer_list<HiiPackages> Packages,
                     const EFI_DEVICE_PATH_PROTOCOL* ParentPath = nullptr);

  // Removes the list and uninstalls the two protocols, whose status it returns. Does nothing for a
  // page that is not published.
  EFI_STATUS Withdraw();

  EFI_HANDLE DriverHandle = nullptr;
  EFI_HII_HANDLE HiiHandle = nullptr;
  EFI_HII_CONFIG_ACCESS_PROTOCOL* ConfigAccess = nullptr;
  PoolPtr<EFI_DEVICE_PATH_PROTOCOL> DevicePath;
};

// The members for a form set without a varstore: EFI_NOT_FOUND with *Progress at the start, or
// EFI_INVALID_PARAMETER.
EFI_STATUS EFIAPI NoVarstoreExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                          const CHAR16* Request, const CHAR16** Progress,
                                          EFI_STRING* Results);
EFI_STATUS EFIAPI NoVarstoreRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                        const CHAR16* Configuration, const CHAR16** Progress);

// For strings of which only the elements after the header matter.
inline constexpr std::u16string_view kHiiPlaceholderHeader =
    u"GUID=00000000000000000000000000000000&NAME=0000&PATH=00";

// "GUID=...&NAME=...&PATH=..." in lower-case digits; without a DriverHandle the path is empty.
// Null if the handle has no device path, or the pool is exhausted.
PoolString HiiConstructConfigHdr(const EFI_GUID& VarstoreGuid, const CHAR16* VarstoreName,
                                 EFI_HANDLE DriverHandle);

// Whether both strings hold StartKey and a StopKey after it, with the same text between them.
bool HiiCompareSubString(const CHAR16* FirstString, const CHAR16* SecondString,
                         const CHAR16* StartKey, const CHAR16* StopKey);

// Whether the header names this varstore, in lower-case digits. The path is not compared.
bool HiiConfigHdrMatches(const CHAR16* ConfigHdr, const EFI_GUID& VarstoreGuid,
                         const CHAR16* VarstoreName);

// The last part of an ExtractConfig: answers Request from Block. A request that is null or names no
// offset stands for the whole block, and leaves *Progress null or at its end.
// EFI_OUT_OF_RESOURCES, and the failures of BlockToConfig
EFI_STATUS HiiAnswerConfigRequest(const EFI_GUID& VarstoreGuid, const CHAR16* VarstoreName,
                                  EFI_HANDLE DriverHandle, std::span<const UINT8> Block,
                                  const CHAR16* Request, const CHAR16** Progress,
                                  EFI_STRING* Results);

// The following work while the browser is calling the driver. Without a GUID and a name they mean
// the varstore of the form set being shown.

// Gives the browser ResultsText, which starts at "OFFSET=", or without it retrieves the browser's
// text. Returns a copy of the text that was exchanged; null on failure.
PoolString HiiGetOrSetBrowserData(const EFI_GUID* VarstoreGuid, const CHAR16* VarstoreName,
                                  const CHAR16* ResultsText);

// Bytes for which the browser has no value stay as they are.
bool HiiGetBrowserDataBlock(const EFI_GUID* VarstoreGuid, const CHAR16* VarstoreName,
                            UINTN BlockSize, void* Block);
bool HiiSetBrowserDataBlock(const EFI_GUID* VarstoreGuid, const CHAR16* VarstoreName,
                            UINTN BufferSize, const void* Buffer);
