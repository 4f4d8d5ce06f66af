// sermode: shows the attributes of serial ports, or sets those of one.
#include <Library/HandleParsingLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SerialIo.h>

#include "Debug1Commands.h"
#include "FirmwareStrings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"sermode");
constexpr CHAR16 kParityLetters[] = u"DNEOMS";
constexpr const CHAR16* kStopBitsTexts[] = {u"Default", u"1", u"1.5", u"2"};

struct SerialPorts {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
};

bool FindPorts(SerialPorts& Ports) {
  return !EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_SERIAL_IO_PROTOCOL::kGuid, nullptr,
                                            &Ports.Count, Ports.Handles.Put())) &&
         Ports.Count != 0;
}

EFI_SERIAL_IO_PROTOCOL* PortOf(EFI_HANDLE Handle) {
  void* Interface = nullptr;
  if (EFI_ERROR(gBS->HandleProtocol(Handle, &EFI_SERIAL_IO_PROTOCOL::kGuid, &Interface))) {
    return nullptr;
  }
  return static_cast<EFI_SERIAL_IO_PROTOCOL*>(Interface);
}

SHELL_STATUS Display(bool HandleGiven, UINTN HandleIndex) {
  SerialPorts Ports;
  if (!FindPorts(Ports)) {
    Debug1Print(Debug1Str::SerNoPorts, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  bool Shown = false;
  for (UINTN Index = 0; Index < Ports.Count; ++Index) {
    const EFI_HANDLE Handle = Ports.Handles[Index];
    const UINTN Number = HandleParsingGetHandleIndex(Handle);
    if (HandleGiven && Number != HandleIndex) continue;
    EFI_SERIAL_IO_PROTOCOL* const Port = PortOf(Handle);
    if (Port == nullptr) {
      Debug1Print(Debug1Str::SerNoPorts, u"sermode");
      return SHELL_NOT_FOUND;
    }
    const EFI_SERIAL_IO_MODE& Mode = *Port->Mode;
    const CHAR16 Parity = Mode.Parity <= SpaceParity ? kParityLetters[Mode.Parity] : u'U';
    const CHAR16* const StopBits =
        Mode.StopBits <= TwoStopBits ? kStopBitsTexts[Mode.StopBits] : u"Unknown";
    Debug1Print(Debug1Str::SerLine, Number, Handle, Mode.BaudRate, Parity, Mode.DataBits, StopBits);
    Shown = true;
    if (HandleGiven) break;
  }
  if (!Shown) {
    Debug1Print(Debug1Str::SerNotFound, u"sermode");
    return SHELL_NOT_FOUND;
  }
  return SHELL_SUCCESS;
}

struct Setting {
  UINT64 BaudRate;
  EFI_PARITY_TYPE Parity;
  UINT8 DataBits;
  EFI_STOP_BITS_TYPE StopBits;
};

// The settings of the command line; false after reporting each that is not valid.
bool ReadSetting(const ShellParamPackage& Params, Setting& Wanted) {
  Wanted.BaudRate = ShellLibTextToUintn(Params.Positional(2));
  bool Valid = true;
  const CHAR16* const ParityText = Params.Positional(3);
  const std::u16string_view Letters{kParityLetters};
  const UINTN Letter =
      StrLen(ParityText) == 1 ? Letters.find(UpcaseChar16(ParityText[0])) : Letters.npos;
  if (Letter == Letters.npos) {
    Debug1Print(Debug1Str::InvalidArgument, u"sermode", ParityText);
    Valid = false;
  } else {
    Wanted.Parity = static_cast<EFI_PARITY_TYPE>(Letter);
  }
  const CHAR16* const DataText = Params.Positional(4);
  const UINTN DataBits = ShellLibTextToUintn(DataText);
  if (DataBits != 4 && DataBits != 7 && DataBits != 8) {
    Debug1Print(Debug1Str::InvalidArgument, u"sermode", DataText);
    Valid = false;
  } else {
    Wanted.DataBits = static_cast<UINT8>(DataBits);
  }
  const CHAR16* const StopText = Params.Positional(5);
  switch (ShellLibTextToUintn(StopText)) {
    case 0:
      Wanted.StopBits = DefaultStopBits;
      break;
    case 1:
      Wanted.StopBits = OneStopBit;
      break;
    case 15:
      Wanted.StopBits = OneFiveStopBits;
      break;
    case 2:
      Wanted.StopBits = TwoStopBits;
      break;
    default:
      Debug1Print(Debug1Str::InvalidArgument, u"sermode", StopText);
      Valid = false;
  }
  return Valid;
}

SHELL_STATUS Set(UINTN HandleIndex, const Setting& Wanted) {
  SerialPorts Ports;
  if (!FindPorts(Ports)) {
    Debug1Print(Debug1Str::SerNoPorts, u"sermode");
    return SHELL_INVALID_PARAMETER;
  }
  EFI_SERIAL_IO_PROTOCOL* Port = nullptr;
  for (UINTN Index = 0; Index < Ports.Count && Port == nullptr; ++Index) {
    if (HandleParsingGetHandleIndex(Ports.Handles[Index]) == HandleIndex) {
      Port = PortOf(Ports.Handles[Index]);
    }
  }
  if (Port == nullptr) {
    Debug1Print(Debug1Str::SerNotSerial, u"sermode", HandleIndex);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_STATUS Status =
      Port->SetAttributes(Port, Wanted.BaudRate, Port->Mode->ReceiveFifoDepth, Port->Mode->Timeout,
                          Wanted.Parity, Wanted.DataBits, Wanted.StopBits);
  if (Status == EFI_INVALID_PARAMETER) {
    Debug1Print(Debug1Str::SerUnsupported, u"sermode", HandleIndex);
    return SHELL_UNSUPPORTED;
  }
  if (Status == EFI_DEVICE_ERROR) {
    Debug1Print(Debug1Str::SerBroken, u"sermode", HandleIndex);
    return SHELL_ACCESS_DENIED;
  }
  if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::SerNotSet, u"sermode", HandleIndex);
    return SHELL_ACCESS_DENIED;
  }
  Debug1Print(Debug1Str::SerSet, HandleIndex);
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdSermode(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    if (Count >= 3 && Count <= 5) {
      Debug1Print(Debug1Str::TooFew, u"sermode");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count > 6) {
      Debug1Print(Debug1Str::TooMany, u"sermode");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count == 1) return Display(false, 0);
    UINT64 HandleIndex = 0;
    if (EFI_ERROR(ShellLibTextToUint64(Params.Positional(1), &HandleIndex, true, true))) {
      Debug1Print(Debug1Str::InvalidArgument, u"sermode", Params.Positional(1));
      return SHELL_INVALID_PARAMETER;
    }
    if (Count == 2) return Display(true, static_cast<UINTN>(HandleIndex));
    Setting Wanted{};
    if (!ReadSetting(Params, Wanted)) return SHELL_INVALID_PARAMETER;
    return Set(static_cast<UINTN>(HandleIndex), Wanted);
  });
}
