// The system table's console over the terminal driver, as terminals come and go.
#include <deque>
#include <string>

#include <Host/DxeTest.h>
#include <Library/DeviceDriverLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/TableChecksumLib.h>
#include <Protocol/SerialIo.h>

#include "../../Terminal/Terminal.h"
#include "Splitter.h"

namespace {

using namespace std::chrono_literals;

// A serial port that keeps what is sent to it and gives what is typed.
struct FakePort {
  // Gets from the protocol's address back to the port that contains it.
  static FakePort& Of(EFI_SERIAL_IO_PROTOCOL* This) { return RecordOf<&FakePort::Serial>(This); }

  static EFI_STATUS EFIAPI Write(EFI_SERIAL_IO_PROTOCOL* This, UINTN* Size, const void* Buffer) {
    Of(This).Sent.append(static_cast<const char*>(Buffer), *Size);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_SERIAL_IO_PROTOCOL* This, UINTN* Size, void* Buffer) {
    auto& Arriving = Of(This).Arriving;
    // Gives one byte for each call; an empty queue looks like a silent line.
    if (*Size != 1 || Arriving.empty()) return EFI_TIMEOUT;
    *static_cast<UINT8*>(Buffer) = Arriving.front();
    Arriving.pop_front();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetControl(EFI_SERIAL_IO_PROTOCOL* This, UINT32* Control) {
    *Control = Of(This).Arriving.empty() ? EFI_SERIAL_INPUT_BUFFER_EMPTY : 0;
    return EFI_SUCCESS;
  }

  // Packed, so that the end node follows the port's node directly, where a walk by node length
  // looks for it.
  struct [[gnu::packed]] Path {
    ACPI_HID_DEVICE_PATH Port;
    EFI_DEVICE_PATH_PROTOCOL End = kEndDevicePathNode;
  };

  // Number tells the ports apart, as it is the only part of their paths that differs.
  explicit FakePort(UINT32 Number)
      : Location{{kNodeHeader<ACPI_HID_DEVICE_PATH>, kSerialPortHid, Number}} {
    Handle = HostDxe::Install(Serial);
    HostDxe::Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &Location, Handle);
  }

  EFI_SERIAL_IO_MODE Mode{};
  // Reset, SetAttributes and SetControl are null, so a driver that called them would crash the
  // test.
  EFI_SERIAL_IO_PROTOCOL Serial{0, nullptr, nullptr, nullptr, GetControl, Write, Read, &Mode};
  Path Location;
  EFI_HANDLE Handle = nullptr;
  std::string Sent;
  std::deque<UINT8> Arriving;
};

UINTN mBreaks = 0;

EFI_STATUS EFIAPI CountBreak(EFI_KEY_DATA*) {
  ++mBreaks;
  return EFI_SUCCESS;
}

// Builds the whole stack anew for each test: device path protocols, terminal driver, splitter, and
// the splitter's driver. The ports are left to the tests, so a test begins with a console without
// devices.
class ConSplitterTest : public DxeTest {
 protected:
  ConSplitterTest() {
    InstallDevicePathProtocols();
    // The terminal driver needs a handle of its own, since gImageHandle is the one that the
    // splitter's driver is installed on.
    mTerminalDriver = NewHandle();
    EXPECT_EQ(InstallDeviceDriver<Terminal>(mTerminalDriver), EFI_SUCCESS);
    EXPECT_EQ(gSplitter.Install(), EFI_SUCCESS);
    EXPECT_EQ(InstallDeviceDriver<ConsoleDevice>(gImageHandle), EFI_SUCCESS);
  }

  static void Connect(FakePort& Port) {
    // The connection is recursive: the terminal driver starts on the port, and the splitter's
    // driver on the output that this creates.
    EXPECT_EQ(gBS->ConnectController(Port.Handle, nullptr, nullptr, true), EFI_SUCCESS);
  }

  EFI_HANDLE mTerminalDriver = nullptr;
};

TEST_F(ConSplitterTest, TheSystemTableHasAConsoleWithoutDevices) {
  EXPECT_EQ(gST->ConOut, &gSplitter.Out);
  EXPECT_EQ(gST->StdErr, &gSplitter.Out);
  EXPECT_EQ(gST->ConIn, &gSplitter.In);
  // If computing the checksum again changes nothing, Install left a valid one.
  const UINT32 Checksum = gST->Hdr.CRC32;
  UpdateTableChecksum(gST->Hdr);
  EXPECT_EQ(gST->Hdr.CRC32, Checksum);

  EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, u"nobody"), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_NOT_READY);
  EXPECT_EQ(gBS->CheckEvent(gST->ConIn->WaitForKey), EFI_NOT_READY);
}

