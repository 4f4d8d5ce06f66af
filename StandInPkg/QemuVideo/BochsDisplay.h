// QEMU's standard VGA, as the graphics output protocol: the Bochs display interface in BAR 2 sets
// a linear frame buffer of 32-bit pixels in BAR 0.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/PciIo.h>

class BochsDisplay : public ManagedDevice {
 public:
  using Consumed = EFI_PCI_IO_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"QEMU Video Driver";
  static constexpr const CHAR16* kControllerName = u"QEMU Standard VGA";
  static constexpr UINT16 kVendorId = 0x1234;
  static constexpr UINT16 kDeviceId = 0x1111;

  struct Resolution {
    UINT32 Width;
    UINT32 Height;
  };
  static constexpr Resolution kResolutions[] = {{640, 480},   {800, 600},   {1024, 768},
                                                {1280, 720},  {1280, 1024}, {1440, 900},
                                                {1600, 1200}, {1920, 1080}};

  static bool Supports(Consumed& Pci);
  // Offers the modes that fit in the frame buffer, and sets the one that the settings name, or
  // else the first.
  EFI_STATUS Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  ~BochsDisplay();

  EFI_STATUS QueryMode(UINT32 ModeNumber, UINTN* SizeOfInfo,
                       EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info);
  EFI_STATUS SetMode(UINT32 ModeNumber);
  EFI_STATUS Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer, EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation,
                 UINTN SourceX, UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                 UINTN Height, UINTN Delta);

  EFI_GRAPHICS_OUTPUT_PROTOCOL Protocol{};

 private:
  void WriteRegister(UINT16 Index, UINT16 Value);
  UINT16 ReadRegister(UINT16 Index);
  EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Pixel(UINTN X, UINTN Y) const;

  EFI_PCI_IO_PROTOCOL* mPci = nullptr;
  UINT64 mOriginalAttributes = 0;
  bool mIsRunning = false;
  UINT64 mFrameBuffer = 0;
  UINT64 mFrameBufferSize = 0;
  Resolution mModes[std::size(kResolutions)] = {};
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mInfo{};
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mMode{};
  ACPI_ADR_DEVICE_PATH mNode;
  ChildDevice mChild;
};
