// A FAT volume on a disk the firmware is given: the driver binds to it, and the whole tree is
// listed, each file opened and read, and a file written and removed.
#include <cstring>
#include <vector>

#include <Guid/FileInfo.h>
#include <Host/DxeTest.h>
#include <Library/BlockRequest.h>
#include <Library/FatLib.h>
#include <Library/FixedAnswer.h>
#include <Protocol/SimpleFileSystem.h>

#include "FuzzTarget.h"

namespace {

// Backs a block device with the fuzz input held in memory and drives the FAT driver over it. Each
// input becomes a new disk that Mount connects, walks, writes to and removes again, while the
// firmware environment is built once and kept. The disk bytes and media record are shared by the
// block callbacks and Mount.
constexpr UINT32 kBlockSize = 512;
// Damaged folders can point back at themselves, so depth and entries per folder are both bounded.
constexpr UINTN kDeepestFolder = 4;
constexpr UINTN kMostEntries = 64;
constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;

std::vector<UINT8> mDiskBytes;
EFI_BLOCK_IO_MEDIA mMedia{.MediaPresent = true, .BlockSize = kBlockSize};

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32 Id, EFI_LBA Lba, UINTN Size,
                             void* Buffer) {
  // The copy below has no bounds check of its own and relies on this one.
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, Id, Lba, Size, Buffer));
  std::memcpy(Buffer, mDiskBytes.data() + Lba * kBlockSize, Size);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL*, UINT32 Id, EFI_LBA Lba, UINTN Size,
                              const void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, Id, Lba, Size, Buffer));
  std::memcpy(mDiskBytes.data() + Lba * kBlockSize, Buffer, Size);
  return EFI_SUCCESS;
}

// The root is depth 0, so folders down to depth 4 are listed. The caller keeps ownership of
// Folder.
void Walk(EFI_FILE_HANDLE Folder, UINTN Depth) {
  alignas(8) UINT8 Buffer[1024];
  for (UINTN Count = 0; Count < kMostEntries; ++Count) {
    UINTN Size = sizeof Buffer;
    // A size of 0 marks the end of the folder; an error, such as an entry too large for Buffer,
    // ends the listing too.
    if (Folder->Read(Folder, &Size, Buffer) != EFI_SUCCESS || Size == 0) return;
    const auto& Info = *reinterpret_cast<const EFI_FILE_INFO*>(Buffer);
    const std::u16string_view Name{Info.FileName};
    // Following these would lead back to folders already being walked.
    if (Name == u"." || Name == u"..") continue;
    EFI_FILE_HANDLE Child = nullptr;
    if (Folder->Open(Folder, &Child, Info.FileName, EFI_FILE_MODE_READ, 0) != EFI_SUCCESS) continue;
    if ((Info.Attribute & EFI_FILE_DIRECTORY) != 0) {
      if (Depth < kDeepestFolder) Walk(Child, Depth + 1);
    } else {
      UINT8 Data[4096];
      UINTN DataSize = sizeof Data;
      Child->Read(Child, &DataSize, Data);
    }
    Child->Close(Child);
  }
}

class Disks : public DxeTest {
 public:
  Disks() { InstallFatDriver(gImageHandle); }
  void TestBody() override {}

  void Mount(std::span<const UINT8> Image) {
    // Padded to whole blocks with at least one, so LastBlock cannot underflow: 700 bytes become
    // 1024 and LastBlock 1, while an empty input gives LastBlock 0.
    mDiskBytes.assign(AlignUp(std::max<UINTN>(Image.size(), kBlockSize), kBlockSize), 0);
    std::ranges::copy(Image, mDiskBytes.begin());
    mMedia.LastBlock = mDiskBytes.size() / kBlockSize - 1;
    // A new id marks the medium as changed from the previous input.
    ++mMedia.MediaId;
    EFI_HANDLE Handle = Install(mDisk);
    if (gBS->ConnectController(Handle, nullptr, nullptr, true) == EFI_SUCCESS) {
      if (auto* const Volume = LocateProtocolOrNull<EFI_SIMPLE_FILE_SYSTEM_PROTOCOL>()) {
        EFI_FILE_HANDLE Root = nullptr;
        if (Volume->OpenVolume(Volume, &Root) == EFI_SUCCESS) {
          Walk(Root, 0);
          EFI_FILE_HANDLE New = nullptr;
          if (Root->Open(Root, &New, u"new.txt", kReadWrite | EFI_FILE_MODE_CREATE, 0) ==
              EFI_SUCCESS) {
            UINTN Size = 5;
            New->Write(New, &Size, const_cast<char*>("hello"));
            New->Delete(New);
          }
          Root->Close(Root);
        }
      }
    }
    // The driver lets go before its disk is uninstalled, and the next input can install mDisk
    // again.
    gBS->DisconnectController(Handle, nullptr, nullptr);
    gBS->UninstallProtocolInterface(Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &mDisk);
  }

  EFI_BLOCK_IO_PROTOCOL mDisk{0, &mMedia, nullptr, ReadBlocks, WriteBlocks, kAnswer<EFI_SUCCESS>};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size) {
  static Disks* const Machine = new Disks;
  StartFuzzInput();
  Machine->Mount(FuzzInput(Data, Size));
  return 0;
}
