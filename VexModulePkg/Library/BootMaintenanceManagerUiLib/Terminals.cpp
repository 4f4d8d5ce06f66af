// The serial terminal and console device menus, read from the console variables, and the writing
// of a console variable from them.
#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SerialIo.h>

#include "Consoles.h"

namespace BootMaintenance {

ConsoleState gConsoles;

namespace {

// What each kind of console is made of.
struct ConsoleKindInfo {
  const CHAR16* Name;
  const CHAR16* DevicesName;
  PoolVector<ConsoleMenuEntry> ConsoleState::* Menu;
  UINT8 (BMM_FORM_DATA::*Selected)[kMaxEntries];
  bool TerminalMenuEntry::* Flag;
};

const ConsoleKindInfo& InfoOf(ConsoleKind Kind) {
  static constexpr ConsoleKindInfo kKinds[] = {
      {EFI_CON_IN_VARIABLE_NAME, EFI_CON_IN_DEV_VARIABLE_NAME, &ConsoleState::ConsoleInpMenu,
       &BMM_FORM_DATA::ConInSelected, &TerminalMenuEntry::IsConIn},
      {EFI_CON_OUT_VARIABLE_NAME, EFI_CON_OUT_DEV_VARIABLE_NAME, &ConsoleState::ConsoleOutMenu,
       &BMM_FORM_DATA::ConOutSelected, &TerminalMenuEntry::IsConOut},
      {EFI_ERR_OUT_VARIABLE_NAME, EFI_ERR_OUT_DEV_VARIABLE_NAME, &ConsoleState::ConsoleErrMenu,
       &BMM_FORM_DATA::ErrOutSelected, &TerminalMenuEntry::IsStdErr},
  };
  return kKinds[static_cast<UINT8>(Kind)];
}

constexpr ConsoleKind kAllKinds[] = {ConsoleKind::Input, ConsoleKind::Output, ConsoleKind::Error};

// A device path as a variable holds it: null when absent or not a well-formed path.
PoolDevicePath ReadPathVariable(const CHAR16* Name) {
  return ReadDevicePathVariable(Name, kGlobalVariableGuid);
}

bool IsUartNode(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return DevicePathType(Node) == MESSAGING_DEVICE_PATH && DevicePathSubType(Node) == MSG_UART_DP &&
         GetDevicePathNodeLength(Node) >= sizeof(UART_DEVICE_PATH);
}

// The first UART node, and the node before it; both null without one.
struct UartPosition {
  const EFI_DEVICE_PATH_PROTOCOL* Before = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Uart = nullptr;
};
UartPosition FirstUart(const EFI_DEVICE_PATH_PROTOCOL* Path, bool FromSecondNode) {
  const EFI_DEVICE_PATH_PROTOCOL* Before = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (IsUartNode(Node) && !(FromSecondNode && Node == Path)) return {Before, Node};
    Before = Node;
  }
  return {};
}

TerminalMenuEntry* TerminalOfPort(UINT32 Uid) {
  const auto Found = std::ranges::find(gConsoles.SerialTerminalMenu, Uid, &TerminalMenuEntry::Uid);
  return Found != gConsoles.SerialTerminalMenu.end() ? Found : nullptr;
}

void CopySettings(UART_DEVICE_PATH& To, const TerminalMenuEntry& From) {
  To.BaudRate = From.BaudRate;
  To.DataBits = From.DataBits;
  To.Parity = From.Parity;
  To.StopBits = From.StopBits;
}

// Calls Visit (UART node, port number) for the UART nodes of Path from its second node, until
// Visit returns false.
template <typename Visitor>
void ForEachPortUart(const EFI_DEVICE_PATH_PROTOCOL* Path, Visitor&& Visit) {
  UINT32 Port = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (Node == Path) continue;
    if (IsPnp0501Node(Node)) {
      Port = reinterpret_cast<const ACPI_HID_DEVICE_PATH*>(Node)->UID;
    } else if (IsUartNode(Node) && !Visit(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node), Port)) {
      return;
    }
  }
}

