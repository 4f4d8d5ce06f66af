// Each request is a chain of three descriptors: the header, the data and the status byte.
#include "VirtioBlock.h"

#include <algorithm>

#include <Base/Address.h>
#include <Library/BlockRequest.h>
#include <Library/MemoryLib.h>

namespace {

using namespace Virtio;

// Drives a legacy virtio block device through its I/O registers and one ring in shared memory.
// Start resets the device, settles the features, has SetUpQueue allocate the ring, checks the
// geometry and then offers block I/O. Read and Write go through Transfer, which cuts a request
// into steps for Submit; Flush calls Submit directly. Submit reuses one header, one status byte
// and the same descriptors each time, so requests must not overlap. The destructor resets the
// device before it frees the ring.
constexpr UINT32 kWantedFeatures = kBlockReadOnly | kBlockSize | kBlockFlush;
constexpr UINTN kPollMicroseconds = 10;
constexpr UINTN kChainLength = 3;

// Orders the ring's updates with the device's view of them.
void Fence() { __atomic_thread_fence(__ATOMIC_SEQ_CST); }

}  // namespace

bool VirtioBlock::Supports(Consumed& Pci) { return IsTransitional(Pci, kBlockSubsystem); }

UINT8 VirtioBlock::Read8(UINT16 Register) { return ReadRegister<UINT8>(*mPci, Register); }
UINT16 VirtioBlock::Read16(UINT16 Register) { return ReadRegister<UINT16>(*mPci, Register); }
UINT32 VirtioBlock::Read32(UINT16 Register) { return ReadRegister<UINT32>(*mPci, Register); }
void VirtioBlock::Write8(UINT16 Register, UINT8 Value) { WriteRegister(*mPci, Register, Value); }
void VirtioBlock::Write16(UINT16 Register, UINT16 Value) { WriteRegister(*mPci, Register, Value); }
void VirtioBlock::Write32(UINT16 Register, UINT32 Value) { WriteRegister(*mPci, Register, Value); }

EFI_STATUS VirtioBlock::SetUpQueue() {
  Write16(LegacyRegister::kQueueSelect, 0);
  mQueueSize = Read16(LegacyRegister::kQueueSize);
  // A ring of fewer entries than one request needs, or whose page number would not fit.
  if (mQueueSize < kChainLength) return EFI_UNSUPPORTED;
  const QueueLayout Layout{mQueueSize};
  // The header and status follow the ring, in the same buffer.
  mQueuePages = SizeToPages(Layout.Total + sizeof(BlockRequest) + 1);
  RETURN_IF_ERROR(
      mPci->AllocateBuffer(mPci, AllocateAnyPages, EfiBootServicesData, mQueuePages, &mQueue, 0));
  // Zeroed ring indices match mNextAvailable and mLastUsed, which also start at 0. The device must
  // not see the ring before this.
  ZeroMem(mQueue, PagesToSize(mQueuePages));
  mRequest = AtOffset<BlockRequest>(mQueue, Layout.Total);
  mStatus = AtOffset<UINT8>(mQueue, Layout.Total + sizeof(BlockRequest));
  const UINT64 Address = ToAddress(mQueue);
  // The register takes a 32-bit page number. On this failure mQueue is already set, so the
  // destructor frees the buffer.
  if ((Address >> kLegacyPageShift) > UINT32_MAX) return EFI_UNSUPPORTED;
  Write32(LegacyRegister::kQueueAddress, static_cast<UINT32>(Address >> kLegacyPageShift));
  return EFI_SUCCESS;
}

