// The console pages through the form browser: terminals matched to console paths by their port's
// UID, the console variables written from the selections and COM settings, what a failed write
// or a discarded edit leaves, and the set-up text mode.
#include <deque>

#include <Guid/GlobalVariable.h>
#include <Host/FakeSettings.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/DevicePathLib.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Library/HiiConfigLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/DevicePathUtilities.h>
#include <Protocol/SerialIo.h>
#include <Protocol/SimpleTextOutput.h>

#include "../Consoles.h"

namespace {

using namespace BootMaintenance;
using testing::ElementsAre;
using Bytes = std::vector<UINT8>;
using Text = std::u16string;

void Append(Bytes& To, const void* Data, UINTN Size) {
  const auto* const Raw = static_cast<const UINT8*>(Data);
  To.insert(To.end(), Raw, Raw + Size);
}

void End(Bytes& Path) { Append(Path, &kEndDevicePathNode, sizeof kEndDevicePathNode); }

// The port's path without its end node.
Bytes PortNodes(UINT32 Uid, UINT64 BaudRate) {
  const ACPI_HID_DEVICE_PATH Root{kNodeHeader<ACPI_HID_DEVICE_PATH>, kPciRootHid, 0};
  const ACPI_HID_DEVICE_PATH Port{kNodeHeader<ACPI_HID_DEVICE_PATH>, kSerialPortHid, Uid};
  const UART_DEVICE_PATH Line{kNodeHeader<UART_DEVICE_PATH>, 0, BaudRate, 8, 1, 1};
  Bytes Path;
  Append(Path, &Root, sizeof Root);
  Append(Path, &Port, sizeof Port);
  Append(Path, &Line, sizeof Line);
  return Path;
}

Bytes PortPath(UINT32 Uid, UINT64 BaudRate = 115200) {
  Bytes Path = PortNodes(Uid, BaudRate);
  End(Path);
  return Path;
}

// A console instance of the port's terminal.
Bytes TerminalPath(UINT32 Uid, const EFI_GUID& Type, UINT64 BaudRate = 115200) {
  Bytes Path = PortNodes(Uid, BaudRate);
  const MESSAGING_VENDOR_DEVICE_PATH Node{kNodeHeader<MESSAGING_VENDOR_DEVICE_PATH>, Type};
  Append(Path, &Node, sizeof Node);
  End(Path);
  return Path;
}

Bytes DevicePath(UINT8 Device) {
  const PCI_DEVICE_PATH Node{kNodeHeader<PCI_DEVICE_PATH>, 0, Device};
  Bytes Path;
  Append(Path, &Node, sizeof Node);
  End(Path);
  return Path;
}

// Instances joined into a multi-instance path.
Bytes Instances(std::initializer_list<Bytes> Paths) {
  Bytes Joined;
  for (const Bytes& Path : Paths) {
    // The end node of the instance before becomes an instance end.
    if (!Joined.empty()) Joined[Joined.size() - 3] = END_INSTANCE_DEVICE_PATH_SUBTYPE;
    Joined.insert(Joined.end(), Path.begin(), Path.end());
  }
  return Joined;
}

Text TextOf(const Bytes& Path) {
  const PoolString Shown =
      DevicePathAsText(reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), false, true);
  return Text(Shown.View());
}

// A serial port: its protocol with the line settings, and its path.
struct FakePort {
  EFI_SERIAL_IO_MODE Mode;
  EFI_SERIAL_IO_PROTOCOL Serial;
  Bytes Path;
};

// A console output whose text modes are 80 x 25 and 100 x 31.
EFI_STATUS EFIAPI QueryText(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN Mode, UINTN* Columns,
                            UINTN* Rows) {
  constexpr UINTN kSizes[][2] = {{80, 25}, {100, 31}};
  if (Mode >= std::size(kSizes)) return EFI_UNSUPPORTED;
  *Columns = kSizes[Mode][0];
  *Rows = kSizes[Mode][1];
  return EFI_SUCCESS;
}

class ConsolesTest : public FormTest {
 protected:
  ConsolesTest() {
    UseFullDevicePathProtocols();
    Install(FakeSettings::Protocol());
  }
  ~ConsolesTest() override {
    BootMaintenanceLibExit();
    gSetupTextColumns = 80;
    gSetupTextRows = 25;
  }