// The terminal's own path follows its settings.
void UpdateOwnPath(TerminalMenuEntry& Terminal) {
  const UartPosition Own = FirstUart(Terminal.DevicePath.Get(), true);
  if (Own.Uart == nullptr) return;
  UART_DEVICE_PATH Node;
  CopyMem(&Node, Own.Uart, sizeof Node);
  CopySettings(Node, Terminal);
  CopyMem(const_cast<EFI_DEVICE_PATH_PROTOCOL*>(Own.Uart), &Node, sizeof Node);
}

MESSAGING_VENDOR_DEVICE_PATH TerminalTypeNode(UINT8 Type) {
  return {kNodeHeader<MESSAGING_VENDOR_DEVICE_PATH>, kTerminalTypes[Type]};
}

// A console instance that is a terminal: a serial port's path and a terminal type node.
bool IsTerminalInstance(const EFI_DEVICE_PATH_PROTOCOL* Instance) {
  const EFI_DEVICE_PATH_PROTOCOL* Last = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Instance}) Last = Node;
  if (Last == nullptr || DevicePathType(Last) != MESSAGING_DEVICE_PATH ||
      DevicePathSubType(Last) != MSG_VENDOR_DP ||
      GetDevicePathNodeLength(Last) < sizeof(MESSAGING_VENDOR_DEVICE_PATH)) {
    return false;
  }
  EFI_GUID Guid;
  CopyMem(&Guid, &reinterpret_cast<const MESSAGING_VENDOR_DEVICE_PATH*>(Last)->Guid, sizeof Guid);
  const UartPosition Uart = FirstUart(Instance, false);
  return std::ranges::find(kTerminalTypes, Guid) != std::end(kTerminalTypes) &&
         Uart.Uart != nullptr && IsPnp0501Node(Uart.Before);
}

template <std::size_t kCount, typename Value>
UINT8 IndexIn(const Value (&List)[kCount], Value Wanted) {
  const auto Found = std::ranges::find(List, Wanted);
  return Found != std::end(List) ? static_cast<UINT8>(Found - std::begin(List)) : 0;
}

// False when an entry could not be made: the menu holds the ports before it.
bool LoadSerialPorts() {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_SERIAL_IO_PROTOCOL::kGuid, nullptr, &Count,
                                        &Handles))) {
    return true;
  }
  auto Owned = PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
  // Handles without a UID keep their places.
  for (UINTN At = 0; At < Owned.size(); ++At) {
    UINT32 Smallest = 0;
    if (!SerialPortUid(Owned[At], Smallest)) continue;
    for (UINTN Later = At + 1; Later < Owned.size(); ++Later) {
      UINT32 Uid = 0;
      if (SerialPortUid(Owned[Later], Uid) && Uid < Smallest) {
        Smallest = Uid;
        std::swap(Owned[At], Owned[Later]);
      }
    }
  }
  for (const EFI_HANDLE Handle : Owned) {
    UINT32 Uid = 0;
    EFI_SERIAL_IO_PROTOCOL* Serial = nullptr;
    if (!SerialPortUid(Handle, Uid) || EFI_ERROR(HandleProtocol(Handle, Serial))) continue;
    TerminalMenuEntry Terminal{};
    Terminal.Uid = Uid;
    Terminal.DevicePath = UtilDuplicateDevicePath(GetHandleDevicePath(Handle));
    ASSERT_NOT_NULL(Terminal.DevicePath);
    Terminal.DisplayToken = StorePathText(Terminal.DevicePath.Get());
    Terminal.BaudRate = Serial->Mode->BaudRate;
    Terminal.DataBits = static_cast<UINT8>(Serial->Mode->DataBits);
    Terminal.Parity = static_cast<UINT8>(Serial->Mode->Parity);
    Terminal.StopBits = static_cast<UINT8>(Serial->Mode->StopBits);
    if (EFI_ERROR(gConsoles.SerialTerminalMenu.Append(std::move(Terminal)))) return false;
  }
  return true;
}

