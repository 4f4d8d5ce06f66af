// The serial ports: where the 16550 UARTs of a PC answer, their registers, and the diagnostic
// output on the first port that any phase may use.
#pragma once

#include <Library/PrintLib.h>

inline constexpr UINT16 kCom1Base = 0x3F8;
inline constexpr UINT16 kCom2Base = 0x2F8;

// The registers, as offsets from the base port.
namespace UartRegister {
inline constexpr UINT16 kData =
    0;  // Receive and transmit; with kDivisorLatch, the divisor's low byte.
inline constexpr UINT16 kInterruptEnable = 1;  // With kDivisorLatch, the divisor's high byte.
inline constexpr UINT16 kFifoControl = 2;
inline constexpr UINT16 kLineControl = 3;
inline constexpr UINT16 kModemControl = 4;
inline constexpr UINT16 kLineStatus = 5;
inline constexpr UINT16 kModemStatus = 6;
inline constexpr UINT16 kScratch = 7;
}  // namespace UartRegister

// The line status bits that say a byte has come and that the transmitter may take another.
inline constexpr UINT8 kUartDataReady = 0x01;
inline constexpr UINT8 kUartTransmitterEmpty = 0x20;

// Writes at most 255 characters to the first serial port, which it does not initialise.
void SerialPortPrintV(const CHAR8* Format, FormatArguments Arguments);
void SerialPortPrint(const CHAR8* Format, const auto&... Values) {
  SerialPortPrintV(Format, FormatSlots{Values...});
}
