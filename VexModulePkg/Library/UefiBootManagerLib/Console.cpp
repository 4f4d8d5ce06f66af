// The consoles that ConIn, ConOut and ErrOut name, and the system table's entries for them.
#include <algorithm>

#include <Library/MemoryLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

#include "Internal.h"

namespace {

constexpr const CHAR16* kConsoleNames[] = {EFI_CON_IN_VARIABLE_NAME, EFI_CON_OUT_VARIABLE_NAME,
                                           EFI_ERR_OUT_VARIABLE_NAME};
// By console type.
enum : UINTN { kConIn, kConOut, kErrOut };
// Output comes first, so that whatever connecting the input prints can be seen.
constexpr UINTN kConnectOrder[] = {kConOut, kConIn, kErrOut};
constexpr UINTN kEndNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

PoolDevicePath ReadConsoleVariable(const CHAR16* Name) {
  return ReadDevicePathVariable(Name, kGlobalVariableGuid);
}

bool IsGraphicsAddress(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return BmFirstNodeIs(Node, ACPI_DEVICE_PATH, ACPI_ADR_DP);
}

// The node before which a console's path is cut to reach its graphics adapter, or null.
const EFI_DEVICE_PATH_PROTOCOL* FindGraphicsAdapter(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (IsGraphicsAddress(Node)) return Node;
    if (BmFirstNodeIs(Node, HARDWARE_DEVICE_PATH, HW_CONTROLLER_DP) &&
        IsGraphicsAddress(GetNextDevicePathNode(Node))) {
      return Node;
    }
  }
  return nullptr;
}

EFI_STATUS ConnectConsoleInstance(const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  const EFI_DEVICE_PATH_PROTOCOL* const Adapter = FindGraphicsAdapter(Instance);
  if (Adapter == nullptr) return BmConnectDevicePath(Instance, nullptr);
  const UINTN CutSize = ToAddress(Adapter) - ToAddress(Instance);
  auto Cut = PoolDevicePath::Zeroed(CutSize + kEndNodeSize);
  if (!Cut) return EFI_OUT_OF_RESOURCES;
  CopyMem(Cut.Get(), Instance, CutSize);
  WriteEndDevicePathNode(AtOffset<void>(Cut.Get(), CutSize));
  EFI_HANDLE Handle = nullptr;
  RETURN_IF_ERROR(BmConnectDevicePath(Cut.Get(), &Handle));
  return gBS->ConnectController(Handle, nullptr, nullptr, true);
}

// Drops the failing instance, so that the next boot does not try it again.
void ForgetConsoleInstance(const CHAR16* Name, const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  PoolDevicePath Current = ReadConsoleVariable(Name);
  EFI_DEVICE_PATH_PROTOCOL* const Left = BmDeleteDevicePathInstance(Current.Get(), Instance);
  if (Left == Current.Get()) Current.Release();
  const PoolDevicePath Kept{Left};
  gRT->SetVariable(Name, &kGlobalVariableGuid, kVariableNvBsRt,
                   Kept ? UtilGetDevicePathSize(Kept.Get()) : 0, Kept.Get());
}

// Whether the entry was changed to a device of the variable.
bool BmRefreshConsoleInSystemTable(const CHAR16* VariableName, const EFI_GUID& Protocol,
                                   EFI_HANDLE* ConsoleHandle, void** ProtocolInterface) {
  void* Interface = nullptr;
  if (*ConsoleHandle != nullptr &&
      !EFI_ERROR(gBS->HandleProtocol(*ConsoleHandle, &Protocol, &Interface)) &&
      Interface == *ProtocolInterface) {
    return false;
  }
  const PoolDevicePath Console = ReadConsoleVariable(VariableName);
  if (!Console) return false;
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Console.Get();
  while (Cursor != nullptr) {
    UINTN Size = 0;
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    if (!Instance) break;
    EFI_HANDLE Handle = nullptr;
    if (EFI_ERROR(BmLocate(Protocol, Instance.Get(), Handle)) ||
        EFI_ERROR(gBS->HandleProtocol(Handle, &Protocol, &Interface))) {
      continue;
    }
    *ConsoleHandle = Handle;
    *ProtocolInterface = Interface;
    if (Protocol == EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid) {
      auto* const Output = static_cast<EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*>(Interface);
      if (Output->Mode->Mode == -1) Output->SetMode(Output, 0);
    }
    return true;
  }
  WriteDebugMessage(DEBUG_ERROR, "[Bds] No valid console instance is found for %s!\n",
                    VariableName);
  return false;
}

}  // namespace