// Which consoles each terminal serves, and as which type.
void FindTerminalConsoles() {
  PoolDevicePath Consoles[std::size(kAllKinds)];
  for (const ConsoleKind Kind : {ConsoleKind::Output, ConsoleKind::Input, ConsoleKind::Error}) {
    PoolDevicePath& Console = Consoles[static_cast<UINT8>(Kind)];
    Console = ReadPathVariable(InfoOf(Kind).Name);
    if (Console) TakeTerminalSettingsFromPath(Console.Get());
  }
  for (TerminalMenuEntry& Terminal : gConsoles.SerialTerminalMenu) {
    Terminal.IsConIn = Terminal.IsConOut = Terminal.IsStdErr = false;
    Terminal.TerminalType = 0;
    for (UINT8 Type = 0; Type < std::size(kTerminalTypes); ++Type) {
      const MESSAGING_VENDOR_DEVICE_PATH Node = TerminalTypeNode(Type);
      const PoolDevicePath Path = UtilAppendDevicePathNode(Terminal.DevicePath.Get(), &Node.Header);
      ASSERT_NOT_NULL(Path);
      for (const ConsoleKind Kind : {ConsoleKind::Output, ConsoleKind::Input, ConsoleKind::Error}) {
        if (!BmDevicePathInMultiInstance(Consoles[static_cast<UINT8>(Kind)].Get(), Path.Get())) {
          continue;
        }
        Terminal.*InfoOf(Kind).Flag = true;
        Terminal.TerminalType = Type;
      }
    }
  }
}

}  // namespace

bool IsPnp0501Node(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  return Node != nullptr && DevicePathType(Node) == ACPI_DEVICE_PATH &&
         DevicePathSubType(Node) == ACPI_DP &&
         GetDevicePathNodeLength(Node) >= sizeof(ACPI_HID_DEVICE_PATH) &&
         reinterpret_cast<const ACPI_HID_DEVICE_PATH*>(Node)->HID == kSerialPortHid;
}

bool SerialPortUid(EFI_HANDLE Handle, UINT32& Uid) {
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) return false;
  const UartPosition Uart = FirstUart(Path, false);
  if (!IsPnp0501Node(Uart.Before)) return false;
  Uid = reinterpret_cast<const ACPI_HID_DEVICE_PATH*>(Uart.Before)->UID;
  return true;
}

void TakeTerminalSettingsFromPath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  ForEachPortUart(Path, [](EFI_DEVICE_PATH_PROTOCOL* Node, UINT32 Port) {
    TerminalMenuEntry* const Terminal = TerminalOfPort(Port);
    if (Terminal == nullptr) return true;
    UART_DEVICE_PATH Uart;
    CopyMem(&Uart, Node, sizeof Uart);
    Terminal->BaudRate = Uart.BaudRate;
    Terminal->DataBits = Uart.DataBits;
    Terminal->Parity = Uart.Parity;
    Terminal->StopBits = Uart.StopBits;
    UpdateOwnPath(*Terminal);
    return true;
  });
}

void ApplyTerminalSettingsToPath(EFI_DEVICE_PATH_PROTOCOL* Path, bool OnlyFirst) {
  ForEachPortUart(Path, [OnlyFirst](EFI_DEVICE_PATH_PROTOCOL* Node, UINT32 Port) {
    TerminalMenuEntry* const Terminal = TerminalOfPort(Port);
    if (Terminal != nullptr) {
      UART_DEVICE_PATH Uart;
      CopyMem(&Uart, Node, sizeof Uart);
      CopySettings(Uart, *Terminal);
      CopyMem(Node, &Uart, sizeof Uart);
      if (OnlyFirst) UpdateOwnPath(*Terminal);
    }
    return !OnlyFirst;
  });
}

void EmptyConsoleMenus() {
  gConsoles.ConsoleInpMenu.Clear();
  gConsoles.ConsoleOutMenu.Clear();
  gConsoles.ConsoleErrMenu.Clear();
  gConsoles.SerialTerminalMenu.Clear();
}

void LoadConsoleMenus() {
  EmptyConsoleMenus();
  if (LoadSerialPorts()) FindTerminalConsoles();
  for (const ConsoleKind Kind : kAllKinds) LoadConsoleMenu(Kind);
}

