// The checks of a drvcfg file before anything in it is used.
#include "HiiPackageFile.h"

#include <Library/DevicePathLib.h>

namespace {

bool PackagesAreValid(ByteSpan List) {
  ByteReader Packages{List};
  Packages.Skip(sizeof(EFI_HII_PACKAGE_LIST_HEADER));
  while (!Packages.AtEnd()) {
    const UINTN At = Packages.Position();
    const auto Package = Packages.Read<EFI_HII_PACKAGE_HEADER>();
    if (!Package) return false;
    const UINTN Length = Package->Length();
    if (Length < sizeof(EFI_HII_PACKAGE_HEADER) || Length > List.size() - At) return false;
    if (Package->Type == EFI_HII_PACKAGE_DEVICE_PATH) {
      const UINTN PathSize = Length - sizeof(EFI_HII_PACKAGE_HEADER);
      const auto* Path = reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(
          List.data() + At + sizeof(EFI_HII_PACKAGE_HEADER));
      if (PathSize == 0 || !IsDevicePathValid(Path, PathSize)) return false;
    }
    if (Package->Type == EFI_HII_PACKAGE_END) return true;
    Packages.Seek(At + Length);
  }
  return true;
}

}  // namespace

bool HiiPackageFileIsValid(ByteSpan Bytes) {
  if (Bytes.empty()) return false;
  ByteReader Lists{Bytes};
  while (!Lists.AtEnd()) {
    const UINTN Start = Lists.Position();
    const auto Header = Lists.Read<EFI_HII_PACKAGE_LIST_HEADER>();
    if (!Header) return false;
    const UINTN Length = Header->PackageLength;
    if (Length < sizeof(EFI_HII_PACKAGE_LIST_HEADER) || Length > Bytes.size() - Start) return false;
    if (!PackagesAreValid(Bytes.subspan(Start, Length))) return false;
    Lists.Seek(Start + Length);
  }
  return true;
}
