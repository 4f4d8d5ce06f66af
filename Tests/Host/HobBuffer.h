// A HOB list for host tests of code that reads or builds HOBs.
#pragma once

#include <algorithm>
#include <vector>

#include <Pi/Hob.h>

using Bytes = std::vector<UINT8>;

// A list without a hand-off table, in memory that is not zeroed.
class HobBuffer {
 public:
  HobBuffer() { Terminate(); }

  void* List() { return mMemory.data(); }

  void* Add(UINT16 Type, UINTN Length) {
    auto* const Hob = AtOffset<EFI_HOB_GENERIC_HEADER>(List(), mUsed);
    *Hob = {Type, static_cast<UINT16>(AlignUp(Length, 8)), 0};
    mUsed += Hob->HobLength;
    Terminate();
    return Hob;
  }

  void AddGuid(const EFI_GUID& Name, const void* Data, UINTN Size) {
    auto* const Hob = static_cast<EFI_HOB_GUID_TYPE*>(
        Add(EFI_HOB_GUID_TYPE::kType, sizeof(EFI_HOB_GUID_TYPE) + Size));
    Hob->Name = Name;
    std::copy_n(static_cast<const UINT8*>(Data), Size, AtOffset<UINT8>(Hob, sizeof(*Hob)));
  }
  void AddGuid(const EFI_GUID& Name, const Bytes& Data) { AddGuid(Name, Data.data(), Data.size()); }

  void Move() { mMemory = Bytes{mMemory}; }

 private:
  void Terminate() {
    *AtOffset<EFI_HOB_GENERIC_HEADER>(List(), mUsed) = {EFI_HOB_TYPE_END_OF_HOB_LIST, 8, 0};
  }

  Bytes mMemory = Bytes(64_KiB, 0xA5);
  UINTN mUsed = 0;
};