TEST_F(ConSplitterTest, ReachesEveryTerminalAndSurvivesTheirDisconnection) {
  FakePort First{0}, Second{1};
  Connect(First);
  Connect(Second);
  gST->ConOut->SetAttribute(gST->ConOut, EFI_WHITE);
  gST->ConOut->OutputString(gST->ConOut, u"both");
  for (const FakePort* Port : {&First, &Second}) {
    // Only the end is compared, because starting the terminal sends sequences of its own first.
    EXPECT_TRUE(Port->Sent.ends_with("\x1b[1mboth")) << Port->Sent;
  }
  // Four letters from column 0 leave the cursor in column 4.
  EXPECT_EQ(gST->ConOut->Mode->CursorColumn, 4);

  void* Handle;
  const EFI_KEY_DATA ControlC{{0, 'c'}, {EFI_SHIFT_STATE_VALID | EFI_LEFT_CONTROL_PRESSED, 0}};
  auto* const InEx = &gSplitter.InEx;
  EXPECT_EQ(InEx->RegisterKeyNotify(InEx, &ControlC, CountBreak, &Handle), EFI_SUCCESS);
  // Control-C arrives as the byte 0x03. It must notify once and still be readable as a key, while
  // the x waits behind it until the first terminal is gone.
  Second.Arriving = {0x03, 'x'};
  AdvanceTime(100ms);
  EXPECT_EQ(mBreaks, 1U);
  UINTN Index;
  EXPECT_EQ(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index), EFI_SUCCESS);
  EFI_INPUT_KEY Key;
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 3);

  // The disconnected terminal is left alone, the other goes on, the registration too.
  EXPECT_EQ(gBS->DisconnectController(First.Handle, nullptr, nullptr), EFI_SUCCESS);
  // Emptied, so that whatever is sent after the disconnection would show.
  First.Sent.clear();
  gST->ConOut->OutputString(gST->ConOut, u"!");
  EXPECT_EQ(First.Sent, "");
  EXPECT_TRUE(Second.Sent.ends_with("both!"));
  EXPECT_EQ(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key), EFI_SUCCESS);
  EXPECT_EQ(Key.UnicodeChar, 'x');

  // A terminal that comes back gets the console's state and its notifications.
  Connect(First);
  gST->ConOut->OutputString(gST->ConOut, u"z");
  // The attribute was set before this terminal came back, so the sequence in front of the z comes
  // from joining.
  EXPECT_TRUE(First.Sent.ends_with("\x1b[1mz")) << First.Sent;
  // The key was registered before the reconnection too, so the count rises only if joining copied
  // the notification.
  First.Arriving = {0x03};
  AdvanceTime(100ms);
  EXPECT_EQ(mBreaks, 2U);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_SUCCESS);
  EXPECT_EQ(InEx->UnregisterKeyNotify(InEx, Handle), EFI_INVALID_PARAMETER);
  // The same byte no longer counts once the registration is withdrawn.
  Second.Arriving = {0x03};
  AdvanceTime(100ms);
  EXPECT_EQ(mBreaks, 2U);

  EXPECT_EQ(gBS->DisconnectController(First.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->DisconnectController(Second.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gST->ConOut->OutputString(gST->ConOut, u"nobody"), EFI_SUCCESS);
}

// Passes its output on to the console that it replaced, as a shell's logger does.
EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* mReplaced = nullptr;

// Had the splitter joined this output, the text would go round between the two without end.
EFI_STATUS EFIAPI LogOutput(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
  return mReplaced->OutputString(mReplaced, Text);
}

TEST_F(ConSplitterTest, LeavesAnOutputWithoutADeviceAlone) {
  FakePort Port{0};
  Connect(Port);
  mReplaced = gST->ConOut;
  // The copied members work because they do not look at the protocol pointer; only OutputString is
  // exchanged.
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Logger = *gST->ConOut;
  Logger.OutputString = LogOutput;
  const EFI_HANDLE Shell = NewHandle();
  Install(Logger, Shell);
  // The handle has an output but no device path, so no driver takes it and the connection fails.
  EXPECT_NE(gBS->ConnectController(Shell, nullptr, nullptr, true), EFI_SUCCESS);
  gST->ConOut = &Logger;
  EXPECT_EQ(Logger.OutputString(&Logger, u"once"), EFI_SUCCESS);
  EXPECT_TRUE(Port.Sent.ends_with("once")) << Port.Sent;
}

}  // namespace
