// A boot manager for the RAM disk test. It copies \ramdisk.img of the boot disk into reserved
// memory, registers it as a RAM disk and logs a file of the file system found on it; then it
// signals ready to boot and writes the NFIT and SSDT that the RAM disk driver installed back to
// the boot disk, for the host's tools to judge.
#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AcpiSdt.h>
#include <Protocol/Bds.h>
#include <Protocol/DevicePath.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>

namespace {

constexpr UINT32 kNfitSignature = MakeSignature("NFIT");
constexpr UINT64 kSsdtOemTableId = MakeSignature("RamDisk ");
constexpr UINTN kTextSize = 64;

EFI_FILE_PROTOCOL* OpenRoot(EFI_HANDLE Volume) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  EFI_FILE_PROTOCOL* Root = nullptr;
  if (EFI_ERROR(HandleProtocol(Volume, FileSystem)) ||
      EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Root))) {
    return nullptr;
  }
  return Root;
}

// The whole file, in pool of Type; null if it cannot be read.
void* ReadFile(EFI_FILE_PROTOCOL& Root, const CHAR16* Name, EFI_MEMORY_TYPE Type, UINT64& Size) {
  EFI_FILE_PROTOCOL* File = nullptr;
  if (EFI_ERROR(Root.Open(&Root, &File, Name, EFI_FILE_MODE_READ, 0))) return nullptr;
  void* Data = nullptr;
  if (!EFI_ERROR(FileHandleQuerySize(File, &Size)) && Size != 0) {
    Data = AllocPoolOfType(Size, Type);
    UINTN Read = Size;
    if (Data != nullptr && (EFI_ERROR(File->Read(File, &Read, Data)) || Read != Size)) {
      ReleasePool(Data);
      Data = nullptr;
    }
  }
  File->Close(File);
  return Data;
}

EFI_STATUS WriteFile(EFI_FILE_PROTOCOL& Root, const CHAR16* Name, const void* Data, UINTN Size) {
  EFI_FILE_PROTOCOL* File = nullptr;
  RETURN_IF_ERROR(Root.Open(&Root, &File, Name,
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0));
  const EFI_STATUS Status = File->Write(File, &Size, Data);
  File->Close(File);
  return Status;
}

void EFIAPI Ignore(EFI_EVENT /*Event*/, void* /*Context*/) {}

void SignalReadyToBoot() {
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, Ignore, nullptr,
                                   &kEventReadyToBootGuid, &Event))) {
    return;
  }
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
}

// Copies the tables that the RAM disk driver made to the boot disk.
void SaveTables(EFI_FILE_PROTOCOL& Root) {
  auto* const Sdt = LocateProtocolOrNull<EFI_ACPI_SDT_PROTOCOL>();
  if (Sdt == nullptr) return;
  EFI_ACPI_SDT_HEADER* Table = nullptr;
  EFI_ACPI_TABLE_VERSION Version = 0;
  UINTN Key = 0;
  for (UINTN Index = 0; Sdt->GetAcpiTable(Index, &Table, &Version, &Key) == EFI_SUCCESS; ++Index) {
    if (Table->Signature == kNfitSignature) {
      WriteDebugMessage(DEBUG_INFO, "RamDiskProbe: NFIT %r\n",
                        WriteFile(Root, u"NFIT.bin", Table, Table->Length));
    } else if (Table->OemTableId == kSsdtOemTableId) {
      WriteDebugMessage(DEBUG_INFO, "RamDiskProbe: SSDT %r\n",
                        WriteFile(Root, u"SSDT.bin", Table, Table->Length));
    }
  }
}

void Probe() {
  auto* const RamDisk = LocateProtocolOrNull<EFI_RAM_DISK_PROTOCOL>();
  const auto Volumes = LocateHandles(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid);
  if (RamDisk == nullptr || Volumes.empty()) return;
  EFI_FILE_PROTOCOL* const BootRoot = OpenRoot(Volumes[0]);
  if (BootRoot == nullptr) return;
  UINT64 Size = 0;
  void* const Image = ReadFile(*BootRoot, u"ramdisk.img", EfiReservedMemoryType, Size);
  if (Image == nullptr) return;

  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  WriteDebugMessage(DEBUG_INFO, "RamDiskProbe: register %r\n",
                    RamDisk->Register(ToAddress(Image), Size, &kVirtualDiskGuid, nullptr, &Path));
  const auto Now = LocateHandles(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid);
  WriteDebugMessage(DEBUG_INFO, "RamDiskProbe: %d file systems\n", Now.size());
  EFI_HANDLE Volume = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
  if (Path != nullptr && !EFI_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid,
                                                          &Remaining, &Volume))) {
    if (EFI_FILE_PROTOCOL* const Root = OpenRoot(Volume)) {
      UINT64 TextSize = 0;
      auto* const Text =
          static_cast<CHAR8*>(ReadFile(*Root, u"hello.txt", EfiBootServicesData, TextSize));
      if (Text != nullptr && TextSize < kTextSize) {
        CHAR8 Line[kTextSize] = {};
        CopyMem(Line, Text, TextSize);
        WriteDebugMessage(DEBUG_INFO, "RamDiskProbe: hello.txt says %a\n", Line);
      }
      if (Text != nullptr) ReleasePool(Text);
      Root->Close(Root);
    }
  }
  if (Path != nullptr) ReleasePool(Path);
  SignalReadyToBoot();
  SaveTables(*BootRoot);
  BootRoot->Close(BootRoot);
}

void EFIAPI Enter(EFI_BDS_ARCH_PROTOCOL*) {
  for (EFI_HANDLE Handle : LocateHandles(nullptr))
    gBS->ConnectController(Handle, nullptr, nullptr, true);
  Probe();
  WriteDebugMessage(DEBUG_INFO, "RamDiskProbe: done\n");
  for (;;) CpuPause();
}

EFI_BDS_ARCH_PROTOCOL mBds{Enter};

EFI_STATUS Main(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) { return InstallProtocol(Image, mBds); }

}  // namespace

UEFI_IMAGE_ENTRY(Main)
