// The probe, item selection and reads over the data port or DMA.
#include <atomic>

#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>
#include <Library/QemuFwCfgLib.h>

namespace {

bool mFwCfgSupported = false;
bool mFwCfgDmaSupported = false;

// Starts the transfer that Descriptor describes and waits for the device to finish it.
void RunDmaTransfer(FWCFG_DMA_DESCRIPTOR& Descriptor) {
  const UINT64 Address = ToAddress(&Descriptor);
  // The device must see the whole descriptor before the port write that starts it.
  std::atomic_thread_fence(std::memory_order_seq_cst);
  WritePort32(kFwCfgDmaHighPort, ByteSwap32(static_cast<UINT32>(Address >> 32)));
  WritePort32(kFwCfgDmaLowPort, ByteSwap32(static_cast<UINT32>(Address)));
  std::atomic_ref<UINT32> Control{Descriptor.Control};
  while (true) {
    const UINT32 Status = ByteSwap32(Control.load(std::memory_order_seq_cst));
    ASSERT((Status & kFwCfgDmaError) == 0);
    if (Status == 0) break;
  }
  // The caller's use of the buffer comes after the completion.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void DmaTransfer(UINT32 Control, UINTN Size, void* Buffer) {
  ASSERT(!MemEncryptSevIsEnabled());
  alignas(8) FWCFG_DMA_DESCRIPTOR Descriptor{.Control = ByteSwap32(Control),
                                             .Length = ByteSwap32(static_cast<UINT32>(Size)),
                                             .Address = ByteSwap64(ToAddress(Buffer))};
  RunDmaTransfer(Descriptor);
}

}  // namespace

void FwCfgProbe() {
  mFwCfgSupported = true;
  mFwCfgDmaSupported = false;

  FwCfgSelect(kFwCfgItemSignature);
  const UINT32 Signature = FwCfgReadU32();
  WriteDebugMessage(DEBUG_INFO, "FW CFG Signature: 0x%x\n", Signature);
  FwCfgSelect(kFwCfgItemRevision);
  const UINT32 Revision = FwCfgReadU32();
  WriteDebugMessage(DEBUG_INFO, "FW CFG Revision: 0x%x\n", Revision);

  if (Signature != kFwCfgSignature || Revision == 0) {
    WriteDebugMessage(DEBUG_INFO, "QemuFwCfg interface not supported.\n");
    mFwCfgSupported = false;
  } else if ((Revision & kFwCfgRevisionDma) == 0) {
    WriteDebugMessage(DEBUG_INFO, "QemuFwCfg interface (IO Port) is supported.\n");
  } else if (MemEncryptSevIsEnabled()) {
    // DMA would need a buffer shared with the hypervisor, which this phase does not have.
    WriteDebugMessage(DEBUG_INFO, "SEV: QemuFwCfg fallback to IO Port interface.\n");
  } else {
    mFwCfgDmaSupported = true;
    WriteDebugMessage(DEBUG_INFO, "QemuFwCfg interface (DMA) is supported.\n");
  }
}

bool IsFwCfgSupported() { return mFwCfgSupported; }

void FwCfgSelect(UINT16 Item) {
  WriteDebugMessage(DEBUG_INFO, "Select Item: 0x%x\n", Item);
  WritePort16(kFwCfgSelectorPort, Item);
}

void FwCfgRead(UINTN Size, void* Buffer) {
  if (!mFwCfgSupported) {
    ZeroMem(Buffer, Size);
    return;
  }
  if (mFwCfgDmaSupported && Size <= UINT32_MAX) {
    if (Size != 0) DmaTransfer(kFwCfgDmaRead, Size, Buffer);
    return;
  }
  IoPortReadString8(kFwCfgDataPort, Size, Buffer);
}

EFI_STATUS FwCfgWrite(UINT16 Item, UINT32 Offset, UINT32 Size, const void* Buffer) {
  if (!mFwCfgSupported || !mFwCfgDmaSupported) return EFI_UNSUPPORTED;
  constexpr unsigned kItemShift = 16;
  DmaTransfer(UINT32{Item} << kItemShift | kFwCfgDmaSelect | kFwCfgDmaSkip, Offset, nullptr);
  if (Size != 0) DmaTransfer(kFwCfgDmaWrite, Size, const_cast<void*>(Buffer));
  return EFI_SUCCESS;
}
