// A boot manager for the setup-page tests: it connects every controller, opens the front page and,
// when that returns, reports each file system with the text of its hello.txt.
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Bds.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constexpr UINTN kLongestText = 64;

PoolVector<EFI_HANDLE> HandlesWith(const EFI_GUID* Protocol) {
  UINTN Count = 0;
  EFI_HANDLE* Handles = nullptr;
  if (EFI_ERROR(gBS->LocateHandleBuffer(Protocol == nullptr ? AllHandles : ByProtocol, Protocol,
                                        nullptr, &Count, &Handles))) {
    return {};
  }
  return PoolVector<EFI_HANDLE>::Adopt(Handles, Count);
}

void ConnectAll() {
  for (EFI_HANDLE Handle : HandlesWith(nullptr)) {
    gBS->ConnectController(Handle, nullptr, nullptr, true);
  }
}

// FrontDesk, from the volume that this image came from.
EFI_STATUS StartFrontPage() {
  EFI_LOADED_IMAGE_PROTOCOL* Self = nullptr;
  RETURN_IF_ERROR(HandleProtocol(gImageHandle, Self));
  MEDIA_FW_VOL_FILEPATH_DEVICE_PATH Node{.Header = kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>,
                                         .FvFileName = kFrontDeskFileGuid};
  const PoolDevicePath Path =
      UtilAppendDevicePathNode(GetHandleDevicePath(Self->DeviceHandle), &Node.Header);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  EFI_HANDLE Image = nullptr;
  RETURN_IF_ERROR(gBS->LoadImage(false, gImageHandle, Path.Get(), nullptr, 0, &Image));
  return gBS->StartImage(Image, nullptr, nullptr);
}

void ReportHello(EFI_HANDLE Volume) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (EFI_ERROR(HandleProtocol(Volume, FileSystem)) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return;
  }
  EFI_FILE_PROTOCOL* File = nullptr;
  if (!EFI_ERROR(Root->Open(Root, &File, u"hello.txt", EFI_FILE_MODE_READ, 0))) {
    CHAR8 Text[kLongestText] = {};
    UINTN Size = sizeof Text - 1;
    if (!EFI_ERROR(File->Read(File, &Size, Text))) {
      WriteDebugMessage(DEBUG_INFO, "SetupBoot: hello.txt says %a\n", Text);
    }
    File->Close(File);
  }
  Root->Close(Root);
}

void EFIAPI Enter(EFI_BDS_ARCH_PROTOCOL*) {
  ConnectAll();
  WriteDebugMessage(DEBUG_INFO, "SetupBoot: opening the front page\n");
  WriteDebugMessage(DEBUG_INFO, "SetupBoot: the front page returned %r\n", StartFrontPage());
  ConnectAll();
  const PoolVector<EFI_HANDLE> Volumes = HandlesWith(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid);
  WriteDebugMessage(DEBUG_INFO, "SetupBoot: %d file systems\n", Volumes.size());
  for (const EFI_HANDLE Volume : Volumes) ReportHello(Volume);
  WriteDebugMessage(DEBUG_INFO, "SetupBoot: done\n");
  for (;;) CpuPause();
}

EFI_BDS_ARCH_PROTOCOL mBds{Enter};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallProtocol(Image, mBds); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
