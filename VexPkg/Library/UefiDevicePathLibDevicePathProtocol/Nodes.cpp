// What needs no protocol: the nodes themselves.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>

namespace {

constexpr UINTN kHeaderSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

EFI_DEVICE_PATH_PROTOCOL& HeaderOf(const void* Node) {
  ASSERT_NOT_NULL(Node);
  return *ToPointer<EFI_DEVICE_PATH_PROTOCOL>(ToAddress(Node));
}

}  // namespace

UINT8 DevicePathType(const void* Node) { return HeaderOf(Node).Type; }
UINT8 DevicePathSubType(const void* Node) { return HeaderOf(Node).SubType; }
UINTN GetDevicePathNodeLength(const void* Node) {
  return ReadUnaligned<UINT16>(HeaderOf(Node).Length);
}

EFI_DEVICE_PATH_PROTOCOL* GetNextDevicePathNode(const void* Node) {
  return &HeaderOf(AtOffset(Node, GetDevicePathNodeLength(Node)));
}

bool IsEndTypeDevicePathNode(const void* Node) {
  return DevicePathType(Node) == END_DEVICE_PATH_TYPE;
}

bool IsDevicePathEnd(const void* Node) {
  return IsEndTypeDevicePathNode(Node) && DevicePathSubType(Node) == END_ENTIRE_DEVICE_PATH_SUBTYPE;
}

void WriteEndDevicePathNode(void* Node) { HeaderOf(Node) = kEndDevicePathNode; }

UINT16 WriteDevicePathNodeLength(void* Node, UINTN Length) {
  ASSERT_TEXT(Length >= kHeaderSize && Length <= UINT16_MAX,
              "(Length >= sizeof (EFI_DEVICE_PATH_PROTOCOL)) && (Length < 0x00010000)");
  return WriteUnalignedUint16(HeaderOf(Node).Length, Length);
}

bool IsDevicePathValid(const EFI_DEVICE_PATH_PROTOCOL* DevicePath, UINTN MaxSize) {
  ASSERT_NOT_NULL(DevicePath);
  UINTN Room = MaxSize != 0 ? MaxSize : SIZE_MAX;
  if (Room < kHeaderSize) return false;
  const EFI_DEVICE_PATH_PROTOCOL* Node = DevicePath;
  for (; !IsDevicePathEnd(Node); Node = GetNextDevicePathNode(Node)) {
    const UINTN Length = GetDevicePathNodeLength(Node);
    // The next header must fit as well.
    if (Length < kHeaderSize || Length > Room - kHeaderSize) return false;
    Room -= Length;
    if (NodeAs<FILEPATH_DEVICE_PATH>(Node) != nullptr &&
        ReadUnaligned<CHAR16>(AtOffset(Node, Length - sizeof(CHAR16))) != 0)
      return false;
  }
  return GetDevicePathNodeLength(Node) == kHeaderSize;
}

const EFI_GUID* GetFvFileNameGuid(const EFI_DEVICE_PATH_PROTOCOL* FvDevicePathNode) {
  ASSERT_NOT_NULL(FvDevicePathNode);
  if (NodeAs<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>(FvDevicePathNode) == nullptr) return nullptr;
  return AtOffset<EFI_GUID>(FvDevicePathNode, kHeaderSize);
}