  void AddPort(UINT32 Uid) {
    FakePort& Port = mPorts.emplace_back();
    Port.Mode = {.BaudRate = 115200, .DataBits = 8, .Parity = NoParity, .StopBits = OneStopBit};
    Port.Serial.Mode = &Port.Mode;
    Port.Path = PortPath(Uid);
    const EFI_HANDLE Handle = Install(Port.Serial);
    Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, Port.Path.data(), Handle);
  }

  void SetGlobal(const CHAR16* Name, const Bytes& Value) {
    Variables.Set(Name, kGlobalVariableGuid, Value);
  }
  std::optional<Bytes> Global(const CHAR16* Name) {
    return Variables.Get(Name, kGlobalVariableGuid);
  }

  // Ports 1 and 0, found in that order; a device and both terminals can be consoles. ConOut holds
  // the device and port 0 as VT_100 at 57600 baud, ConIn port 1 as PC_ANSI, ErrOut port 0.
  void StoreTwoPorts() {
    AddPort(1);
    AddPort(0);
    const Bytes Terminals = Instances({TerminalPath(0, kVt100Guid), TerminalPath(1, kPcAnsiGuid)});
    SetGlobal(u"ConOutDev", Instances({DevicePath(2), TerminalPath(0, kVt100Guid),
                                       TerminalPath(1, kPcAnsiGuid)}));
    SetGlobal(u"ConInDev", Terminals);
    SetGlobal(u"ErrOutDev", Terminals);
    SetGlobal(u"ConOut", Instances({DevicePath(2), TerminalPath(0, kVt100Guid, 57600)}));
    SetGlobal(u"ConIn", TerminalPath(1, kPcAnsiGuid));
    SetGlobal(u"ErrOut", TerminalPath(0, kVt100Guid, 57600));
    BootMaintenanceLibInit();
  }

  void Open() { Browse(gBmm.Page.HiiHandle, &kFormSetGuid); }

  // Applies one field as a submit of the browser would.
  EFI_STATUS Submit(const Text& Fields, const CHAR16*& Progress) {
    const PoolString Header =
        HiiConstructConfigHdr(kFormSetGuid, kVarStoreName, gBmm.Page.DriverHandle);
    mConfiguration = Text(Header.CStr()) + Fields;
    gBmm.FakeNvData = gBmm.SavedNvData;
    return BootMaintenanceRouteConfig(nullptr, mConfiguration.c_str(), &Progress);
  }

  std::deque<FakePort> mPorts;
  Text mConfiguration;
  FakeSettings mSettings;
};

TEST_F(ConsolesTest, TerminalsAreListedByUidAndFoundInTheConsolesByIt) {
  StoreTwoPorts();
  const auto& Terminals = gConsoles.SerialTerminalMenu;
  ASSERT_EQ(Terminals.size(), 2U);
  EXPECT_EQ(Terminals[0].Uid, 0U);
  EXPECT_EQ(Terminals[1].Uid, 1U);
  EXPECT_TRUE(Terminals[0].IsConOut && Terminals[0].IsStdErr && !Terminals[0].IsConIn);
  EXPECT_EQ(Terminals[0].TerminalType, 1U);
  EXPECT_EQ(Terminals[0].BaudRate, 57600U);
  EXPECT_TRUE(Terminals[1].IsConIn && !Terminals[1].IsConOut && !Terminals[1].IsStdErr);
  EXPECT_EQ(Terminals[1].BaudRate, 115200U);
  EXPECT_EQ(gBmm.FakeNvData.COMBaudRate[0], 1U);
  EXPECT_EQ(gBmm.FakeNvData.COMTermType[0], 1U);

  // Only the device is a menu entry; the terminals follow it on the page.
  Screen Output;
  Choose(u"Console Options");
  Choose(u"Console Output Device Select");
  Look([&](const Screen& Page) { Output = Page; });
  Open();
  EXPECT_THAT(Output.Prompts(),
              ElementsAre(TextOf(DevicePath(2)), TextOf(PortPath(0)), TextOf(PortPath(1)), u" ",
                          u"Commit Changes and Exit", u"Discard Changes and Exit"));
  EXPECT_EQ(Output.Rows[0].Number, 1U);
  EXPECT_EQ(Output.Rows[1].Number, 1U);
  EXPECT_EQ(Output.Rows[2].Number, 0U);
}

TEST_F(ConsolesTest, ALoneSecondPortIsMatchedByItsUidAndOtherPortsAreLeftAlone) {
  AddPort(1);
  const Bytes Other = TerminalPath(0, kPcAnsiGuid, 9600);
  SetGlobal(u"ConOut", Instances({Other, TerminalPath(1, kVtUtf8Guid, 38400)}));
  BootMaintenanceLibInit();
  ASSERT_EQ(gConsoles.SerialTerminalMenu.size(), 1U);
  const TerminalMenuEntry& Terminal = gConsoles.SerialTerminalMenu[0];
  EXPECT_TRUE(Terminal.IsConOut);
  EXPECT_EQ(Terminal.TerminalType, 3U);
  EXPECT_EQ(Terminal.BaudRate, 38400U);

  Bytes Path = Other;
  ApplyTerminalSettingsToPath(reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path.data()), false);
  EXPECT_EQ(Path, Other);
  ASSERT_EQ(WriteConsoleVariable(ConsoleKind::Output), EFI_SUCCESS);
  EXPECT_EQ(Global(u"ConOut"), TerminalPath(1, kVtUtf8Guid, 38400));
}

