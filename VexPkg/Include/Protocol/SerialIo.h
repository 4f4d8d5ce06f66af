// The UEFI serial I/O protocol: a byte stream through a UART.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

enum EFI_PARITY_TYPE : UINT32 {
  DefaultParity,
  NoParity,
  EvenParity,
  OddParity,
  MarkParity,
  SpaceParity
};

enum EFI_STOP_BITS_TYPE : UINT32 { DefaultStopBits, OneStopBit, OneFiveStopBits, TwoStopBits };

inline constexpr UINT32 EFI_SERIAL_DATA_TERMINAL_READY = 0x0001;
inline constexpr UINT32 EFI_SERIAL_REQUEST_TO_SEND = 0x0002;
inline constexpr UINT32 EFI_SERIAL_CLEAR_TO_SEND = 0x0010;
inline constexpr UINT32 EFI_SERIAL_DATA_SET_READY = 0x0020;
inline constexpr UINT32 EFI_SERIAL_RING_INDICATE = 0x0040;
inline constexpr UINT32 EFI_SERIAL_CARRIER_DETECT = 0x0080;
inline constexpr UINT32 EFI_SERIAL_INPUT_BUFFER_EMPTY = 0x0100;
inline constexpr UINT32 EFI_SERIAL_OUTPUT_BUFFER_EMPTY = 0x0200;
inline constexpr UINT32 EFI_SERIAL_HARDWARE_LOOPBACK_ENABLE = 0x1000;
inline constexpr UINT32 EFI_SERIAL_SOFTWARE_LOOPBACK_ENABLE = 0x2000;
inline constexpr UINT32 EFI_SERIAL_HARDWARE_FLOW_CONTROL_ENABLE = 0x4000;

struct EFI_SERIAL_IO_MODE {
  UINT32 ControlMask;  // The control bits that the device has.
  UINT32 Timeout;      // In microseconds, for each byte.
  UINT64 BaudRate;
  UINT32 ReceiveFifoDepth;
  UINT32 DataBits;
  EFI_PARITY_TYPE Parity;
  EFI_STOP_BITS_TYPE StopBits;
};
static_assert(sizeof(EFI_SERIAL_IO_MODE) == 32);

inline constexpr UINT32 EFI_SERIAL_IO_PROTOCOL_REVISION = 0x00010000;

struct EFI_SERIAL_IO_PROTOCOL {
  static constexpr EFI_GUID kGuid = "BB25CF6F-F1D4-11D2-9A0C-0090273FC1FD"_guid;

  UINT32 Revision;

  EFI_STATUS(EFIAPI* Reset)(EFI_SERIAL_IO_PROTOCOL* This);

  // Zero selects the default of each attribute.
  // EFI_INVALID_PARAMETER  The device cannot do that; nothing has changed.
  EFI_STATUS(EFIAPI* SetAttributes)(EFI_SERIAL_IO_PROTOCOL* This, UINT64 BaudRate,
                                    UINT32 ReceiveFifoDepth, UINT32 Timeout, EFI_PARITY_TYPE Parity,
                                    UINT8 DataBits, EFI_STOP_BITS_TYPE StopBits);

  // EFI_UNSUPPORTED  One of the bits cannot be set.
  EFI_STATUS(EFIAPI* SetControl)(EFI_SERIAL_IO_PROTOCOL* This, UINT32 Control);
  EFI_STATUS(EFIAPI* GetControl)(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control);

  // EFI_TIMEOUT  Only *BufferSize bytes were moved.
  EFI_STATUS(EFIAPI* Write)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, const void* Buffer);
  EFI_STATUS(EFIAPI* Read)(EFI_SERIAL_IO_PROTOCOL* This, UINTN* BufferSize, void* Buffer);

  EFI_SERIAL_IO_MODE* Mode;
};
