// The thin policy of the boot manager over the boot manager library.
#include "Policy.h"

#include <algorithm>
#include <optional>

#include <Guid/EventGroup.h>
#include <Guid/GlobalVariable.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DxeMmReadyToLock.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/ScopeExit.h>

#include "BootOrder.h"

namespace BootManager {
namespace {

constexpr CHAR8 kPlatformLanguages[] = "en-US;fr-FR";
constexpr CHAR8 kPlatformLanguage[] = "en-US";
constexpr CHAR8 kLanguages[] = "engfra";
constexpr CHAR8 kLanguage[] = "eng";
constexpr UINT64 kSupportedOsIndications = EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
constexpr UINT64 kOneSecond = 10'000'000;  // In units of 100 ns.

struct Application {
  const EFI_GUID& File;
  const CHAR16* Description;
  UINT32 Attributes;
};
constexpr Application kFrontDesk{
    kFrontDeskFileGuid, u"UEFI FrontDesk",
    LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN | LOAD_OPTION_CATEGORY_APP};
constexpr Application kShell{kShellFileGuid, u"UEFI Shell", LOAD_OPTION_ACTIVE};

// Each console, the list of the devices that can serve it, and their protocol.
struct ConsoleVariable {
  const CHAR16* Name;
  const CHAR16* DevicesName;
  const EFI_GUID& Protocol;
};
constexpr ConsoleVariable kConsoles[] = {
    {EFI_CON_IN_VARIABLE_NAME, EFI_CON_IN_DEV_VARIABLE_NAME, EFI_SIMPLE_TEXT_INPUT_PROTOCOL::kGuid},
    {EFI_CON_OUT_VARIABLE_NAME, EFI_CON_OUT_DEV_VARIABLE_NAME,
     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid},
    {EFI_ERR_OUT_VARIABLE_NAME, EFI_ERR_OUT_DEV_VARIABLE_NAME,
     EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL::kGuid},
};

bool Exists(const CHAR16* Name) {
  UINTN Size = 0;
  return gRT->GetVariable(Name, &kGlobalVariableGuid, nullptr, &Size, nullptr) ==
         EFI_BUFFER_TOO_SMALL;
}

// A write that fails is said so: without variable services every one of them does.
void Write(const CHAR16* Name, UINT32 Attributes, const void* Data, UINTN Size) {
  const EFI_STATUS Status = gRT->SetVariable(Name, &kGlobalVariableGuid, Attributes, Size, Data);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "[Bds] %s cannot be written - %r\n", Name, Status);
  }
}

void WriteIfAbsent(const CHAR16* Name, const void* Data, UINTN Size) {
  if (!Exists(Name)) Write(Name, kVariableNvBsRt, Data, Size);
}

template <typename T>
std::optional<T> ReadValue(const CHAR16* Name) {
  T Value{};
  UINTN Size = sizeof Value;
  if (EFI_ERROR(gRT->GetVariable(Name, &kGlobalVariableGuid, nullptr, &Size, &Value)) ||
      Size != sizeof Value) {
    return std::nullopt;
  }
  return Value;
}

// Every device that has the console's protocol and a path of its own; the splitter has none.
PoolDevicePath DevicesWith(const EFI_GUID& Protocol) {
  PoolDevicePath Devices;
  for (const EFI_HANDLE Handle : LocateHandles(&Protocol)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    if (Path != nullptr) Devices = UtilAppendDevicePathInstance(Devices.Get(), Path);
  }
  return Devices;
}