bool BmDevicePathInMultiInstance(const EFI_DEVICE_PATH_PROTOCOL* MultiPath,
                                 const EFI_DEVICE_PATH_PROTOCOL* Single) {
  if (MultiPath == nullptr || Single == nullptr) return false;
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = MultiPath;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    if (!Instance) break;
    if (BmIsSameDevicePath(Instance.Get(), Single)) return true;
  }
  return false;
}

EFI_DEVICE_PATH_PROTOCOL* BmDeleteDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL* MultiPath,
                                                     const EFI_DEVICE_PATH_PROTOCOL* Single) {
  if (MultiPath == nullptr || Single == nullptr) return MultiPath;
  const UINTN SingleSize = UtilGetDevicePathSize(Single) - kEndNodeSize;
  PoolDevicePath Kept;
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = MultiPath;
  while (Cursor != nullptr) {
    UINTN Size = 0;
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    if (!Instance) break;
    const UINTN Compared = std::min(Size - kEndNodeSize, SingleSize);
    if (CompareMem(Instance.Get(), Single, Compared) == 0) continue;
    Kept = UtilAppendDevicePathInstance(Kept.Get(), Instance.Get());
  }
  return Kept.Release();
}

EFI_STATUS BmConnectConsoleVariable(UINTN ConsoleType) {
  const CHAR16* const Name = kConsoleNames[ConsoleType];
  const PoolDevicePath Console = ReadConsoleVariable(Name);
  if (!Console) return EFI_UNSUPPORTED;
  bool Connected = false;
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Console.Get();
  while (Cursor != nullptr) {
    UINTN Size = 0;
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    if (!Instance) return EFI_UNSUPPORTED;
    if (BmFirstNodeIs(Instance.Get(), MESSAGING_DEVICE_PATH, MSG_USB_CLASS_DP) ||
        BmFirstNodeIs(Instance.Get(), MESSAGING_DEVICE_PATH, MSG_USB_WWID_DP)) {
      // A USB short form stays even while no host controller answers it.
      if (!EFI_ERROR(BmConnectUsbShortFormDevicePath(Instance.Get()))) Connected = true;
      continue;
    }
    if (EFI_ERROR(ConnectConsoleInstance(Instance.Get()))) {
      ForgetConsoleInstance(Name, Instance.Get());
    } else {
      Connected = true;
    }
  }
  return Connected ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS BmConnectAllConsoles() {
  bool AnyConnected = false;
  for (const UINTN Type : kConnectOrder) {
    if (!EFI_ERROR(BmConnectConsoleVariable(Type))) AnyConnected = true;
  }
  bool Changed =
      BmRefreshConsoleInSystemTable(EFI_CON_IN_VARIABLE_NAME, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid,
                                    &gST->ConsoleInHandle, reinterpret_cast<void**>(&gST->ConIn));
  Changed |= BmRefreshConsoleInSystemTable(
      EFI_CON_OUT_VARIABLE_NAME, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, &gST->ConsoleOutHandle,
      reinterpret_cast<void**>(&gST->ConOut));
  Changed |= BmRefreshConsoleInSystemTable(
      EFI_ERR_OUT_VARIABLE_NAME, EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid, &gST->StandardErrorHandle,
      reinterpret_cast<void**>(&gST->StdErr));
  if (Changed) {
    gST->Hdr.CRC32 = 0;
    gBS->CalculateCrc32(gST, gST->Hdr.HeaderSize, &gST->Hdr.CRC32);
  }
  return AnyConnected ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}
