// Programmed I/O, without interrupts or flow control: QEMU's UART never holds a byte back.
#include "Uart.h"

#include <Library/IoLib.h>
#include <Library/UefiLib.h>
#include <Support/Record.h>

namespace {

constexpr UINT8 kDivisorLatch = 0x80;
constexpr UINT8 kTwoStopBits = 0x04;  // 1.5 with five data bits.
constexpr UINT8 kFifoEnableAndClear = 0x07;
constexpr UINT8 kDataTerminalReady = 0x01;
constexpr UINT8 kRequestToSend = 0x02;
constexpr UINT8 kLoopback = 0x10;
constexpr UINT8 kClearToSend = 0x10;
constexpr UINT8 kDataSetReady = 0x20;
constexpr UINT8 kRingIndicator = 0x40;
constexpr UINT8 kCarrierDetect = 0x80;
constexpr UINTN kPollMicroseconds = 10;

constexpr UINT32 kSettableControls = EFI_SERIAL_DATA_TERMINAL_READY | EFI_SERIAL_REQUEST_TO_SEND |
                                     EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE;

// The parity bits of the line control register, by EFI_PARITY_TYPE.
constexpr UINT8 kParityBits[] = {0x00, 0x00, 0x18, 0x08, 0x28, 0x38};

template <auto kFunction, typename... Arguments>
EFI_STATUS EFIAPI Call(EFI_SERIAL_IO_PROTOCOL* This, Arguments... Values) {
  return (RecordOf<&Uart::Protocol>(This).*kFunction)(Values...);
}

}  // namespace

Uart::Uart(UINT16 Base, UINT32 Uid)
    : Protocol{EFI_SERIAL_IO_PROTOCOL_REVISION,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               nullptr,
               &mMode},
      mBase(Base),
      mMode{.ControlMask = kSettableControls | EFI_SERIAL_CLEAR_TO_SEND |
                           EFI_SERIAL_DATA_SET_READY | EFI_SERIAL_RING_INDICATE |
                           EFI_SERIAL_CARRIER_DETECT | EFI_SERIAL_INPUT_BUFFER_EMPTY |
                           EFI_SERIAL_OUTPUT_BUFFER_EMPTY,
            .Timeout = kDefaultTimeout,
            .BaudRate = kDefaultBaudRate,
            .ReceiveFifoDepth = kFifoDepth,
            .DataBits = 8,
            .Parity = NoParity,
            .StopBits = OneStopBit},
      mPath{.Root = {kNodeHeader<ACPI_HID_DEVICE_PATH>, kPciRootHid, 0},
            .Port = {kNodeHeader<ACPI_HID_DEVICE_PATH>, kSerialPortHid, Uid},
            .Line = {kNodeHeader<UART_DEVICE_PATH>, 0, kDefaultBaudRate, 8, NoParity, OneStopBit},
            .End = kEndDevicePathNode} {
  Protocol.Reset = Call<&Uart::Reset>;
  Protocol.SetAttributes = Call<&Uart::SetAttributes>;
  Protocol.SetControl = Call<&Uart::SetControl>;
  Protocol.GetControl = Call<&Uart::GetControl>;
  Protocol.Write = Call<&Uart::Write>;
  Protocol.Read = Call<&Uart::Read>;
}

EFI_STATUS Uart::Install() {
  Reset();
  return gBS->InstallMultipleProtocolInterfaces(&mHandle, &EFI_SERIAL_IO_PROTOCOL::kGuid, &Protocol,
                                                &EFI_DEVICE_PATH_PROTOCOL::kGuid, &mPath, nullptr);
}

bool Uart::IsPresent(UINT16 Base) {
  constexpr UINT8 kPattern = 0x5A;
  WritePort8(Base + UartRegister::kScratch, kPattern);
  return ReadPort8(Base + UartRegister::kScratch) == kPattern;
}

UINT8 Uart::ReadRegister(UINT16 Offset) const { return ReadPort8(mBase + Offset); }

void Uart::WriteRegister(UINT16 Offset, UINT8 Value) const { WritePort8(mBase + Offset, Value); }

// Within the time-out for one byte.
bool Uart::WaitForLineStatus(UINT8 Bit) const {
  for (UINTN Waited = 0;; Waited += kPollMicroseconds) {
    if ((ReadRegister(UartRegister::kLineStatus) & Bit) != 0) return true;
    if (Waited >= mMode.Timeout) return false;
    gBS->Stall(kPollMicroseconds);
  }
}

void Uart::ProgramLine() {
  const auto Divisor = static_cast<UINT16>(kClockRate / mMode.BaudRate);
  UINT8 Line = static_cast<UINT8>(mMode.DataBits - 5) | kParityBits[mMode.Parity];
  if (mMode.StopBits != OneStopBit) Line |= kTwoStopBits;
  WriteRegister(UartRegister::kLineControl, kDivisorLatch);
  WriteRegister(UartRegister::kData, static_cast<UINT8>(Divisor));
  WriteRegister(UartRegister::kInterruptEnable, static_cast<UINT8>(Divisor >> 8));
  WriteRegister(UartRegister::kLineControl, Line);
}

EFI_STATUS Uart::Reset() {
  ProgramLine();
  WriteRegister(UartRegister::kInterruptEnable, 0);
  WriteRegister(UartRegister::kFifoControl, kFifoEnableAndClear);
  WriteRegister(UartRegister::kModemControl, kDataTerminalReady | kRequestToSend);
  return EFI_SUCCESS;
}