// The first UART node of a console instance that names the port, whose own path ends in its UART
// node; null when none does.
std::optional<UART_DEVICE_PATH> LineOfPort(const CHAR16* Name,
                                           const EFI_DEVICE_PATH_PROTOCOL* Port) {
  const UINTN PortSize = UtilGetDevicePathSize(Port) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  if (PortSize < sizeof(UART_DEVICE_PATH)) return std::nullopt;
  const UINTN Prefix = PortSize - sizeof(UART_DEVICE_PATH);
  const PoolDevicePath Console = ReadDevicePathVariable(Name, kGlobalVariableGuid);
  if (!Console) return std::nullopt;
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Console.Get();
  while (Cursor != nullptr) {
    UINTN Size = 0;
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    if (!Instance) break;
    const auto* const Line = AtOffset<const EFI_DEVICE_PATH_PROTOCOL>(Instance.Get(), Prefix);
    if (Size < PortSize || CompareMem(Instance.Get(), Port, Prefix) != 0 ||
        DevicePathType(Line) != MESSAGING_DEVICE_PATH || DevicePathSubType(Line) != MSG_UART_DP ||
        GetDevicePathNodeLength(Line) != sizeof(UART_DEVICE_PATH)) {
      continue;
    }
    UART_DEVICE_PATH Node;
    CopyMem(&Node, Line, sizeof Node);
    return Node;
  }
  return std::nullopt;
}

// A console variable may name a serial port with other line settings than it has, as the set-up
// pages write them: the port takes them, so that the console names a device again.
void TakeConsoleLineSettings() {
  for (const EFI_HANDLE Handle : LocateHandles(&EFI_SERIAL_IO_PROTOCOL::kGuid)) {
    EFI_SERIAL_IO_PROTOCOL* Serial = nullptr;
    const EFI_DEVICE_PATH_PROTOCOL* const Port = GetHandleDevicePath(Handle);
    if (Port == nullptr || EFI_ERROR(HandleProtocol(Handle, Serial))) continue;
    for (const ConsoleVariable& Console : kConsoles) {
      const std::optional<UART_DEVICE_PATH> Line = LineOfPort(Console.Name, Port);
      if (!Line) continue;
      const EFI_SERIAL_IO_MODE& Mode = *Serial->Mode;
      if (Line->BaudRate != Mode.BaudRate || Line->DataBits != Mode.DataBits ||
          Line->Parity != Mode.Parity || Line->StopBits != Mode.StopBits) {
        const EFI_STATUS Status = Serial->SetAttributes(
            Serial, Line->BaudRate, 0, 0, static_cast<EFI_PARITY_TYPE>(Line->Parity),
            Line->DataBits, static_cast<EFI_STOP_BITS_TYPE>(Line->StopBits));
        // The terminal made its path from the port's old one.
        if (!EFI_ERROR(Status)) {
          gBS->DisconnectController(Handle, nullptr, nullptr);
          gBS->ConnectController(Handle, nullptr, nullptr, true);
        }
      }
      break;
    }
  }
}

void EFIAPI IgnoreEvent(EFI_EVENT, void*) {}

void SignalGroup(const EFI_GUID& Group) {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr, &Group,
                                   &Event))) {
    return;
  }
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
}

EFI_HANDLE OwnVolume() {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  return EFI_ERROR(HandleProtocol(gImageHandle, Loaded)) ? nullptr : Loaded->DeviceHandle;
}

// The path of an application in the flash, or null when the flash does not carry it.
PoolDevicePath ApplicationPath(const EFI_GUID& File) {
  const EFI_HANDLE Volume = OwnVolume();
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Files = nullptr;
  if (Volume == nullptr || EFI_ERROR(HandleProtocol(Volume, Files))) return nullptr;
  // Without a buffer the volume only says whether it has the file; with one it would copy it.
  UINTN Size = 0;
  UINT8 Type = 0;
  UINT32 Attributes = 0;
  UINT32 Authentication = 0;
  if (EFI_ERROR(
          Files->ReadFile(Files, &File, nullptr, &Size, &Type, &Attributes, &Authentication))) {
    return nullptr;
  }
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node{.Header = kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>,
                                         .FvFileName = File};
  return UtilAppendDevicePathNode(GetHandleDevicePath(Volume), &Node.Header);
}