void LoadConsoleMenu(ConsoleKind Kind) {
  const ConsoleKindInfo& Info = InfoOf(Kind);
  const PoolDevicePath Devices = ReadPathVariable(Info.DevicesName);
  if (!Devices) return;
  PoolVector<ConsoleMenuEntry>& Menu = gConsoles.*Info.Menu;
  Menu.Clear();
  const PoolDevicePath Console = ReadPathVariable(Info.Name);
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Devices.Get();
  while (Cursor != nullptr) {
    UINTN Size = 0;
    PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    ASSERT_TEXT(static_cast<bool>(Instance), "NewConsoleContext->DevicePath != ((void *) 0)");
    // Terminals are listed after the devices, from the terminal menu.
    if (IsTerminalInstance(Instance.Get())) continue;
    ConsoleMenuEntry Entry{.OptionNumber = Menu.size(),
                           .IsActive = BmDevicePathInMultiInstance(Console.Get(), Instance.Get()),
                           .DevicePath = std::move(Instance),
                           .DisplayToken = 0};
    Entry.DisplayToken = StorePathText(Entry.DevicePath.Get());
    if (EFI_ERROR(Menu.Append(std::move(Entry)))) return;
  }
}

void LoadConsolesIntoForm(BMM_FORM_DATA& Data) {
  for (const ConsoleKind Kind : kAllKinds) {
    const ConsoleKindInfo& Info = InfoOf(Kind);
    UINT8(&Selected)[kMaxEntries] = Data.*Info.Selected;
    const PoolVector<ConsoleMenuEntry>& Menu = gConsoles.*Info.Menu;
    UINTN Position = 0;
    for (const ConsoleMenuEntry& Entry : Menu) {
      if (Position == kMaxEntries) break;
      Selected[Position++] = Entry.IsActive;
    }
    for (const TerminalMenuEntry& Terminal : gConsoles.SerialTerminalMenu) {
      if (Position == kMaxEntries) break;
      Selected[Position++] = Terminal.*Info.Flag;
    }
  }
  const UINTN Count = std::min(gConsoles.SerialTerminalMenu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    TerminalMenuEntry& Terminal = gConsoles.SerialTerminalMenu[Index];
    Terminal.BaudRateIndex = IndexIn(kBaudRates, Terminal.BaudRate);
    Terminal.DataBitsIndex = IndexIn(kDataBits, Terminal.DataBits);
    Terminal.ParityIndex = IndexIn(kParities, Terminal.Parity);
    Terminal.StopBitsIndex = IndexIn(kStopBits, Terminal.StopBits);
    Data.COMBaudRate[Index] = Terminal.BaudRateIndex;
    Data.COMDataRate[Index] = Terminal.DataBitsIndex;
    Data.COMParity[Index] = Terminal.ParityIndex;
    Data.COMStopBits[Index] = Terminal.StopBitsIndex;
    Data.COMTermType[Index] = Terminal.TerminalType;
    Data.COMFlowCtrl[Index] = Terminal.FlowControl;
  }
  FindSetupTextMode(Data);
}

void ApplyConsoleSelection(const BMM_FORM_DATA& Data, ConsoleKind Kind) {
  const ConsoleKindInfo& Info = InfoOf(Kind);
  const UINT8(&Selected)[kMaxEntries] = Data.*Info.Selected;
  PoolVector<ConsoleMenuEntry>& Menu = gConsoles.*Info.Menu;
  // Entries beyond the page's boxes keep what they have.
  UINTN Position = 0;
  for (ConsoleMenuEntry& Entry : Menu) {
    if (Position == kMaxEntries) return;
    Entry.IsActive = Selected[Position++] != 0;
  }
  for (TerminalMenuEntry& Terminal : gConsoles.SerialTerminalMenu) {
    if (Position == kMaxEntries) return;
    Terminal.*Info.Flag = Selected[Position++] != 0;
  }
}