TEST_F(ConsolesTest, SelectionsAreWrittenAndAFailedWriteKeepsTheConsole) {
  StoreTwoPorts();
  Choose(u"Console Options");
  Choose(u"Console Output Device Select");
  Toggle(TextOf(DevicePath(2)));
  Toggle(TextOf(PortPath(1)));
  Choose(u"Commit Changes and Exit");
  Open();
  const Bytes Written =
      Instances({TerminalPath(0, kVt100Guid, 57600), TerminalPath(1, kPcAnsiGuid)});
  EXPECT_EQ(Global(u"ConOut"), Written);
  EXPECT_EQ(Global(u"ConIn"), TerminalPath(1, kPcAnsiGuid));

  Variables.BeforeWrite = [](std::u16string_view Name) {
    return Name == u"ConOut" ? EFI_WRITE_PROTECTED : EFI_SUCCESS;
  };
  const CHAR16* Progress = nullptr;
  EXPECT_EQ(Submit(u"&OFFSET=0272&WIDTH=0002&VALUE=0000", Progress), EFI_NOT_FOUND);
  ASSERT_NE(Progress, nullptr);
  EXPECT_EQ(Text(Progress).substr(0, 12), u"&OFFSET=0272");
  EXPECT_EQ(Global(u"ConOut"), Written);
  // The next submit tries again.
  EXPECT_EQ(gBmm.SavedNvData.ConOutSelected[1], 1U);

  // Nothing selected: the variable goes.
  EXPECT_EQ(Submit(u"&OFFSET=02d6&WIDTH=0001&VALUE=00", Progress), EFI_SUCCESS);
  EXPECT_FALSE(Global(u"ErrOut"));
}

TEST_F(ConsolesTest, TheComPageRewritesTheTerminalsConsolesAndFlowControlWritesNothing) {
  StoreTwoPorts();
  Choose(u"Console Options");
  Choose(u"COM Attribute Setup Page");
  Choose(TextOf(PortPath(0)));
  Pick(u"Set COM Baud Rate", u"9600");
  Pick(u"Set COM Terminal Type", u"VT_UTF8");
  Choose(u"Commit Changes and Exit");
  Open();
  EXPECT_EQ(Global(u"ConOut"), Instances({DevicePath(2), TerminalPath(0, kVtUtf8Guid, 9600)}));
  EXPECT_EQ(Global(u"ErrOut"), TerminalPath(0, kVtUtf8Guid, 9600));
  EXPECT_EQ(Global(u"ConIn"), TerminalPath(1, kPcAnsiGuid));

  const std::vector<HostVariables::Variable> Before = Variables.All;
  Choose(u"Console Options");
  Choose(u"COM Attribute Setup Page");
  Choose(TextOf(PortPath(1)));
  Pick(u"Set COM Flow Control", u"Hardware");
  Choose(u"Commit Changes and Exit");
  Open();
  EXPECT_EQ(gBmm.SavedNvData.COMFlowCtrl[1], 1U);
  ASSERT_EQ(Variables.All.size(), Before.size());
  for (UINTN Index = 0; Index < Before.size(); ++Index) {
    EXPECT_EQ(Variables.All[Index].Data, Before[Index].Data);
  }
}

TEST_F(ConsolesTest, ADiscardedSelectionIsNotWrittenByALaterSubmit) {
  StoreTwoPorts();
  Choose(u"Console Options");
  Choose(u"Console Output Device Select");
  Toggle(TextOf(PortPath(1)));
  // Back on the console options page.
  Choose(u"Discard Changes and Exit");
  Choose(u"COM Attribute Setup Page");
  Choose(TextOf(PortPath(0)));
  Pick(u"Set COM Baud Rate", u"19200");
  Choose(u"Commit Changes and Exit");
  Open();
  EXPECT_EQ(Global(u"ConOut"), Instances({DevicePath(2), TerminalPath(0, kVt100Guid, 19200)}));
}

TEST_F(ConsolesTest, TheModePageOffersTheConsolesModesAndACommitAsksForAReset) {
  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{.MaxMode = 2};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{.QueryMode = QueryText, .Mode = &Mode};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL* const Previous = std::exchange(gST->ConOut, &Out);
  BootMaintenanceLibInit();
  Screen Page;
  Choose(u"Console Options");
  Choose(u"Console Output Mode Select");
  Look([&](const Screen& Shown) { Page = Shown; });
  Pick(u"Set Console Output Mode", u"100 x 31");
  Choose(u"Commit Changes and Exit");
  Open();
  gST->ConOut = Previous;
  EXPECT_THAT(Page[u"Set Console Output Mode"].Options, ElementsAre(u"80 x 25", u"100 x 31"));
  EXPECT_EQ(Page[u"Set Console Output Mode"].Number, 0U);
  EXPECT_EQ(gSetupTextColumns, 100U);
  EXPECT_EQ(gSetupTextRows, 31U);
  EXPECT_EQ(LastRequest, EFI_BROWSER_ACTION_REQUEST_RESET);
}

}  // namespace