bool InitApplication(const Application& App, LOAD_OPTION_RECORD& Option) {
  const PoolDevicePath Path = ApplicationPath(App.File);
  return Path &&
         !EFI_ERROR(BmInitLoadOption(&Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot,
                                     App.Attributes, App.Description, Path.Get(), nullptr, 0));
}

void RegisterApplication(const Application& App) {
  OwnedOption Option;
  if (!InitApplication(App, Option.Record)) return;
  const OwnedOptions Stored = OwnedOptions::BootOptions();
  if (BmFindLoadOption(&Option.Record, Stored.Items, Stored.Count) < 0) {
    const EFI_STATUS Status = BmAddLoadOptionToOrder(&Option.Record);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "[Bds] The boot option \"%s\" cannot be stored - %r\n",
                        App.Description, Status);
    }
  }
}

bool IsSetupKey(const EFI_INPUT_KEY& Key) {
  return Key.ScanCode == SCAN_ESC || Key.ScanCode == SCAN_F2;
}

bool ReadSetupKey() {
  EFI_INPUT_KEY Key{};
  return gST->ConIn != nullptr && !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key)) &&
         IsSetupKey(Key);
}

// Waits Timeout seconds for Esc or F2; with no time-out, looks at a key already typed.
bool WaitForSetupKey() {
  const UINT16 Seconds = ReadValue<UINT16>(EFI_TIME_OUT_VARIABLE_NAME).value_or(0);
  if (Seconds == 0 || gST->ConIn == nullptr) return ReadSetupKey();
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
    return ReadSetupKey();
  }
  const ScopeExit Close{[Timer] { gBS->CloseEvent(Timer); }};
  gBS->SetTimer(Timer, TimerPeriodic, kOneSecond);
  for (UINT16 Left = Seconds; Left > 0;) {
    ConsolePrint(u"\rPress Esc or F2 for the set-up: %d ", Left);
    const EFI_EVENT Events[] = {gST->ConIn->WaitForKey, Timer};
    UINTN Index = 0;
    if (EFI_ERROR(gBS->WaitForEvent(std::size(Events), Events, &Index))) break;
    if (Index == 0) {
      if (ReadSetupKey()) return true;
    } else {
      --Left;
    }
  }
  ConsolePrint(u"\r\n");
  return false;
}

bool TakeBootToSetupRequest() {
  const auto Indications = ReadValue<UINT64>(EFI_OS_INDICATIONS_VARIABLE_NAME);
  if (!Indications || (*Indications & EFI_OS_INDICATIONS_BOOT_TO_FW_UI) == 0) return false;
  const UINT64 Left = *Indications & ~EFI_OS_INDICATIONS_BOOT_TO_FW_UI;
  Write(EFI_OS_INDICATIONS_VARIABLE_NAME, kVariableNvBsRt, &Left, sizeof Left);
  return true;
}

[[noreturn]] void Halt() {
  for (;;) HaltProcessor();
}

// Whether the option starts one of the applications of the flash, which need every device.
bool IsApplication(const LOAD_OPTION_RECORD& Option) {
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = Option.FilePath;
  EFI_HANDLE Volume = nullptr;
  return !EFI_ERROR(
             gBS->LocateDevicePath(&EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, &Remaining, &Volume)) &&
         DevicePathType(Remaining) == MEDIA_DEVICE_PATH &&
         DevicePathSubType(Remaining) == MEDIA_PIWG_FW_FILE_DP;
}

bool IsBootable(const LOAD_OPTION_RECORD& Option) {
  return (Option.Attributes & LOAD_OPTION_ACTIVE) != 0 &&
         (Option.Attributes & LOAD_OPTION_HIDDEN) == 0;
}

PoolVector<UINT16> ReadBootOrder() {
  PoolVector<UINT16> Order;
  PoolBytes Value;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_BOOT_ORDER_VARIABLE_NAME, Value)) ||
      EFI_ERROR(Order.Resize(Value.size() / sizeof(UINT16)))) {
    return {};
  }
  CopyMem(Order.data(), Value.data(), Order.size() * sizeof(UINT16));
  return Order;
}

