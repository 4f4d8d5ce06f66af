// The device path utilities protocol, and the installation of all three protocols.
#include <Library/DevicePathProtocolsLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathFromText.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>

#include "NodeForms.h"

namespace {

using Path = EFI_DEVICE_PATH_PROTOCOL;

constexpr Path kEndOfInstance{
    END_DEVICE_PATH_TYPE, END_INSTANCE_DEVICE_PATH_SUBTYPE, {sizeof(Path), 0}};

// The bytes before the first end node of the wanted kind; nothing if a node is too short to pass.
std::optional<ByteSpan> NodesOf(const Path* First, bool (*IsEnd)(const void*) = IsDevicePathEnd) {
  if (First == nullptr) return ByteSpan{};
  const Path* Node = First;
  for (; !IsEnd(Node); Node = GetNextDevicePathNode(Node)) {
    if (GetDevicePathNodeLength(Node) < sizeof(Path)) return std::nullopt;
  }
  return AsBytes(First, ToAddress(Node) - ToAddress(First));
}

Path* Join(std::initializer_list<std::optional<ByteSpan>> Pieces) {
  UINTN Size = 0;
  for (const auto& Piece : Pieces) {
    if (!Piece) return nullptr;
    Size += Piece->size();
  }
  PoolBytes Result;
  if (EFI_ERROR(Result.Reserve(Size + sizeof(Path)))) return nullptr;
  for (const auto& Piece : Pieces) Result.AppendAll(*Piece);
  Result.AppendAll(BytesOf(kEndDevicePathNode));
  return reinterpret_cast<Path*>(Result.Release());
}

UINTN EFIAPI GetSize(const Path* DevicePath) {
  const auto Nodes = NodesOf(DevicePath);
  return DevicePath != nullptr && Nodes ? Nodes->size() + sizeof(Path) : 0;
}

Path* EFIAPI Duplicate(const Path* DevicePath) {
  return DevicePath != nullptr ? Join({NodesOf(DevicePath)}) : nullptr;
}

Path* EFIAPI AppendPath(const Path* First, const Path* Second) {
  return Join({NodesOf(First), NodesOf(Second)});
}

Path* EFIAPI AppendNode(const Path* DevicePath, const Path* Node) {
  if (Node == nullptr || IsDevicePathEnd(Node)) return Join({NodesOf(DevicePath)});
  const UINTN Length = GetDevicePathNodeLength(Node);
  return Length >= sizeof(Path) ? Join({NodesOf(DevicePath), AsBytes(Node, Length)}) : nullptr;
}

Path* EFIAPI AppendInstance(const Path* DevicePath, const Path* Instance) {
  if (DevicePath == nullptr || Instance == nullptr) return Duplicate(Instance);
  return Join({NodesOf(DevicePath), BytesOf(kEndOfInstance), NodesOf(Instance)});
}

Path* EFIAPI GetNextInstance(const Path** DevicePath, UINTN* Size) {
  if (Size != nullptr) *Size = 0;
  if (DevicePath == nullptr || *DevicePath == nullptr) return nullptr;
  const auto Nodes = NodesOf(*DevicePath, IsEndTypeDevicePathNode);
  Path* const Instance = Join({Nodes});
  if (Instance == nullptr) return nullptr;
  const Path* const End = AtOffset<Path>(*DevicePath, Nodes->size());
  *DevicePath = IsDevicePathEnd(End) ? nullptr : End + 1;
  if (Size != nullptr) *Size = Nodes->size() + sizeof(Path);
  return Instance;
}

BOOLEAN EFIAPI IsMultiInstance(const Path* DevicePath) {
  const auto All = NodesOf(DevicePath);
  return All && NodesOf(DevicePath, IsEndTypeDevicePathNode)->size() != All->size();
}

Path* EFIAPI CreateNode(UINT8 Type, UINT8 SubType, UINT16 Length) {
  auto Node = Length >= sizeof(Path) ? PoolDevicePath::Zeroed(Length) : nullptr;
  if (!Node) return nullptr;
  Node->Type = Type;
  Node->SubType = SubType;
  WriteDevicePathNodeLength(Node.Get(), Length);
  return Node.Release();
}

constinit EFI_DEVICE_PATH_UTILITIES_PROTOCOL mUtilities{
    GetSize,        Duplicate,       AppendPath,      AppendNode,
    AppendInstance, GetNextInstance, IsMultiInstance, CreateNode};
constinit EFI_DEVICE_PATH_TO_TEXT_PROTOCOL mToText{PathText::NodeToText, PathText::PathToText};
constinit EFI_DEVICE_PATH_FROM_TEXT_PROTOCOL mFromText{PathText::TextToNode, PathText::TextToPath};

}  // namespace

EFI_STATUS InstallDevicePathProtocols() {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &mUtilities.kGuid, &mUtilities,
                                                &mToText.kGuid, &mToText, &mFromText.kGuid,
                                                &mFromText, nullptr);
}
