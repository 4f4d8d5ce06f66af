// A virtio block device behind a transitional PCI function, as the block I/O protocol. Requests
// go one at a time, and each waits for the device.
#pragma once

#include <Library/DeviceDriverLib.h>
#include <Library/VirtioPci.h>
#include <Protocol/BlockIo.h>
#include <Protocol/PciIo.h>

class VirtioBlock : public ManagedDevice {
 public:
  using Consumed = EFI_PCI_IO_PROTOCOL;
  static constexpr const CHAR16* kDriverName = u"Virtio Block Driver";
  static constexpr const CHAR16* kControllerName = u"Virtio Block Device";
  static constexpr UINT64 kTimeout = 30'000'000;  // In microseconds, for one request.
  static constexpr UINT32 kMaxTransfer = 256 * 1024;

  static bool Supports(Consumed& Pci);
  EFI_STATUS Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL* Remaining);
  ~VirtioBlock();

  EFI_STATUS Reset(BOOLEAN ExtendedVerification);
  EFI_STATUS Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer);
  EFI_STATUS Flush();

 private:
  UINT8 Read8(UINT16 Register);
  UINT16 Read16(UINT16 Register);
  UINT32 Read32(UINT16 Register);
  void Write8(UINT16 Register, UINT8 Value);
  void Write16(UINT16 Register, UINT16 Value);
  void Write32(UINT16 Register, UINT32 Value);

  static void EFIAPI OnExitBootServices(EFI_EVENT Event, void* Context);
  EFI_STATUS SetUpQueue();
  // Sends one request and waits for its status.
  EFI_STATUS Submit(UINT32 Type, UINT64 Sector, void* Data, UINT32 Size);
  EFI_STATUS Transfer(UINT32 Type, UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer);

  EFI_PCI_IO_PROTOCOL* mPci = nullptr;
  EFI_EVENT mExitBootServices = nullptr;
  UINT64 mOriginalAttributes = 0;
  bool mIsRunning = false;
  UINT32 mFeatures = 0;

  // The ring, and the request header and status that each request shares.
  void* mQueue = nullptr;
  UINTN mQueuePages = 0;
  UINT16 mQueueSize = 0;
  UINT16 mNextAvailable = 0;
  UINT16 mLastUsed = 0;
  Virtio::BlockRequest* mRequest = nullptr;
  volatile UINT8* mStatus = nullptr;

  EFI_BLOCK_IO_MEDIA mMedia{};
  EFI_BLOCK_IO_PROTOCOL mBlockIo{};
};