void PublishConsoleDevices() {
  for (const ConsoleVariable& Console : kConsoles) {
    const PoolDevicePath Devices = DevicesWith(Console.Protocol);
    if (!Devices) continue;
    const UINTN Size = UtilGetDevicePathSize(Devices.Get());
    Write(Console.DevicesName, kVariableBsRt, Devices.Get(), Size);
    if (!Exists(Console.Name)) Write(Console.Name, kVariableNvBsRt, Devices.Get(), Size);
  }
}

bool mEverythingConnected = false;
bool mRefreshed = false;

void ConnectEverything() {
  BmConnectEverything();
  mEverythingConnected = true;
  // Devices that serve a console but are not in its variable were not connected before.
  PublishConsoleDevices();
}

// The options that this boot's refresh added stand in front of the flash's applications. An option
// counts as added when none before the refresh was equal to it: the refresh gives a new one the
// lowest free number, which may be that of one it deleted.
void KeepApplicationsBehindAdded(const OwnedOptions& Before) {
  PoolVector<UINT16> Added;
  PoolVector<UINT16> Applications;
  for (const LOAD_OPTION_RECORD& Option : OwnedOptions::BootOptions()) {
    const auto Number = static_cast<UINT16>(Option.OptionNumber);
    if (IsApplication(Option)) {
      Applications.Append(Number);
    } else if (BmFindLoadOption(&Option, Before.Items, Before.Count) < 0) {
      Added.Append(Number);
    }
  }
  PoolVector<UINT16> Order = ReadBootOrder();
  bool Changed = false;
  if (EFI_ERROR(PlaceAddedOptions({Added.begin(), Added.end()},
                                  {Applications.begin(), Applications.end()}, Order, Changed)) ||
      !Changed) {
    return;
  }
  Write(EFI_BOOT_ORDER_VARIABLE_NAME, kVariableNvBsRt, Order.data(), Order.size() * sizeof(UINT16));
}

// What an option's own path needs is connected when it boots; this is for what needs more: the
// applications of the flash, the automatic options and the front page. Once a boot.
void PrepareFallback() {
  if (mRefreshed) return;
  mRefreshed = true;
  if (!mEverythingConnected) ConnectEverything();
  const OwnedOptions Before = OwnedOptions::BootOptions();
  BmRefreshAutoBootOptions();
  KeepApplicationsBehindAdded(Before);
}

// Returns whether an image ran and came back content, after which the set-up follows.
bool Boot(LOAD_OPTION_RECORD& Option) {
  if (IsApplication(Option)) PrepareFallback();
  BmBootLoadOption(&Option);
  if (Option.ExitData != nullptr) {
    gBS->FreePool(Option.ExitData);
    Option.ExitData = nullptr;
  }
  return Option.Status == EFI_SUCCESS;
}

// The options of BootOrder that this boot has tried already, or passed over.
class TriedOptions {
 public:
  bool Contains(UINTN Number) const {
    return std::find(mNumbers.begin(), mNumbers.end(), Number) != mNumbers.end();
  }
  // False when there is no room to note it, and so no way to go past it.
  bool Add(UINTN Number) {
    return Contains(Number) || !EFI_ERROR(mNumbers.Append(static_cast<UINT16>(Number)));
  }
  // The options of BootOrder, as it reads now, up to and including Number; none when it is no
  // longer listed.
  void AddUpTo(UINT16 Number) {
    const PoolVector<UINT16> Order = ReadBootOrder();
    if (std::find(Order.begin(), Order.end(), Number) == Order.end()) return;
    for (const UINT16 Entry : Order) {
      if (!Add(Entry) || Entry == Number) return;
    }
  }

 private:
  PoolVector<UINT16> mNumbers;
};

// BootNext counts once, whatever becomes of the boot.
std::optional<UINT16> TakeBootNext() {
  const auto Number = ReadValue<UINT16>(EFI_BOOT_NEXT_VARIABLE_NAME);
  if (Number) Write(EFI_BOOT_NEXT_VARIABLE_NAME, 0, nullptr, 0);
  return Number;
}