EFI_STATUS VirtioBlock::Start(Consumed& Pci, const EFI_DEVICE_PATH_PROTOCOL*) {
  mPci = &Pci;
  // Saved before anything is enabled, so that the destructor can put the same attributes back.
  RETURN_IF_ERROR(Pci.Attributes(&Pci, EfiPciIoAttributeOperationGet, 0, &mOriginalAttributes));
  RETURN_IF_ERROR(Pci.Attributes(&Pci, EfiPciIoAttributeOperationEnable,
                                 EFI_PCI_IO_ATTRIBUTE_IO | EFI_PCI_IO_ATTRIBUTE_BUS_MASTER,
                                 nullptr));
  // From here on the registers are reachable and there is something to undo, so the destructor
  // does its full cleanup even if a later step fails.
  mIsRunning = true;
  Write8(LegacyRegister::kDeviceStatus, 0);
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge);
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge | kStatusDriver);
  // Masking keeps the driver from accepting a feature it does not handle. Later code tests
  // mFeatures, so it acts only on what both sides agreed.
  mFeatures = Read32(LegacyRegister::kDeviceFeatures) & kWantedFeatures;
  Write32(LegacyRegister::kGuestFeatures, mFeatures);
  if (const EFI_STATUS Status = SetUpQueue(); EFI_ERROR(Status)) {
    Write8(LegacyRegister::kDeviceStatus, kStatusFailed);
    return Status;
  }

  const UINT64 Sectors = UINT64{Read32(LegacyRegister::kDeviceConfig + kCapacityOffset)} |
                         UINT64{Read32(LegacyRegister::kDeviceConfig + kCapacityOffset + 4)} << 32;
  UINT32 BlockSize = kSectorSize;
  if ((mFeatures & kBlockSize) != 0)
    BlockSize = Read32(LegacyRegister::kDeviceConfig + kBlockSizeOffset);
  // A block size that does not divide into whole sectors would make sector numbers wrong.
  if (BlockSize < kSectorSize || BlockSize % kSectorSize != 0 || (BlockSize & (BlockSize - 1)) != 0)
    return EFI_UNSUPPORTED;
  // With 4096-byte blocks, 2048 sectors become 256 blocks. Sectors that do not fill a last block
  // are left out.
  const UINT64 Blocks = Sectors / (BlockSize / kSectorSize);
  // Zero blocks would make LastBlock wrap to the largest 64-bit number.
  if (Blocks == 0) return EFI_UNSUPPORTED;
  mMedia = {.MediaId = 0,
            .MediaPresent = true,
            .ReadOnly = (mFeatures & kBlockReadOnly) != 0,
            .WriteCaching = (mFeatures & kBlockFlush) != 0,
            .BlockSize = BlockSize,
            .IoAlign = 0,
            .LastBlock = Blocks - 1};
  // DriverOk tells the device that setup is complete, so it follows the feature choice and the
  // queue address.
  Write8(LegacyRegister::kDeviceStatus, kStatusAcknowledge | kStatusDriver | kStatusDriverOk);

  // The operating system takes the ring's memory, so the device must forget it first.
  RETURN_IF_ERROR(gBS->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, OnExitBootServices,
                                   this, &mExitBootServices));

  constexpr auto kSelf = &VirtioBlock::mBlockIo;
  mBlockIo = {EFI_BLOCK_IO_PROTOCOL_REVISION,      &mMedia,
              Forward<kSelf, &VirtioBlock::Reset>, Forward<kSelf, &VirtioBlock::Read>,
              Forward<kSelf, &VirtioBlock::Write>, Forward<kSelf, &VirtioBlock::Flush>};
  Offer(mBlockIo);
  return EFI_SUCCESS;
}

void EFIAPI VirtioBlock::OnExitBootServices(EFI_EVENT, void* Context) {
  static_cast<VirtioBlock*>(Context)->Write8(LegacyRegister::kDeviceStatus, 0);
}

VirtioBlock::~VirtioBlock() {
  if (mExitBootServices != nullptr) gBS->CloseEvent(mExitBootServices);
  if (!mIsRunning) return;
  // A reset makes the device forget the ring before its memory goes.
  Write8(LegacyRegister::kDeviceStatus, 0);
  if (mQueue != nullptr) mPci->FreeBuffer(mPci, mQueuePages, mQueue);
  // Restored last, because the reset above still needs I/O decoding.
  mPci->Attributes(mPci, EfiPciIoAttributeOperationSet, mOriginalAttributes, nullptr);
}

