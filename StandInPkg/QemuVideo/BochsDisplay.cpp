// Blt works on the frame buffer directly: it lies in memory like any other.
#include "BochsDisplay.h"

#include <algorithm>

#include <IndustryStandard/AcpiResource.h>
#include <Library/HardwareLib.h>
#include <Library/MemoryLib.h>
#include <Library/PcdLib.h>
#include <Settings.h>
#include <Support/ByteReader.h>

namespace {

// Drives the display through two BARs: registers are reached with PCI I/O calls, pixels through
// plain pointers into the frame buffer. Supports only looks at a device; Start turns on memory
// decoding, keeps the modes that fit, sets one and then publishes the protocol on a child handle.
// SetMode leaves the geometry in mInfo, and Pixel and Blt take their stride and bounds from there,
// so no drawing may come before it. The destructor switches the display off and puts the PCI
// attributes back.
constexpr UINT8 kFrameBufferBar = 0;
constexpr UINT8 kRegisterBar = 2;
constexpr UINT64 kDisplayRegisters = 0x500;  // 16-bit registers, in BAR 2.
constexpr UINT64 kVgaPorts = 0x400;          // Ports 0x3C0 to 0x3DF, in BAR 2.
constexpr UINT16 kAttributeIndexPort = 0x3C0;
constexpr UINT8 kUnblank = 0x20;

namespace DisplayRegister {
constexpr UINT16 kId = 0, kWidth = 1, kHeight = 2, kDepth = 3, kEnable = 4, kVirtualWidth = 6,
                 kVirtualHeight = 7, kXOffset = 8, kYOffset = 9;
}  // namespace DisplayRegister

// Later revisions of the interface count up from this value, so Start asks for at least this and
// not for an equal one.
constexpr UINT16 kFirstId = 0xB0C0;
constexpr UINT16 kEnabled = 0x01;
constexpr UINT16 kLinearFrameBuffer = 0x40;
constexpr UINT16 kBitsPerPixel = 32;
constexpr UINT32 kDisplayAdr = 0x80010100;  // A VGA display on the first output.

struct Range {
  UINT64 Base;
  UINT64 Size;
};

// Gives the place of a memory BAR, or nothing if the BAR is absent or is a port BAR. The protocol
// allocates the descriptor list, and the caller has to free it.
std::optional<Range> BarRange(EFI_PCI_IO_PROTOCOL& Pci, UINT8 Bar) {
  void* Resources = nullptr;
  if (EFI_ERROR(Pci.GetBarAttributes(&Pci, Bar, nullptr, &Resources))) return std::nullopt;
  const auto Described = ByteReader{Resources, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)}
                             .Read<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR>();
  ReleasePool(Resources);
  if (!Described || Described->ResType != ACPI_ADDRESS_SPACE_TYPE_MEM) return std::nullopt;
  return Range{Described->AddrRangeMin, Described->AddrLen};
}

}  // namespace

// Reads the vendor and device IDs as two 16-bit values from offset 0. Only configuration space is
// read, so it works before memory decoding is on.
bool BochsDisplay::Supports(Consumed& Pci) {
  UINT16 Ids[2];
  if (EFI_ERROR(Pci.Pci.Read(&Pci, EfiPciIoWidthUint16, 0, 2, Ids))) return false;
  return Ids[0] == kVendorId && Ids[1] == kDeviceId && BarRange(Pci, kRegisterBar).has_value();
}

// Registers are two bytes apart: index 4 lies at 0x500 + 8 = 0x508 in the BAR.
void BochsDisplay::WriteRegister(UINT16 Index, UINT16 Value) {
  mPci->Mem.Write(mPci, EfiPciIoWidthUint16, kRegisterBar, kDisplayRegisters + 2 * Index, 1,
                  &Value);
}

UINT16 BochsDisplay::ReadRegister(UINT16 Index) {
  // If a read fails and leaves this alone, the 0 is below kFirstId and Start refuses the device.
  UINT16 Value = 0;
  mPci->Mem.Read(mPci, EfiPciIoWidthUint16, kRegisterBar, kDisplayRegisters + 2 * Index, 1, &Value);
  return Value;
}