bool BootNumber(UINT16 Number) {
  CHAR16 Name[sizeof "Boot0000"];
  UnicodeFormat(Name, sizeof Name, u"Boot%04x", Number);
  OwnedOption Option;
  if (EFI_ERROR(BmReadLoadOption(Name, &kGlobalVariableGuid, &Option.Record))) return false;
  return Boot(Option.Record);
}

// The first option of BootOrder, read again, that is to be tried; the order changes under the
// boot when the refresh runs.
std::optional<UINT16> NextUntried(const TriedOptions& Tried, bool& IsFallback) {
  for (const LOAD_OPTION_RECORD& Option : OwnedOptions::BootOptions()) {
    if (!IsBootable(Option) || Tried.Contains(Option.OptionNumber)) continue;
    IsFallback = IsApplication(Option);
    return static_cast<UINT16>(Option.OptionNumber);
  }
  return std::nullopt;
}

// Tries BootNext, then the options of BootOrder not tried yet; the refresh runs before the first
// application of the flash, or when the order has nothing left. Returns the option that came
// back content, if one did.
std::optional<UINT16> BootRound(TriedOptions& Tried) {
  if (const std::optional<UINT16> Next = TakeBootNext()) {
    if (BootNumber(*Next)) return Next;
  }
  for (;;) {
    bool IsFallback = false;
    const std::optional<UINT16> Number = NextUntried(Tried, IsFallback);
    if ((!Number || IsFallback) && !mRefreshed) {
      PrepareFallback();
      continue;
    }
    if (!Number) return std::nullopt;
    if (!Tried.Add(*Number)) return std::nullopt;
    if (BootNumber(*Number)) return Number;
  }
}

bool HasStoredOptions() {
  UINTN Size = 0;
  return gRT->GetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, &kGlobalVariableGuid, nullptr, &Size,
                          nullptr) == EFI_BUFFER_TOO_SMALL;
}

// Without variable services nothing is stored: the automatic options of this boot, in memory.
bool BootAutomaticOptions() {
  WriteDebugMessage(DEBUG_ERROR,
                    "[Bds] No boot option is stored: trying the automatic options in memory\n");
  PrepareFallback();
  UINTN Count = 0;
  LOAD_OPTION_RECORD* const Array = BmEnumerateAutoBootOptions(&Count);
  const OwnedOptions Options{Array, Count};
  for (LOAD_OPTION_RECORD& Option : Options) {
    if (IsBootable(Option) && Boot(Option)) return true;
  }
  return false;
}

// Shows the front page; returns when it returns, and halts when the flash carries none.
void ShowFrontPage() {
  PrepareFallback();
  OwnedOption FrontPage;
  if (InitApplication(kFrontDesk, FrontPage.Record)) {
    BmBootLoadOption(&FrontPage.Record);
    return;
  }
  constexpr CHAR8 kReason[] =
      "[Bds] Nothing could be booted, and there is no front page: halting\n";
  ConsolePrintAscii("%a", kReason);
  WriteDebugMessage(DEBUG_ERROR, "%a", kReason);
  Halt();
}

}  // namespace

void ReportVariableServices() {
  UINTN Size = 0;
  const EFI_STATUS Status =
      gRT->GetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, &kGlobalVariableGuid, nullptr, &Size, nullptr);
  if (Status != EFI_NOT_AVAILABLE_YET) return;
  WriteDebugMessage(DEBUG_ERROR,
                    "[Bds] Variable services are not available: no variable can be read or "
                    "written, and boot options live in memory only\n");
}

void PrepareConsoles() {
  TakeConsoleLineSettings();
  // A console variable that is not there yet is made from every device that can serve it.
  bool AllNamed = true;
  for (const ConsoleVariable& Console : kConsoles) AllNamed &= Exists(Console.Name);
  if (AllNamed) {
    BmConnectAllConsoles();
    PublishConsoleDevices();
    return;
  }
  ConnectEverything();
  BmConnectAllConsoles();
}

