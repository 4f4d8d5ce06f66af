// The package lists of a drvcfg file, as the HII database exports them one after the other.
#pragma once

#include <Protocol/DevicePath.h>
#include <Support/ByteReader.h>
#include <Uefi/Hii.h>

// Whether Bytes is a sequence of at least one package list, each at least its header long and
// within Bytes, each package at least its header long and within its list, and each device path
// package's path ended within its package. Nothing else of a file is read before this holds.
bool HiiPackageFileIsValid(ByteSpan Bytes);

// Calls Visit(List, Path) for each device path package, list after list; a list ends at its end
// package. Bytes must be valid. Stops when Visit returns false.
template <typename Visitor>
void HiiPackageFileForEachPath(ByteSpan Bytes, Visitor&& Visit) {
  ByteReader Lists{Bytes};
  while (!Lists.AtEnd()) {
    const UINTN Start = Lists.Position();
    const auto Header = Lists.Read<EFI_HII_PACKAGE_LIST_HEADER>();
    if (!Header) return;
    const auto* List = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.data() + Start);
    ByteReader Packages{Bytes.subspan(Start, Header->PackageLength)};
    Packages.Skip(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
    while (!Packages.AtEnd()) {
      const UINTN At = Packages.Position();
      const auto Package = Packages.Read<EFI_HII_PACKAGE_HEADER>();
      if (!Package || Package->Type == EFI_HII_PACKAGE_END) break;
      if (Package->Type == EFI_HII_PACKAGE_DEVICE_PATH) {
        const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
            Bytes.data() + Start + At + sizeof(EFI_HII_PACKAGE_HEADER));
        if (!Visit(List, Path)) return;
      }
      Packages.Seek(At + Package->Length());
    }
    Lists.Seek(Start + Header->PackageLength);
  }
}