EFI_STATUS BochsDisplay::Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL*) {
  mPci = &Pci;
  // Saved before anything is enabled, since the destructor restores exactly this value.
  RETURN_IF_ERROR(Pci.Attributes(&Pci, EfiPciIoAttributeOperationGet, 0, &mOriginalAttributes));
  RETURN_IF_ERROR(
      Pci.Attributes(&Pci, EfiPciIoAttributeOperationEnable, EFI_PCI_IO_ATTRIBUTE_MEMORY, nullptr));
  // From here on the destructor has something to undo. A return before this point leaves the
  // device untouched by it.
  mIsRunning = true;
  // The registers lie in a memory BAR, so this read has to follow the enabling of memory decoding.
  if (ReadRegister(DisplayRegister::kId) < kFirstId) return EFI_UNSUPPORTED;
  const auto FrameBuffer = BarRange(Pci, kFrameBufferBar);
  if (!FrameBuffer) return EFI_UNSUPPORTED;
  mFrameBuffer = FrameBuffer->Base;
  mFrameBufferSize = FrameBuffer->Size;

  UINT32 Count = 0;
  for (const Resolution& Each : kResolutions) {
    // With 4 MiB, 1280x720 needs 3,686,400 bytes and stays, while 1280x1024 needs 5,242,880 and
    // drops out. Kept modes are numbered without gaps, so a mode number is an index into mModes,
    // not into kResolutions.
    if (UINT64{Each.Width} * Each.Height * sizeof(UINT32) <= mFrameBufferSize)
      mModes[Count++] = Each;
  }
  if (Count == 0) return EFI_UNSUPPORTED;
  // SetMode checks against MaxMode, so this comes before the first call. The structure points at
  // mInfo inside this object, which therefore must stay where it is while the protocol is in use.
  mMode = {Count, 0, &mInfo, sizeof mInfo, mFrameBuffer, 0};
  Protocol = {Forward<&BochsDisplay::Protocol, &BochsDisplay::QueryMode>,
              Forward<&BochsDisplay::Protocol, &BochsDisplay::SetMode>,
              Forward<&BochsDisplay::Protocol, &BochsDisplay::Blt>, &mMode};

  const Resolution Wanted{PcdGet(PcdVideoHorizontalResolution), PcdGet(PcdVideoVerticalResolution)};
  UINT32 Initial = 0;
  for (UINT32 Number = 0; Number < Count; ++Number) {
    if (mModes[Number].Width == Wanted.Width && mModes[Number].Height == Wanted.Height)
      Initial = Number;
  }
  // A mode is set before the child appears, so whoever finds the protocol sees a valid mode and a
  // cleared screen.
  RETURN_IF_ERROR(SetMode(Initial));

  mNode = {kNodeHeader<ACPI_ADR_DEVICE_PATH>, kDisplayAdr};
  mChild.Protocols.Add(Protocol);
  return AddChild(mChild, u"QEMU Standard VGA Display", {&mNode.Header});
}

BochsDisplay::~BochsDisplay() {
  if (!mIsRunning) return;
  // The register write needs memory decoding, which restoring the attributes may turn off, so it
  // goes first.
  WriteRegister(DisplayRegister::kEnable, 0);
  mPci->Attributes(mPci, EfiPciIoAttributeOperationSet, mOriginalAttributes, nullptr);
}

// The description is a pool copy that the caller frees. The outputs count only on success.
EFI_STATUS BochsDisplay::QueryMode(UINT32 ModeNumber, UINTN* SizeOfInfo,
                                   EFI_GRAPHICS_OUTPUT_MODE_INFORMATION** Info) {
  if (SizeOfInfo == nullptr || Info == nullptr || ModeNumber >= mMode.MaxMode)
    return EFI_INVALID_PARAMETER;
  const Resolution Size = mModes[ModeNumber];
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Described{
      0, Size.Width, Size.Height, PixelBlueGreenRedReserved8BitPerColor, {}, Size.Width};
  *Info = static_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION*>(
      AllocCopyPool(sizeof Described, &Described));
  if (*Info == nullptr) return EFI_OUT_OF_RESOURCES;
  *SizeOfInfo = sizeof Described;
  return EFI_SUCCESS;
}

EFI_STATUS BochsDisplay::SetMode(UINT32 ModeNumber) {
  if (ModeNumber >= mMode.MaxMode) return EFI_UNSUPPORTED;
  const Resolution Size = mModes[ModeNumber];
  // The interface takes a new size and depth only while it is disabled, so it is switched off
  // first and on again last.
  WriteRegister(DisplayRegister::kEnable, 0);
  WriteRegister(DisplayRegister::kDepth, kBitsPerPixel);
  WriteRegister(DisplayRegister::kWidth, static_cast<UINT16>(Size.Width));
  WriteRegister(DisplayRegister::kHeight, static_cast<UINT16>(Size.Height));
  // A virtual width equal to the visible one leaves no padding between rows, which is what
  // PixelsPerScanLine reports below.
  WriteRegister(DisplayRegister::kVirtualWidth, static_cast<UINT16>(Size.Width));
  WriteRegister(DisplayRegister::kVirtualHeight, static_cast<UINT16>(Size.Height));
  WriteRegister(DisplayRegister::kXOffset, 0);
  WriteRegister(DisplayRegister::kYOffset, 0);
  WriteRegister(DisplayRegister::kEnable, kEnabled | kLinearFrameBuffer);
  // Without this the attribute controller keeps the screen blank.
  const UINT8 Unblank = kUnblank;
  mPci->Mem.Write(mPci, EfiPciIoWidthUint8, kRegisterBar, kVgaPorts, 1, &Unblank);
  static_assert(kAttributeIndexPort - 0x3C0 == 0);

  mMode.Mode = ModeNumber;
  mInfo = {0, Size.Width, Size.Height, PixelBlueGreenRedReserved8BitPerColor, {}, Size.Width};
  // This is the size of the mode, not of the BAR: 1,920,000 bytes for 800x600.
  mMode.FrameBufferSize = UINT64{Size.Width} * Size.Height * sizeof(UINT32);
  ZeroMem(AtPhysical<UINT8>(mFrameBuffer), mMode.FrameBufferSize);
  return EFI_SUCCESS;
}

