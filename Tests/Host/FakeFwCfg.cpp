#include "FakeFwCfg.h"

#include <algorithm>
#include <cstring>

#include <Base/Address.h>
#include <Host/FakeHardware.h>
#include <IndustryStandard/QemuFwCfg.h>
#include <Library/MemoryLib.h>

namespace {

constexpr UINT16 kFirstFileItem = 0x20;

std::vector<UINT8> LittleEndian(UINT32 Value) {
  return {static_cast<UINT8>(Value), static_cast<UINT8>(Value >> 8),
          static_cast<UINT8>(Value >> 16), static_cast<UINT8>(Value >> 24)};
}

}  // namespace

FakeFwCfg::FakeFwCfg(bool Dma) {
  SetItem(kFwCfgItemSignature, LittleEndian(kFwCfgSignature));
  SetItem(kFwCfgItemRevision, LittleEndian(Dma ? 1 | kFwCfgRevisionDma : 1));
  RebuildDirectory();
  auto& Ports = Machine().Ports;
  Ports.push_back({kFwCfgSelectorPort, 1, {}, [this](UINT64, UINTN, UINT64 Value) {
                     Select(static_cast<UINT16>(Value));
                   }});
  Ports.push_back({kFwCfgDataPort,
                   1,
                   [this](UINT64, UINTN) -> UINT64 {
                     ++DataPortReads;
                     const auto& Contents = mItems[mSelected];
                     return mOffset < Contents.size() ? Contents[mOffset++] : 0;
                   },
                   {}});
  if (!Dma) return;
  Ports.push_back({kFwCfgDmaHighPort, 4, {}, [this](UINT64, UINTN, UINT64 Value) {
                     mDmaHigh = ByteSwap32(static_cast<UINT32>(Value));
                   }});
  Ports.push_back({kFwCfgDmaLowPort, 4, {}, [this](UINT64, UINTN, UINT64 Value) {
                     RunDma(UINT64{mDmaHigh} << 32 | ByteSwap32(static_cast<UINT32>(Value)));
                   }});
}

void FakeFwCfg::SetItem(UINT16 Item, std::vector<UINT8> Contents) {
  mItems[Item] = std::move(Contents);
}

void FakeFwCfg::AddFile(const std::string& Name, std::vector<UINT8> Contents) {
  const UINT16 Item = static_cast<UINT16>(kFirstFileItem + mFiles.size());
  mFiles.emplace_back(Name, Item);
  SetItem(Item, std::move(Contents));
  RebuildDirectory();
}

void FakeFwCfg::Select(UINT16 Item) {
  mSelected = Item;
  mOffset = 0;
}

void FakeFwCfg::RebuildDirectory() {
  std::vector<UINT8> Directory = LittleEndian(ByteSwap32(static_cast<UINT32>(mFiles.size())));
  for (const auto& [Name, Item] : mFiles) {
    FWCFG_DIR_ENTRY Entry{.Size = ByteSwap32(static_cast<UINT32>(mItems[Item].size())),
                          .Select = ByteSwap16(Item)};
    std::strncpy(Entry.Name, Name.c_str(), sizeof Entry.Name);
    const auto* Bytes = reinterpret_cast<const UINT8*>(&Entry);
    Directory.insert(Directory.end(), Bytes, Bytes + sizeof Entry);
  }
  SetItem(kFwCfgItemFileDirectory, std::move(Directory));
}

void FakeFwCfg::RunDma(UINT64 DescriptorAddress) {
  ++DmaTransfers;
  auto& Descriptor = *ToPointer<FWCFG_DMA_DESCRIPTOR>(DescriptorAddress);
  const UINT32 Control = ByteSwap32(Descriptor.Control);
  const UINT32 Length = ByteSwap32(Descriptor.Length);
  auto* const Buffer = ToPointer<UINT8>(ByteSwap64(Descriptor.Address));
  if (FailDma) {
    Descriptor.Control = ByteSwap32(kFwCfgDmaError);
    return;
  }
  if ((Control & kFwCfgDmaSelect) != 0) Select(static_cast<UINT16>(Control >> 16));
  auto& Contents = mItems[mSelected];
  const UINTN Start = std::min(mOffset, Contents.size());
  const UINTN Available = std::min<UINTN>(Length, Contents.size() - Start);
  if ((Control & kFwCfgDmaRead) != 0) {
    std::memset(Buffer, 0, Length);
    std::memcpy(Buffer, Contents.data() + Start, Available);
  } else if ((Control & kFwCfgDmaWrite) != 0) {
    if (Contents.size() < Start + Length) Contents.resize(Start + Length);
    std::memcpy(Contents.data() + Start, Buffer, Length);
  }
  mOffset += Length;
  Descriptor.Control = 0;
}
