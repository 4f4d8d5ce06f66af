// The UART driver against a scripted 16550.
#include <deque>
#include <string>

#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Library/DevicePathLib.h>

#include "Uart.h"

namespace {

// The registers that the driver uses. The divisor latch bit of the line control register switches
// the first two to the divisor.
struct FakeUart {
  FakeUart() {
    Machine().Ports.push_back(
        {kCom1Base, 8, [this](UINT64 Port, UINTN) { return Read(Port); },
         [this](UINT64 Port, UINTN, UINT64 Value) { Write(Port, static_cast<UINT8>(Value)); }});
  }

  UINT64 Read(UINT64 Port) {
    switch (Port - kCom1Base) {
      case UartRegister::kData: {
        const UINT8 Byte = Received.front();
        Received.pop_front();
        return Byte;
      }
      case UartRegister::kLineStatus:
        return (Received.empty() ? 0 : 0x01) | (TransmitterBusy ? 0 : 0x60);
      default:
        return Registers[Port - kCom1Base];
    }
  }

  void Write(UINT64 Port, UINT8 Value) {
    const UINT64 Offset = Port - kCom1Base;
    const bool IsLatched = (Registers[UartRegister::kLineControl] & 0x80) != 0;
    if (IsLatched && Offset <= 1) {
      Divisor = Offset == 0 ? (Divisor & 0xFF00) | Value : (Divisor & 0xFF) | Value << 8;
    } else if (Offset == UartRegister::kData) {
      Sent += static_cast<char>(Value);
    } else {
      Registers[Offset] = Value;
    }
  }

  std::deque<UINT8> Received;
  std::string Sent;
  bool TransmitterBusy = false;
  UINT16 Divisor = 0;
  UINT8 Registers[8] = {};
};

class SerialPortTest : public DxeTest {
 protected:
  SerialPortTest() { EXPECT_EQ(mPort.Install(), EFI_SUCCESS); }

  FakeUart mUart;
  Uart mPort{kCom1Base};
  EFI_SERIAL_IO_PROTOCOL& mSerial = mPort.Protocol;
};

TEST_F(SerialPortTest, StartsAt115200BaudWithEightDataBitsAndNoParity) {
  EXPECT_EQ(mUart.Divisor, 1);
  EXPECT_EQ(mUart.Registers[UartRegister::kLineControl], 0x03);
  EXPECT_EQ(mUart.Registers[UartRegister::kModemControl], 0x03);
  EXPECT_NE(LocateProtocolOrNull<EFI_SERIAL_IO_PROTOCOL>(), nullptr);
}

TEST_F(SerialPortTest, ReadsWhatArrivesWithinTheTimeout) {
  mUart.Received = {'o', 'k'};
  UINT32 Control;
  mSerial.GetControl(&mSerial, &Control);
  EXPECT_EQ(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY, 0U);

  char Buffer[4] = {};
  UINTN Size = sizeof Buffer;
  EXPECT_EQ(mSerial.Read(&mSerial, &Size, Buffer), EFI_TIMEOUT);
  EXPECT_EQ(Size, 2U);
  EXPECT_STREQ(Buffer, "ok");
  EXPECT_GE(Elapsed(), std::chrono::microseconds(Uart::kDefaultTimeout));
  mSerial.GetControl(&mSerial, &Control);
  EXPECT_NE(Control & EFI_SERIAL_INPUT_BUFFER_EMPTY, 0U);
}

TEST_F(SerialPortTest, WritesUntilTheTransmitterStops) {
  UINTN Size = 5;
  EXPECT_EQ(mSerial.Write(&mSerial, &Size, "hello"), EFI_SUCCESS);
  EXPECT_EQ(mUart.Sent, "hello");
  mUart.TransmitterBusy = true;
  EXPECT_EQ(mSerial.SetAttributes(&mSerial, 0, 0, 1000, DefaultParity, 0, DefaultStopBits),
            EFI_SUCCESS);
  EXPECT_EQ(mSerial.Write(&mSerial, &Size, "more"), EFI_TIMEOUT);
  EXPECT_EQ(Size, 0U);
}

TEST_F(SerialPortTest, RefusesAttributesThatTheUartCannotHave) {
  struct Case {
    UINT64 BaudRate;
    UINT32 Timeout;
    EFI_PARITY_TYPE Parity;
    UINT8 DataBits;
    EFI_STOP_BITS_TYPE StopBits;
  };
  const Case kRefused[] = {
      {230400, 0, NoParity, 8, OneStopBit},      {1, 0, NoParity, 8, OneStopBit},
      {0, 100'000'001, NoParity, 8, OneStopBit}, {0, 0, EFI_PARITY_TYPE{6}, 8, OneStopBit},
      {0, 0, NoParity, 9, OneStopBit},           {0, 0, NoParity, 8, OneFiveStopBits},
      {0, 0, NoParity, 5, TwoStopBits},
  };
  for (const Case& Each : kRefused) {
    EXPECT_EQ(mSerial.SetAttributes(&mSerial, Each.BaudRate, 0, Each.Timeout, Each.Parity,
                                    Each.DataBits, Each.StopBits),
              EFI_INVALID_PARAMETER)
        << Each.BaudRate << " " << int{Each.DataBits};
  }
  EXPECT_EQ(mSerial.Mode->BaudRate, 115200U);

  EXPECT_EQ(mSerial.SetAttributes(&mSerial, 50000, 0, 0, EvenParity, 7, TwoStopBits), EFI_SUCCESS);
  EXPECT_EQ(mSerial.Mode->BaudRate, 57600U);
  EXPECT_EQ(mUart.Divisor, 2);
  EXPECT_EQ(mUart.Registers[UartRegister::kLineControl], 0x1E);

  // The path names the new line settings.
  EFI_HANDLE Handle;
  UINTN Size = sizeof Handle;
  ASSERT_EQ(gBS->LocateHandle(ByProtocol, &EFI_SERIAL_IO_PROTOCOL::kGuid, nullptr, &Size, &Handle),
            EFI_SUCCESS);
  const EFI_DEVICE_PATH_PROTOCOL* Node = GetHandleDevicePath(Handle);
  while (NodeAs<UART_DEVICE_PATH>(Node) == nullptr) Node = GetNextDevicePathNode(Node);
  const UART_DEVICE_PATH Line = *NodeAs<UART_DEVICE_PATH>(Node);
  EXPECT_EQ(Line.BaudRate, 57600U);
  EXPECT_EQ(Line.DataBits, 7);
  EXPECT_EQ(Line.Parity, EvenParity);
}

}  // namespace
