// A 16550 UART, as the serial I/O protocol.
#pragma once

#include <Library/SerialPortLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SerialIo.h>

class Uart {
 public:
  static constexpr UINT64 kClockRate = 115200;  // The input clock divided by 16.
  static constexpr UINT64 kDefaultBaudRate = 115200;
  static constexpr UINT32 kFifoDepth = 16;
  static constexpr UINT32 kDefaultTimeout = 1'000'000;
  static constexpr UINT32 kMaxTimeout = 100'000'000;

  // Uid is the port's number in its ACPI node: 0 for the first port.
  explicit Uart(UINT16 Base, UINT32 Uid = 0);

  // Whether a UART answers at Base: its scratch register keeps what is written.
  static bool IsPresent(UINT16 Base);

  // Installs the protocol and the path on a new handle.
  EFI_STATUS Install();

  EFI_SERIAL_IO_PROTOCOL Protocol;

 private:
  struct [[gnu::packed]] Path {
    ACPI_HID_DEVICE_PATH Root;
    ACPI_HID_DEVICE_PATH Port;
    UART_DEVICE_PATH Line;
    EFI_DEVICE_PATH_PROTOCOL End;
  };

  UINT8 ReadRegister(UINT16 Offset) const;
  void WriteRegister(UINT16 Offset, UINT8 Value) const;
  bool WaitForLineStatus(UINT8 Bit) const;

  EFI_STATUS Reset();
  EFI_STATUS SetAttributes(UINT64 BaudRate, UINT32 ReceiveFifoDepth, UINT32 Timeout,
                           EFI_PARITY_TYPE Parity, UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);
  EFI_STATUS SetControl(UINT32 Control);
  EFI_STATUS GetControl(UINT32* Control);
  EFI_STATUS Write(UINTN* BufferSize, const void* Buffer);
  EFI_STATUS Read(UINTN* BufferSize, void* Buffer);
  void ProgramLine();

  UINT16 mBase;
  EFI_SERIAL_IO_MODE mMode;
  Path mPath;
  EFI_HANDLE mHandle = nullptr;
};