void ApplyTerminalSettings(const BMM_FORM_DATA& Data) {
  const UINTN Count = std::min(gConsoles.SerialTerminalMenu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    TerminalMenuEntry& Terminal = gConsoles.SerialTerminalMenu[Index];
    ASSERT_TEXT(Data.COMBaudRate[Index] < std::size(kBaudRates),
                "BmmData->COMBaudRate[Index] < ((sizeof (BaudRateList) / sizeof "
                "((BaudRateList)[0])))");
    ASSERT_TEXT(Data.COMDataRate[Index] < std::size(kDataBits),
                "BmmData->COMDataRate[Index] < ((sizeof (DataBitsList) / sizeof "
                "((DataBitsList)[0])))");
    ASSERT_TEXT(Data.COMStopBits[Index] < std::size(kStopBits),
                "BmmData->COMStopBits[Index] < ((sizeof (StopBitsList) / sizeof "
                "((StopBitsList)[0])))");
    ASSERT_TEXT(Data.COMParity[Index] < std::size(kParities),
                "BmmData->COMParity[Index] < ((sizeof (ParityList) / sizeof ((ParityList)[0])))");
    Terminal.BaudRateIndex = Data.COMBaudRate[Index];
    Terminal.BaudRate = kBaudRates[Terminal.BaudRateIndex];
    Terminal.DataBitsIndex = Data.COMDataRate[Index];
    Terminal.DataBits = kDataBits[Terminal.DataBitsIndex];
    Terminal.StopBitsIndex = Data.COMStopBits[Index];
    Terminal.StopBits = kStopBits[Terminal.StopBitsIndex];
    Terminal.ParityIndex = Data.COMParity[Index];
    Terminal.Parity = kParities[Terminal.ParityIndex];
    Terminal.TerminalType = Data.COMTermType[Index];
    Terminal.FlowControl = Data.COMFlowCtrl[Index];
    ApplyTerminalSettingsToPath(Terminal.DevicePath.Get(), false);
  }
}

void ConsoleMenusFollowImage(const BMM_FORM_DATA& Data) {
  ApplyTerminalSettings(Data);
  for (const ConsoleKind Kind : kAllKinds) ApplyConsoleSelection(Data, Kind);
}

EFI_STATUS WriteConsoleVariable(ConsoleKind Kind) {
  const ConsoleKindInfo& Info = InfoOf(Kind);
  PoolDevicePath Console;
  for (const ConsoleMenuEntry& Entry : gConsoles.*Info.Menu) {
    if (!Entry.IsActive) continue;
    Console = UtilAppendDevicePathInstance(Console.Get(), Entry.DevicePath.Get());
    if (!Console) return EFI_OUT_OF_RESOURCES;
  }
  for (TerminalMenuEntry& Terminal : gConsoles.SerialTerminalMenu) {
    if (!(Terminal.*Info.Flag)) continue;
    ASSERT_TEXT(Terminal.TerminalType < std::size(kTerminalTypes),
                "NewTerminalContext->TerminalType < ((sizeof (TerminalTypeGuid) / sizeof "
                "((TerminalTypeGuid)[0])))");
    const MESSAGING_VENDOR_DEVICE_PATH Node = TerminalTypeNode(Terminal.TerminalType);
    const PoolDevicePath Path = UtilAppendDevicePathNode(Terminal.DevicePath.Get(), &Node.Header);
    ASSERT_TEXT(static_cast<bool>(Path), "TerminalDevicePath != ((void *) 0)");
    ApplyTerminalSettingsToPath(Path.Get(), true);
    Console = UtilAppendDevicePathInstance(Console.Get(), Path.Get());
    if (!Console) return EFI_OUT_OF_RESOURCES;
  }
  if (!Console) {
    const EFI_STATUS Status = gRT->SetVariable(Info.Name, &kGlobalVariableGuid, 0, 0, nullptr);
    return Status == EFI_NOT_FOUND ? EFI_SUCCESS : Status;
  }
  return gRT->SetVariable(Info.Name, &kGlobalVariableGuid, kVariableNvBsRt,
                          UtilGetDevicePathSize(Console.Get()), Console.Get());
}

}  // namespace BootMaintenance
