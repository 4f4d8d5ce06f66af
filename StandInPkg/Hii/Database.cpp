// The HII database protocol.
#include "Database.h"

#include <algorithm>

#include <Library/DevicePathLib.h>
#include <Library/HiiWalk.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>

namespace {

using PackageRun = HiiRecords<EFI_HII_PACKAGE_HEADER>;

constinit PoolVector<PackageList> mLists;

// Handles are never used twice, so a stale one cannot name a newer list.
constinit UINT64 mLastHandle = 0;

bool HasPackageOfType(const PackageSet& Set, UINT8 Type) {
  if (Type == EFI_HII_PACKAGE_TYPE_ALL) return true;
  if (Type == EFI_HII_PACKAGE_STRINGS) return !Set.Languages.empty();
  return std::ranges::any_of(PackageRun{Set.Others},
                             [Type](const auto& Package) { return Package.Type == Type; });
}

bool HasGuidPackage(const PackageSet& Set, const EFI_GUID& Guid) {
  return std::ranges::any_of(PackageRun{Set.Others}, [&Guid](const auto& Package) {
    return Package.Type == EFI_HII_PACKAGE_TYPE_GUID &&
           ByteReader{WholeOf(Package)}.ReadAt<EFI_GUID>(sizeof Package) == Guid;
  });
}

EFI_STATUS Parse(const EFI_HII_PACKAGE_LIST_HEADER& List, PackageSet& Set) {
  if (List.PackageLength < sizeof List) return EFI_INVALID_PARAMETER;
  for (const EFI_HII_PACKAGE_HEADER& Package : PackagesOf(List)) {
    if (Package.Type == EFI_HII_PACKAGE_END) return EFI_SUCCESS;
    if (Package.Type == EFI_HII_PACKAGE_STRINGS) {
      RETURN_IF_ERROR(Set.Languages.Append({}));
      RETURN_IF_ERROR(Set.Languages.back().Load(WholeOf(Package)));
    } else {
      RETURN_IF_ERROR(Set.Others.AppendAll(WholeOf(Package)));
    }
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS AddDevicePathPackage(EFI_HANDLE DriverHandle, PackageSet& Set) {
  const EFI_DEVICE_PATH_PROTOCOL* Path =
      DriverHandle != nullptr ? GetHandleDevicePath(DriverHandle) : nullptr;
  if (Path == nullptr || HasPackageOfType(Set, EFI_HII_PACKAGE_DEVICE_PATH)) return EFI_SUCCESS;
  const UINTN Size = UtilGetDevicePathSize(Path);
  RETURN_IF_ERROR(Set.Others.AppendAll(BytesOf(EFI_HII_PACKAGE_HEADER::Make(
      EFI_HII_PACKAGE_DEVICE_PATH, sizeof(EFI_HII_PACKAGE_HEADER) + Size))));
  return Set.Others.AppendAll(AsBytes(Path, Size));
}

EFI_STATUS Export(const PackageList& List, PoolBytes& Output) {
  const UINTN Start = Output.size();
  RETURN_IF_ERROR(Output.Resize(Start + sizeof(EFI_HII_PACKAGE_LIST_HEADER)));
  RETURN_IF_ERROR(Output.AppendAll(List.Packages.Others));
  for (const StringTable& Table : List.Packages.Languages) RETURN_IF_ERROR(Table.Export(Output));
  RETURN_IF_ERROR(Output.AppendAll(BytesOf(kHiiEndPackage)));
  WriteUnaligned(&Output[Start], EFI_HII_PACKAGE_LIST_HEADER{
                                     List.Guid, static_cast<UINT32>(Output.size() - Start)});
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI NewPackageList(const EFI_HII_DATABASE_PROTOCOL* /*This*/,
                                 const EFI_HII_PACKAGE_LIST_HEADER* Given, EFI_HANDLE DriverHandle,
                                 EFI_HII_HANDLE* Handle) {
  if (Given == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  PackageList List{ToPointer(++mLastHandle), Given->PackageListGuid, DriverHandle, {}};
  for (const PackageList& Other : mLists) {
    if (Other.Guid == List.Guid && Other.DriverHandle == DriverHandle) return EFI_INVALID_PARAMETER;
  }
  RETURN_IF_ERROR(Parse(*Given, List.Packages));
  RETURN_IF_ERROR(AddDevicePathPackage(DriverHandle, List.Packages));
  RETURN_IF_ERROR(mLists.Append(std::move(List)));
  *Handle = mLists.back().Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RemovePackageList(const EFI_HII_DATABASE_PROTOCOL* /*This*/,
                                    EFI_HII_HANDLE Handle) {
  const PackageList* List = FindPackageList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  mLists.Erase(List - mLists.begin());
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI UpdatePackageList(const EFI_HII_DATABASE_PROTOCOL* /*This*/,
                                    EFI_HII_HANDLE Handle,
                                    const EFI_HII_PACKAGE_LIST_HEADER* Given) {
  if (Given == nullptr) return EFI_INVALID_PARAMETER;
  PackageList* List = FindPackageList(Handle);
  if (List == nullptr) return EFI_NOT_FOUND;
  PackageSet New;
  RETURN_IF_ERROR(Parse(*Given, New));

  PoolBytes Kept;
  for (const EFI_HII_PACKAGE_HEADER& Package : PackageRun{List->Packages.Others}) {
    if (!HasPackageOfType(New, Package.Type)) RETURN_IF_ERROR(Kept.AppendAll(WholeOf(Package)));
  }
  RETURN_IF_ERROR(New.Others.AppendAll(Kept));
  if (New.Languages.empty()) New.Languages = std::move(List->Packages.Languages);
  List->Packages = std::move(New);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ListPackageLists(const EFI_HII_DATABASE_PROTOCOL* /*This*/, UINT8 PackageType,
                                   const EFI_GUID* PackageGuid, UINTN* HandleBufferLength,
                                   EFI_HII_HANDLE* Handle) {
  const bool IsByGuid = PackageType == EFI_HII_PACKAGE_TYPE_GUID;
  if (HandleBufferLength == nullptr || IsByGuid != (PackageGuid != nullptr)) {
    return EFI_INVALID_PARAMETER;
  }
  PoolBytes Found;
  for (const PackageList& List : mLists) {
    if (IsByGuid ? HasGuidPackage(List.Packages, *PackageGuid)
                 : HasPackageOfType(List.Packages, PackageType)) {
      RETURN_IF_ERROR(Found.AppendAll(BytesOf(List.Handle)));
    }
  }
  return Found.empty() ? EFI_NOT_FOUND : CopyToCaller(Found, *HandleBufferLength, Handle);
}

EFI_STATUS EFIAPI ExportPackageLists(const EFI_HII_DATABASE_PROTOCOL* /*This*/,
                                     EFI_HII_HANDLE Handle, UINTN* BufferSize,
                                     EFI_HII_PACKAGE_LIST_HEADER* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  PoolBytes Output;
  for (const PackageList& List : mLists) {
    if (Handle == nullptr || Handle == List.Handle) RETURN_IF_ERROR(Export(List, Output));
  }
  return Output.empty() ? EFI_NOT_FOUND : CopyToCaller(Output, *BufferSize, Buffer);
}

EFI_STATUS EFIAPI GetPackageListHandle(const EFI_HII_DATABASE_PROTOCOL* /*This*/,
                                       EFI_HII_HANDLE Handle, EFI_HANDLE* DriverHandle) {
  const PackageList* List = FindPackageList(Handle);
  if (List == nullptr || DriverHandle == nullptr) return EFI_INVALID_PARAMETER;
  *DriverHandle = List->DriverHandle;
  return EFI_SUCCESS;
}

}  // namespace

PackageList* FindPackageList(EFI_HII_HANDLE Handle) {
  PackageList* Found = std::ranges::find(mLists, Handle, &PackageList::Handle);
  return Found != mLists.end() ? Found : nullptr;
}

EFI_STATUS CopyToCaller(ByteSpan Data, UINTN& BufferSize, void* Buffer) {
  if (BufferSize != 0 && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  if (std::exchange(BufferSize, Data.size()) < Data.size()) return EFI_BUFFER_TOO_SMALL;
  CopyMem(Buffer, Data.data(), Data.size());
  return EFI_SUCCESS;
}

constinit EFI_HII_DATABASE_PROTOCOL gDatabaseProtocol = {
    .NewPackageList = NewPackageList,
    .RemovePackageList = RemovePackageList,
    .UpdatePackageList = UpdatePackageList,
    .ListPackageLists = ListPackageLists,
    .ExportPackageLists = ExportPackageLists,
    .RegisterPackageNotify = kAnswer<EFI_UNSUPPORTED>,
    .UnregisterPackageNotify = kAnswer<EFI_UNSUPPORTED>,
    .FindKeyboardLayouts = kAnswer<EFI_UNSUPPORTED>,
    .GetKeyboardLayout = kAnswer<EFI_UNSUPPORTED>,
    .SetKeyboardLayout = kAnswer<EFI_UNSUPPORTED>,
    .GetPackageListHandle = GetPackageListHandle,
};
