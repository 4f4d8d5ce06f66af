// Searches of the handle database.
#include <optional>

#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Support/PoolPtr.h>

#include "HandleDatabase.h"

namespace BootServices {
namespace {

void VisitMatches(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol, const void* SearchKey,
                  auto Visit) {
  if (Type == AllHandles) {
    for (const HandleRecord& Handle : gHandles) Visit(Handle.Key);
  } else if (Type == ByProtocol) {
    for (const InterfaceRecord& Interface : gInterfaces) {
      if (Interface.Protocol == *Protocol) Visit(Interface.Handle);
    }
  } else if (const InterfaceRecord* const Interface = NextUnreported(SearchKey)) {
    Visit(Interface->Handle);
  }
}

// How many bytes of Path's first instance the nodes of Prefix match, if all of them do.
std::optional<UINTN> MatchPrefix(const EFI_DEVICE_PATH_PROTOCOL* Prefix,
                                 const EFI_DEVICE_PATH_PROTOCOL* Path) {
  UINTN Matched = 0;
  for (; !IsEndTypeDevicePathNode(Prefix); Prefix = GetNextDevicePathNode(Prefix)) {
    const auto* const Node = AtOffset<EFI_DEVICE_PATH_PROTOCOL>(Path, Matched);
    const UINTN Length = GetDevicePathNodeLength(Prefix);
    if (Length < sizeof *Node || Length != GetDevicePathNodeLength(Node) ||
        CompareMem(Prefix, Node, Length) != 0) {
      return std::nullopt;
    }
    Matched += Length;
  }
  return Matched;
}

}  // namespace

EFI_STATUS EFIAPI LocateHandle(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                               void* SearchKey, UINTN* BufferSize, EFI_HANDLE* Buffer) {
  if (Type > ByProtocol || (Type == ByProtocol && Protocol == nullptr) ||
      (Type == ByRegisterNotify && SearchKey == nullptr) || BufferSize == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const DatabaseLock Lock;
  UINTN Needed = 0;
  VisitMatches(Type, Protocol, SearchKey, [&](EFI_HANDLE) { Needed += sizeof(EFI_HANDLE); });
  if (Needed == 0) return EFI_NOT_FOUND;
  if (std::exchange(*BufferSize, Needed) < Needed) return EFI_BUFFER_TOO_SMALL;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;

  VisitMatches(Type, Protocol, SearchKey, [&](EFI_HANDLE Handle) { *Buffer++ = Handle; });
  if (Type == ByRegisterNotify) MarkReported(SearchKey, *NextUnreported(SearchKey));
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateHandleBuffer(EFI_LOCATE_SEARCH_TYPE Type, const EFI_GUID* Protocol,
                                     void* SearchKey, UINTN* Count, EFI_HANDLE** Buffer) {
  if (Count == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  *Count = 0;
  *Buffer = nullptr;
  const DatabaseLock Lock;
  UINTN Size = 0;
  const EFI_STATUS Status = LocateHandle(Type, Protocol, SearchKey, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return Status;

  auto Handles = PoolPtr<EFI_HANDLE>::Zeroed(Size);
  if (!Handles) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(LocateHandle(Type, Protocol, SearchKey, &Size, Handles.Get()));
  *Count = Size / sizeof(EFI_HANDLE);
  *Buffer = Handles.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* Protocol, void* Registration, void** Interface) {
  if (Protocol == nullptr || Interface == nullptr) return EFI_INVALID_PARAMETER;
  *Interface = nullptr;
  const DatabaseLock Lock;
  const InterfaceRecord* const Found =
      Registration != nullptr
          ? NextUnreported(Registration)
          : gInterfaces.FindIf([&](const auto& Record) { return Record.Protocol == *Protocol; });
  if (Found == nullptr) return EFI_NOT_FOUND;
  if (Registration != nullptr) MarkReported(Registration, *Found);
  *Interface = Found->Interface;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LocateDevicePath(const EFI_GUID* Protocol, const EFI_DEVICE_PATH_PROTOCOL** Path,
                                   EFI_HANDLE* Device) {
  if (Protocol == nullptr || Path == nullptr || *Path == nullptr) return EFI_INVALID_PARAMETER;
  const DatabaseLock Lock;
  std::optional<UINTN> Longest;
  EFI_HANDLE Best = nullptr;
  VisitMatches(ByProtocol, Protocol, nullptr, [&](EFI_HANDLE Handle) {
    const InterfaceRecord* const Own = FindInterface(Handle, EFI_DEVICE_PATH_PROTOCOL::kGuid);
    if (Own == nullptr || Own->Interface == nullptr) return;
    const auto Matched = MatchPrefix(static_cast<EFI_DEVICE_PATH_PROTOCOL*>(Own->Interface), *Path);
    if (Matched <= Longest) return;
    Longest = Matched;
    Best = Handle;
  });
  if (!Longest) return EFI_NOT_FOUND;
  if (Device == nullptr) return EFI_INVALID_PARAMETER;
  *Device = Best;
  *Path = AtOffset<EFI_DEVICE_PATH_PROTOCOL>(*Path, *Longest);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ProtocolsPerHandle(EFI_HANDLE Handle, EFI_GUID*** Protocols, UINTN* Count) {
  const DatabaseLock Lock;
  const HandleRecord* const Owner = FindHandle(Handle);
  if (Owner == nullptr || Protocols == nullptr || Count == nullptr) return EFI_INVALID_PARAMETER;

  // The GUIDs follow the pointers, so that they outlive an interface that the caller goes on to
  // remove.
  const UINTN Total = Owner->Interfaces.Count();
  auto Result = PoolPtr<EFI_GUID*>::Zeroed(Total * (sizeof(EFI_GUID*) + sizeof(EFI_GUID)));
  if (!Result) return EFI_OUT_OF_RESOURCES;
  auto* const Guids = AtOffset<EFI_GUID>(Result.Get(), Total * sizeof(EFI_GUID*));
  UINTN Index = Total;
  for (const InterfaceRecord& Interface : Owner->Interfaces) {
    Guids[--Index] = Interface.Protocol;  // Newest first.
    Result[Index] = &Guids[Index];
  }
  *Count = Total;
  *Protocols = Result.Release();
  return EFI_SUCCESS;
}

}  // namespace BootServices
