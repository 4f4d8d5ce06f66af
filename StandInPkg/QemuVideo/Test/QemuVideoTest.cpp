// The display driver on a scripted standard VGA, found by the PCI bus driver.
#include <map>
#include <vector>

#include <Host/DxeTest.h>
#include <Host/FakeHardware.h>
#include <Host/FakePci.h>
#include <Host/FakeSettings.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Settings.h>

#include "../../PciBus/PciBus.h"
#include "../../PciBus/RootBridge.h"
#include "../BochsDisplay.h"

namespace {

// Runs the display driver on top of the real root bridge and bus driver, with only the hardware
// faked. The frame buffer is ordinary memory that the tests read through mPixels, and writes to
// the display registers are caught in mDisplay. Connecting the bridge recursively brings up the
// whole stack, so Gop is null if any layer fails, and the tests check that first.
constexpr PciWindows kWindows{.Io = {0xC000, 0x1000}, .Memory32 = {0x80000000, 0x2000000}};
constexpr UINT64 kFrameBuffer = 0x80000000;  // The largest BAR comes first.
constexpr UINT64 kFrameBufferSize = 4_MiB;
constexpr UINT64 kRegisters = kFrameBuffer + kFrameBufferSize;

class QemuVideoTest : public DxeTest {
 protected:
  QemuVideoTest() {
    InstallDevicePathProtocols();
    Install(mSettings.Protocol());
    // The settings must be in place before the drivers connect, since the display driver reads
    // them as it starts.
    mSettings.Values[PcdVideoHorizontalResolution.Number] = 800;
    mSettings.Values[PcdVideoVerticalResolution.Number] = 600;

    auto& Vga = mBus.Add(2, 0, BochsDisplay::kVendorId, BochsDisplay::kDeviceId, 0x030000);
    FakePci::AddBar(Vga, 0, kFrameBufferSize, 0x8);
    FakePci::AddBar(Vga, 2, 0x1000, 0);
    // The driver draws through plain pointers, so the BAR's address needs memory behind it rather
    // than callbacks.
    mPixels = reinterpret_cast<UINT32*>(Machine().AddMemory(kFrameBuffer, kFrameBufferSize));
    Machine().Mmio.push_back(
        {kRegisters, 0x1000,
         [](UINT64 Address, UINTN) -> UINT64 { return Address == kRegisters + 0x500 ? 0xB0C5 : 0; },
         [this](UINT64 Address, UINTN, UINT64 Value) {
           // Turns the address back into a register index: 0x508 gives 4. Writes below 0x500, such
           // as the one that unblanks the screen, are not recorded.
           if (Address >= kRegisters + 0x500) mDisplay[(Address - kRegisters - 0x500) / 2] = Value;
         }});
    auto Bridge = MakePool<RootBridge>(kWindows);
    Bridge->Install();
    mBridge = Bridge.Release();
    InstallDeviceDriver<PciBus>(NewHandle());
    InstallDeviceDriver<BochsDisplay>(NewHandle());
    // Recursive, so that the display driver is also offered the functions that the bus driver
    // finds.
    gBS->ConnectController(mBridge->Handle(), nullptr, nullptr, true);
    Gop = LocateProtocolOrNull<EFI_GRAPHICS_OUTPUT_PROTOCOL>();
  }

  FakeSettings mSettings;
  FakePci mBus;
  RootBridge* mBridge = nullptr;
  UINT32* mPixels = nullptr;
  std::map<UINTN, UINT64> mDisplay;
  EFI_GRAPHICS_OUTPUT_PROTOCOL* Gop = nullptr;
};

TEST_F(QemuVideoTest, OffersTheModesThatFitAndStartsInTheChosenOne) {
  ASSERT_NE(Gop, nullptr);
  EXPECT_EQ(Gop->Mode->MaxMode, 4U);  // Up to 1280x720 in 4 MiB.
  EXPECT_EQ(Gop->Mode->Info->HorizontalResolution, 800U);
  EXPECT_EQ(Gop->Mode->FrameBufferBase, kFrameBuffer);
  EXPECT_EQ(mDisplay[1], 800U);
  EXPECT_EQ(mDisplay[2], 600U);
  EXPECT_EQ(mDisplay[3], 32U);
  // Enabled (0x01) together with the linear frame buffer (0x40).
  EXPECT_EQ(mDisplay[4], 0x41U);

  UINTN Size;
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION* Info;
  ASSERT_EQ(Gop->QueryMode(Gop, 3, &Size, &Info), EFI_SUCCESS);
  EXPECT_EQ(Info->HorizontalResolution, 1280U);
  EXPECT_EQ(Info->VerticalResolution, 720U);
  gBS->FreePool(Info);
  // Modes 0 to 3 exist, so 4 is the first bad number. QueryMode and SetMode refuse it with
  // different codes.
  EXPECT_EQ(Gop->QueryMode(Gop, 4, &Size, &Info), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop->SetMode(Gop, 4), EFI_UNSUPPORTED);
  EXPECT_EQ(Gop->SetMode(Gop, 2), EFI_SUCCESS);
  EXPECT_EQ(mDisplay[1], 1024U);
  EXPECT_EQ(Gop->Mode->Info->PixelsPerScanLine, 1024U);
}

TEST_F(QemuVideoTest, BltStaysOnTheScreen) {
  ASSERT_NE(Gop, nullptr);
  // The fields run blue, green, red, reserved, so in memory this reads as the little-endian
  // 0x00FF0000.
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL Red{0, 0, 0xFF, 0};
  EXPECT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 10, 20, 2, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(mPixels[20 * 800 + 11], 0x00FF0000U);
  // The fill covers columns 10 and 11 only; column 12 still holds the zero from the clearing in
  // SetMode.
  EXPECT_EQ(mPixels[20 * 800 + 12], 0U);
  EXPECT_EQ(Gop->Blt(Gop, nullptr, EfiBltVideoToVideo, 10, 20, 10, 21, 2, 1, 0), EFI_SUCCESS);
  EXPECT_EQ(mPixels[21 * 800 + 10], 0x00FF0000U);
  std::vector<EFI_GRAPHICS_OUTPUT_BLT_PIXEL> Copy(4);
  EXPECT_EQ(Gop->Blt(Gop, Copy.data(), EfiBltVideoToBltBuffer, 10, 20, 0, 0, 2, 2, 0), EFI_SUCCESS);
  // The 2x2 copy is packed, so element 3 is the pixel at (11, 21), which the move before it
  // painted.
  EXPECT_EQ(Copy[3].Red, 0xFF);

  // 799 + 2 passes the 800 columns by one.
  EXPECT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 799, 0, 2, 1, 0), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 0, 600, 1, 1, 0), EFI_INVALID_PARAMETER);
  // The largest X plus 2 wraps to 1, which must not count as on the screen.
  EXPECT_EQ(Gop->Blt(Gop, Copy.data(), EfiBltVideoToBltBuffer, ~UINTN{0}, 0, 0, 0, 2, 1, 0),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(Gop->Blt(Gop, &Red, EfiBltVideoFill, 0, 0, 0, 0, 0, 1, 0), EFI_INVALID_PARAMETER);
}

}  // namespace