// Counts in pixels and checks nothing; Blt checks the rectangle first. At 800 pixels a line, (11,
// 20) is pixel 16,011.
EFI_GRAPHICS_OUTPUT_BLT_PIXEL* BochsDisplay::Pixel(UINTN X, UINTN Y) const {
  return AtPhysical<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(mFrameBuffer) + Y * mInfo.PixelsPerScanLine + X;
}

EFI_STATUS BochsDisplay::Blt(EFI_GRAPHICS_OUTPUT_BLT_PIXEL* Buffer,
                             EFI_GRAPHICS_OUTPUT_BLT_OPERATION Operation, UINTN SourceX,
                             UINTN SourceY, UINTN DestinationX, UINTN DestinationY, UINTN Width,
                             UINTN Height, UINTN Delta) {
  if (Width == 0 || Height == 0 || Operation > EfiBltVideoToVideo) return EFI_INVALID_PARAMETER;
  if (Operation != EfiBltVideoToVideo && Buffer == nullptr) return EFI_INVALID_PARAMETER;
  // A Delta of 0 means that the rows lie packed in the buffer, as wide as the rectangle.
  if (Delta == 0) Delta = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  const auto FitsScreen = [&](UINTN X, UINTN Y) {
    return FitsWithin(X, Width, mInfo.HorizontalResolution) &&
           FitsWithin(Y, Height, mInfo.VerticalResolution);
  };
  // Only the screen side of a copy can be checked. The buffer's size is not passed in, so the
  // caller must provide enough rows of Delta bytes.
  const bool ReadsVideo = Operation == EfiBltVideoToBltBuffer || Operation == EfiBltVideoToVideo;
  const bool WritesVideo = Operation != EfiBltVideoToBltBuffer;
  if ((ReadsVideo && !FitsScreen(SourceX, SourceY)) ||
      (WritesVideo && !FitsScreen(DestinationX, DestinationY))) {
    return EFI_INVALID_PARAMETER;
  }
  // Delta is in bytes and X in pixels, so the sum is formed in bytes.
  const auto Row = [&](UINTN X, UINTN Y) {
    return AtOffset<EFI_GRAPHICS_OUTPUT_BLT_PIXEL>(Buffer, Y * Delta + X * sizeof *Buffer);
  };
  const UINTN RowBytes = Width * sizeof(EFI_GRAPHICS_OUTPUT_BLT_PIXEL);
  // Moving three rows from 10 to 11 copies 12 to 13 first, then 11 to 12 and 10 to 11; top down,
  // row 10 would end up in all three.
  for (UINTN Line = 0; Line < Height; ++Line) {
    // Rows that overlap downwards are copied from the bottom up.
    const UINTN Y =
        Operation == EfiBltVideoToVideo && DestinationY > SourceY ? Height - 1 - Line : Line;
    switch (Operation) {
      case EfiBltVideoFill:
        for (UINTN X = 0; X < Width; ++X) *Pixel(DestinationX + X, DestinationY + Y) = *Buffer;
        break;
      case EfiBltVideoToBltBuffer:
        CopyMem(Row(DestinationX, DestinationY + Y), Pixel(SourceX, SourceY + Y), RowBytes);
        break;
      case EfiBltBufferToVideo:
        CopyMem(Pixel(DestinationX, DestinationY + Y), Row(SourceX, SourceY + Y), RowBytes);
        break;
      case EfiBltVideoToVideo:
        // When a block moves sideways, source and destination overlap within one row, which
        // memmove allows.
        __builtin_memmove(Pixel(DestinationX, DestinationY + Y), Pixel(SourceX, SourceY + Y),
                          RowBytes);
        break;
    }
  }
  return EFI_SUCCESS;
}