EFI_STATUS VirtioBlock::Submit(UINT32 Type, UINT64 Sector, void* Data, UINT32 Size) {
  const QueueLayout Layout{mQueueSize};
  auto* const Descriptors = static_cast<Descriptor*>(mQueue);
  auto* const Available = AtOffset<AvailableHeader>(mQueue, Layout.Available);
  auto* const AvailableRing = reinterpret_cast<UINT16*>(Available + 1);
  // Volatile makes the wait loop below read the index from memory on each pass, as the device
  // changes it behind the compiler's back.
  auto* const Used = static_cast<volatile UsedHeader*>(AtOffset<UsedHeader>(mQueue, Layout.Used));

  *mRequest = {Type, 0, Sector};
  *mStatus = UINT8_MAX;
  // The flag is from the device's side: reading the disk means that the device writes to Data.
  const UINT16 DataFlags = Type == kRequestIn ? kDescriptorWrite : 0;
  UINT16 Next = 0;
  Descriptors[Next] = {ToAddress(mRequest), sizeof(BlockRequest), kDescriptorNext, 1};
  // Without data the status takes descriptor 1 and the chain has two entries; with data it takes
  // descriptor 2.
  if (Size != 0)
    Descriptors[++Next] = {ToAddress(Data), Size, UINT16(DataFlags | kDescriptorNext), 2};
  Descriptors[Next].Next = Next + 1;
  Descriptors[++Next] = {ToAddress(mStatus), 1, kDescriptorWrite, 0};

  // The chain starts at descriptor 0 each time, so the ring entry is 0. In a ring of 16, the
  // seventeenth request uses slot 0 again.
  AvailableRing[mNextAvailable % mQueueSize] = 0;
  // The descriptors and ring entry must be visible before the index that hands them over, and the
  // index before the notification.
  Fence();
  Available->Index = ++mNextAvailable;
  Fence();
  Write16(LegacyRegister::kQueueNotify, 0);

  // Only stalled time is counted, in steps of 10 microseconds, so a silent device is given up
  // after about 30 seconds.
  for (UINT64 Waited = 0; Used->Index == mLastUsed; Waited += kPollMicroseconds) {
    if (Waited >= kTimeout) return EFI_DEVICE_ERROR;
    gBS->Stall(kPollMicroseconds);
  }
  Fence();
  mLastUsed = Used->Index;
  Read8(LegacyRegister::kInterruptStatus);  // Reading acknowledges the interrupt.
  // The status was preset to 0xFF, so a completion that never wrote it counts as an error too.
  return *mStatus == kRequestOk ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

EFI_STATUS VirtioBlock::Transfer(UINT32 Type, UINT32 MediaId, EFI_LBA Lba, UINTN Size,
                                 void* Buffer) {
  RETURN_IF_ERROR(CheckBlockRequest(mMedia, MediaId, Lba, Size, Buffer));
  const UINT64 SectorsPerBlock = mMedia.BlockSize / kSectorSize;
  // Steps are at most 256 KiB, or 512 sectors. With 4096-byte blocks, Lba 2 starts at sector 16
  // and a second step at 528. An error ends the loop, and steps already written stay on the disk.
  for (UINTN Done = 0; Done < Size;) {
    const auto Step = static_cast<UINT32>(std::min<UINTN>(Size - Done, kMaxTransfer));
    RETURN_IF_ERROR(
        Submit(Type, Lba * SectorsPerBlock + Done / kSectorSize, AtOffset(Buffer, Done), Step));
    Done += Step;
  }
  return EFI_SUCCESS;
}

// Resetting the device here would drop the features and queue address that Start set up, so it is
// left alone.
EFI_STATUS VirtioBlock::Reset(BOOLEAN) { return EFI_SUCCESS; }

EFI_STATUS VirtioBlock::Read(UINT32 MediaId, EFI_LBA Lba, UINTN Size, void* Buffer) {
  return Transfer(kRequestIn, MediaId, Lba, Size, Buffer);
}

EFI_STATUS VirtioBlock::Write(UINT32 MediaId, EFI_LBA Lba, UINTN Size, const void* Buffer) {
  // Tested before the other arguments, so a read-only disk gives this status even for a bad media
  // ID or range.
  if (mMedia.ReadOnly) return EFI_WRITE_PROTECTED;
  return Transfer(kRequestOut, MediaId, Lba, Size, const_cast<void*>(Buffer));
}

EFI_STATUS VirtioBlock::Flush() {
  // A device without the flush feature is also reported as having no write cache, so there is
  // nothing to send.
  if ((mFeatures & kBlockFlush) == 0) return EFI_SUCCESS;
  return Submit(kRequestFlush, 0, nullptr, 0);
}