EFI_STATUS Uart::SetAttributes(UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                               EFI_PARITY_TYPE Parity, UINT8 DataBits,
                               EFI_STOP_BITS_TYPE StopBits) {
  if (BaudRate == 0) BaudRate = kDefaultBaudRate;
  if (ReceiveFifoDepth == 0) ReceiveFifoDepth = kFifoDepth;
  if (Timeout == 0) Timeout = kDefaultTimeout;
  if (Parity == DefaultParity) Parity = NoParity;
  if (DataBits == 0) DataBits = 8;
  if (StopBits == DefaultStopBits) StopBits = OneStopBit;

  const bool IsValid = BaudRate <= kClockRate && kClockRate / BaudRate <= UINT16_MAX &&
                       ReceiveFifoDepth <= kFifoDepth && Timeout <= kMaxTimeout &&
                       Parity <= SpaceParity && DataBits >= 5 && DataBits <= 8 &&
                       StopBits <= TwoStopBits &&
                       (StopBits == OneFiveStopBits) == (DataBits == 5 && StopBits != OneStopBit);
  if (!IsValid) return EFI_INVALID_PARAMETER;

  // A rate between two divisors is rounded down to the next that the clock gives.
  mMode.BaudRate = kClockRate / (kClockRate / BaudRate);
  mMode.ReceiveFifoDepth = ReceiveFifoDepth;
  mMode.Timeout = Timeout;
  mMode.Parity = Parity;
  mMode.DataBits = DataBits;
  mMode.StopBits = StopBits;
  ProgramLine();

  const UART_DEVICE_PATH Line{
      kNodeHeader<UART_DEVICE_PATH>, 0, mMode.BaudRate, DataBits, static_cast<UINT8>(Parity),
      static_cast<UINT8>(StopBits)};
  if (__builtin_memcmp(&Line, &mPath.Line, sizeof Line) == 0 || mHandle == nullptr)
    return EFI_SUCCESS;
  mPath.Line = Line;
  return gBS->ReinstallProtocolInterface(mHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &mPath, &mPath);
}

EFI_STATUS Uart::SetControl(UINT32 Control) {
  if ((Control & ~kSettableControls) != 0) return EFI_UNSUPPORTED;
  UINT8 Modem = ReadRegister(UartRegister::kModemControl) &
                ~(kDataTerminalReady | kRequestToSend | kLoopback);
  if ((Control & EFI_SERIAL_DATA_TERMINAL_READY) != 0) Modem |= kDataTerminalReady;
  if ((Control & EFI_SERIAL_REQUEST_TO_SEND) != 0) Modem |= kRequestToSend;
  if ((Control & EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE) != 0) Modem |= kLoopback;
  WriteRegister(UartRegister::kModemControl, Modem);
  return EFI_SUCCESS;
}

EFI_STATUS Uart::GetControl(UINT32* Control) {
  if (Control == nullptr) return EFI_INVALID_PARAMETER;
  const UINT8 ModemStatus = ReadRegister(UartRegister::kModemStatus);
  const UINT8 Modem = ReadRegister(UartRegister::kModemControl);
  const UINT8 Line = ReadRegister(UartRegister::kLineStatus);
  const std::pair<bool, UINT32> kBits[] = {
      {(ModemStatus & kClearToSend) != 0, EFI_SERIAL_CLEAR_TO_SEND},
      {(ModemStatus & kDataSetReady) != 0, EFI_SERIAL_DATA_SET_READY},
      {(ModemStatus & kRingIndicator) != 0, EFI_SERIAL_RING_INDICATE},
      {(ModemStatus & kCarrierDetect) != 0, EFI_SERIAL_CARRIER_DETECT},
      {(Modem & kDataTerminalReady) != 0, EFI_SERIAL_DATA_TERMINAL_READY},
      {(Modem & kRequestToSend) != 0, EFI_SERIAL_REQUEST_TO_SEND},
      {(Modem & kLoopback) != 0, EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE},
      {(Line & kUartDataReady) == 0, EFI_SERIAL_INPUT_BUFFER_EMPTY},
      {(Line & kUartTransmitterEmpty) != 0, EFI_SERIAL_OUTPUT_BUFFER_EMPTY},
  };
  *Control = 0;
  for (const auto& [IsSet, Bit] : kBits) {
    if (IsSet) *Control |= Bit;
  }
  return EFI_SUCCESS;
}

EFI_STATUS Uart::Write(UINTN* BufferSize, const void* Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0))
    return EFI_INVALID_PARAMETER;
  const auto* const Bytes = static_cast<const UINT8*>(Buffer);
  for (UINTN Sent = 0; Sent < *BufferSize; ++Sent) {
    if (!WaitForLineStatus(kUartTransmitterEmpty)) {
      *BufferSize = Sent;
      return EFI_TIMEOUT;
    }
    WriteRegister(UartRegister::kData, Bytes[Sent]);
  }
  return EFI_SUCCESS;
}

EFI_STATUS Uart::Read(UINTN* BufferSize, void* Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0))
    return EFI_INVALID_PARAMETER;
  auto* const Bytes = static_cast<UINT8*>(Buffer);
  for (UINTN Received = 0; Received < *BufferSize; ++Received) {
    if (!WaitForLineStatus(kUartDataReady)) {
      *BufferSize = Received;
      return EFI_TIMEOUT;
    }
    Bytes[Received] = ReadRegister(UartRegister::kData);
  }
  return EFI_SUCCESS;
}