void SeedPlatformVariables() {
  Write(EFI_PLATFORM_LANG_CODES_VARIABLE_NAME, kVariableBsRt, kPlatformLanguages,
        sizeof kPlatformLanguages);
  Write(EFI_LANG_CODES_VARIABLE_NAME, kVariableBsRt, kLanguages, sizeof kLanguages - 1);
  WriteIfAbsent(EFI_PLATFORM_LANG_VARIABLE_NAME, kPlatformLanguage, sizeof kPlatformLanguage);
  WriteIfAbsent(EFI_LANG_VARIABLE_NAME, kLanguage, sizeof kLanguage - 1);
  Write(EFI_OS_INDICATIONS_SUPPORT_VARIABLE_NAME, kVariableBsRt, &kSupportedOsIndications,
        sizeof kSupportedOsIndications);
}

void EndPlatformPhase() {
  SignalGroup(kEndOfDxeEventGroupGuid);
  EFI_HANDLE Handle = nullptr;
  const EFI_STATUS Status = gBS->InstallProtocolInterface(&Handle, &kDxeMmReadyToLockProtocolGuid,
                                                          EFI_NATIVE_INTERFACE, nullptr);
  ASSERT_EFI_ERROR(Status);
}

void LoadDriverOptions() {
  PoolBytes Order;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_DRIVER_ORDER_VARIABLE_NAME, Order))) return;
  bool Reconnect = false;
  for (UINTN Offset = 0; Offset + sizeof(UINT16) <= Order.size(); Offset += sizeof(UINT16)) {
    UINT16 Number = 0;
    CopyMem(&Number, Order.data() + Offset, sizeof Number);
    CHAR16 Name[sizeof "Driver0000"];
    UnicodeFormat(Name, sizeof Name, u"Driver%04x", Number);
    OwnedOption Owned;
    LOAD_OPTION_RECORD& Option = Owned.Record;
    if (EFI_ERROR(BmReadLoadOption(Name, &kGlobalVariableGuid, &Option))) continue;
    if ((Option.Attributes & LOAD_OPTION_ACTIVE) == 0) continue;
    BmConnectDevicePath(Option.FilePath, nullptr);
    EFI_HANDLE Image = nullptr;
    EFI_STATUS Status = gBS->LoadImage(false, gImageHandle, Option.FilePath, nullptr, 0, &Image);
    if (!EFI_ERROR(Status)) {
      EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
      if (!EFI_ERROR(HandleProtocol(Image, Loaded))) {
        Loaded->LoadOptionsSize = Option.OptionalDataSize;
        Loaded->LoadOptions = Option.OptionalData;
      }
      Status = gBS->StartImage(Image, nullptr, nullptr);
    }
    WriteDebugMessage(DEBUG_INFO, "[Bds] %s started - %r\n", Name, Status);
    Reconnect |= (Option.Attributes & LOAD_OPTION_FORCE_RECONNECT) != 0;
  }
  if (Reconnect) ConnectEverything();
}

void RegisterApplications() {
  RegisterApplication(kFrontDesk);
  RegisterApplication(kShell);
}

void BootOptions() {
  TriedOptions Tried;
  bool ShowSetup = WaitForSetupKey() || TakeBootToSetupRequest();
  if (!ShowSetup && !HasStoredOptions()) {
    BootAutomaticOptions();
    ShowSetup = true;
  }
  for (;;) {
    std::optional<UINT16> Returned;
    if (!ShowSetup) Returned = BootRound(Tried);
    ShowSetup = false;
    ShowFrontPage();
    // Continue goes on with BootNext and the options after the one that came back.
    WriteDebugMessage(DEBUG_INFO, "[Bds] The front page has returned: the boot goes on\n");
    if (Returned) Tried.AddUpTo(*Returned);
  }
}

}  // namespace BootManager
