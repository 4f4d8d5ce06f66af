// A boot manager for the device tests: it connects every controller, logs each PCI function's
// BARs, and starts \EFI\BOOT\BOOTX64.EFI from the first file system that has one.
#include <IndustryStandard/AcpiResource.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>
#include <Protocol/BlockIo.h>
#include <Protocol/GraphicsOutput.h>
#include <Protocol/PciIo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/ByteReader.h>

namespace {

// Main only installs mBds; the DXE core later calls Enter through it, and control stays there.
// Enter connects the controllers first, because the PCI, block, file system and graphics protocols
// that it then looks up are produced by drivers as they bind. StartLoader comes last, and once it
// returns the processor idles in a loop.
constexpr const CHAR16* kLoaderPath = u"\\EFI\\BOOT\\BOOTX64.EFI";

// The handle list is taken once, before connecting. The recursive flag makes each call go on to
// the child handles that it creates. Results are ignored, since many handles are not controllers
// and fail.
void ConnectAll() {
  for (EFI_HANDLE Handle : LocateHandles(nullptr))
    gBS->ConnectController(Handle, nullptr, nullptr, true);
}

void LogPciFunctions() {
  for (EFI_HANDLE Handle : LocateHandles(&EFI_PCI_IO_PROTOCOL::kGuid)) {
    EFI_PCI_IO_PROTOCOL* Pci = nullptr;
    UINTN Segment, Bus, Device, Function;
    if (EFI_ERROR(HandleProtocol(Handle, Pci)) ||
        EFI_ERROR(Pci->GetLocation(Pci, &Segment, &Bus, &Device, &Function))) {
      continue;
    }
    UINT16 Ids[2] = {};
    // Two 16-bit reads from configuration offset 0 fetch the vendor ID, then the device ID.
    Pci->Pci.Read(Pci, EfiPciIoWidthUint16, 0, 2, Ids);
    WriteDebugMessage(DEBUG_INFO, "ProbeBoot: PCI %02x:%02x.%x %04x:%04x\n", Bus, Device, Function,
                      Ids[0], Ids[1]);
    for (UINT8 Bar = 0; Bar < 6; ++Bar) {
      void* Resources = nullptr;
      // A BAR that the function does not implement returns an error and is left out of the log.
      if (EFI_ERROR(Pci->GetBarAttributes(Pci, Bar, nullptr, &Resources))) continue;
      const auto Range = ByteReader{Resources, sizeof(EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR)}
                             .Read<EFI_ACPI_ADDRESS_SPACE_DESCRIPTOR>();
      WriteDebugMessage(DEBUG_INFO, "ProbeBoot: PCI %02x:%02x.%x BAR%d %a 0x%Lx 0x%Lx\n", Bus,
                        Device, Function, Bar,
                        Range->ResType == ACPI_ADDRESS_SPACE_TYPE_IO ? "io" : "memory",
                        UINT64{Range->AddrRangeMin}, UINT64{Range->AddrLen});
      // GetBarAttributes allocates the descriptors and leaves them to the caller, so they are
      // freed for each BAR, after the log line has used them.
      gBS->FreePool(Resources);
    }
  }
}

void StartLoader() {
  for (EFI_HANDLE Volume : LocateHandles(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid)) {
    PoolDevicePath Path = BuildFileDevicePath(Volume, kLoaderPath);
    EFI_HANDLE Image = nullptr;
    // A volume from which the image does not load is passed over. The first image that loads is
    // started, and no further volume is tried after it returns.
    if (EFI_ERROR(gBS->LoadImage(false, gImageHandle, Path.Get(), nullptr, 0, &Image))) continue;
    const EFI_STATUS Status = gBS->StartImage(Image, nullptr, nullptr);
    WriteDebugMessage(DEBUG_INFO, "ProbeBoot: the loader returned %r\n", Status);
    return;
  }
  WriteDebugMessage(DEBUG_ERROR, "ProbeBoot: no file system holds %s\n", kLoaderPath);
}

void EFIAPI Enter(EFI_BDS_ARCH_PROTOCOL*) {
  ConnectAll();
  WriteDebugMessage(DEBUG_INFO, "ProbeBoot: %d block devices, %d file systems\n",
                    LocateHandles(&EFI_BLOCK_IO_PROTOCOL::kGuid).size(),
                    LocateHandles(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid).size());
  LogPciFunctions();
  // A display is optional: without one the loader is still started.
  if (auto* const Display = LocateProtocolOrNull<EFI_GRAPHICS_OUTPUT_PROTOCOL>()) {
    WriteDebugMessage(DEBUG_INFO, "ProbeBoot: graphics %dx%d of %d modes\n",
                      Display->Mode->Info->HorizontalResolution,
                      Display->Mode->Info->VerticalResolution, Display->Mode->MaxMode);
  }
  StartLoader();
  // A BDS entry must not return to the DXE core.
  for (;;) CpuPause();
}

// Static, because the core calls through it after Main has returned.
EFI_BDS_ARCH_PROTOCOL mBds{Enter};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallProtocol(Image, mBds); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
