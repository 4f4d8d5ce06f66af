// QEMU's fw_cfg device on the scripted machine of <Host/FakeHardware.h>: numbered items, named
// files in the directory, reads over the data port and DMA.
#pragma once

#include <map>
#include <string>
#include <vector>

#include <Base/Types.h>

struct FakeFwCfg {
  // Adds the device's ports to Machine(). Without DMA the revision is 1, with it 3.
  explicit FakeFwCfg(bool Dma = true);

  // Numbered items, and files that the directory lists from item 0x20 on.
  void SetItem(UINT16 Item, std::vector<UINT8> Contents);
  void AddFile(const std::string& Name, std::vector<UINT8> Contents);
  void AddFile(const std::string& Name, const std::string& Text) {
    AddFile(Name, std::vector<UINT8>(Text.begin(), Text.end()));
  }
  template <typename T>
  void AddFileOf(const std::string& Name, const T& Value) {
    const auto* Bytes = reinterpret_cast<const UINT8*>(&Value);
    AddFile(Name, std::vector<UINT8>(Bytes, Bytes + sizeof Value));
  }
  const std::vector<UINT8>& Item(UINT16 Number) { return mItems[Number]; }

  bool FailDma = false;  // Transfers end with the error bit.
  UINTN DataPortReads = 0;
  UINTN DmaTransfers = 0;

 private:
  void Select(UINT16 Item);
  void RunDma(UINT64 DescriptorAddress);
  void RebuildDirectory();

  std::map<UINT16, std::vector<UINT8>> mItems;
  std::vector<std::pair<std::string, UINT16>> mFiles;
  UINT16 mSelected = 0;
  UINTN mOffset = 0;
  UINT32 mDmaHigh = 0;
};
