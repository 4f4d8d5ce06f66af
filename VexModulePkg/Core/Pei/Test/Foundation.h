// A started foundation in host memory, and builders for the volumes that it reads.
#pragma once

#include <deque>
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Library/HobLib.h>
#include <Library/MathLib.h>
#include <Library/MemoryLib.h>

#include "PeiMain.h"
#include "PpiDatabase.h"

using Bytes = std::vector<UINT8>;

constexpr EFI_GUID Guid(UINT32 Number) { return {Number, 0, 0, {}}; }

inline Bytes Raw(const auto& Value) { return {BytesOf(Value).begin(), BytesOf(Value).end()}; }

inline Bytes Join(const std::vector<Bytes>& Parts, UINTN Alignment = 1) {
  Bytes Joined;
  for (const Bytes& Part : Parts) {
    Joined.resize(AlignUp(Joined.size(), Alignment), 0xFF);
    Joined.insert(Joined.end(), Part.begin(), Part.end());
  }
  return Joined;
}

inline Bytes Section(EFI_SECTION_TYPE Type, const Bytes& Data) {
  return Join({Raw(static_cast<UINT32>(Type << 24 | (4 + Data.size()))), Data});
}

inline Bytes Guided(UINT32 Definition, UINT16 Attributes, const Bytes& Sections) {
  return Section(
      EFI_SECTION_GUID_DEFINED,
      Join({Raw(GUID_DEFINED_SECTION_FIELDS{Guid(Definition), 24, Attributes}), Sections}));
}

inline Bytes File(EFI_GUID Name, EFI_FV_FILETYPE Type, const std::vector<Bytes>& Sections,
                  UINT8 State = 0x07, UINT8 Attributes = 0) {
  const Bytes Data = Join(Sections, kSectionAlignment);
  EFI_FFS_FILE_HEADER Header{.Name = Name, .Type = Type, .Attributes = Attributes};
  EncodeSize24(Header.Size, sizeof Header + Data.size());
  const bool IsSummed = (Attributes & FFS_ATTRIB_CHECKSUM) != 0;
  Header.IntegrityCheck = {
      ChecksumBytes8(&Header, sizeof Header),
      IsSummed ? ChecksumBytes8(Data.data(), Data.size()) : FFS_FIXED_CHECKSUM};
  Header.State = ~State;
  return Join({Raw(Header), Data});
}

inline Bytes Volume(std::vector<Bytes> Files, UINT32 AlignmentExponent = 3) {
  Files.emplace_back(32, 0xFF);
  const Bytes Body = Join(Files, kFfsFileAlignment);
  constexpr UINT16 kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  const EFI_FIRMWARE_VOLUME_HEADER Header{
      .FileSystemGuid = kFirmwareFileSystem2Guid,
      .FvLength = kHeaderLength + Body.size(),
      .Signature = EFI_FVH_SIGNATURE,
      .Attributes = EFI_FVB2_ERASE_POLARITY | EFI_FVB2_MEMORY_MAPPED | AlignmentExponent << 16,
      .HeaderLength = kHeaderLength};
  return Join({Raw(Header), Body});
}

class Foundation : public testing::Test {
 protected:
  static constexpr UINTN kHeapSize = 256_KiB;
  static constexpr UINTN kStackSize = 4_KiB;
  static constexpr UINTN kHoleSize = 4_KiB;
  static constexpr UINTN kTemporarySize = kHeapSize + kStackSize + 3 * kHoleSize;

  // Temporary RAM is hole, stack, hole, heap, hole.
  void Start(const Bytes& BootVolume = Volume({}),
             const EFI_PEI_PPI_DESCRIPTOR* PpiList = nullptr) {
    Machine().Idtr = {sizeof mIdt - 9, ToAddress(&mIdt[1])};
    Sec = {.BootFirmwareVolumeBase = Keep(BootVolume),
           .TemporaryRamBase = Temporary,
           .TemporaryRamSize = kTemporarySize,
           .PeiTemporaryRamBase = Temporary + 2 * kHoleSize + kStackSize,
           .PeiTemporaryRamSize = kHeapSize,
           .StackBase = Temporary + kHoleSize,
           .StackSize = kStackSize};
    StartInstance(Core, Sec, PpiList);
  }

  static UINT8* Keep(const Bytes& Data) { return mKept.emplace_back(Data).data(); }

  static const EFI_PEI_PPI_DESCRIPTOR* Install(EFI_GUID Name, const void* Ppi = nullptr) {
    const auto* const Stored = AtOffset<EFI_GUID>(Keep(Raw(Name)), 0);
    const auto* const Descriptor = AtOffset<EFI_PEI_PPI_DESCRIPTOR>(
        Keep(Raw(EFI_PEI_PPI_DESCRIPTOR{kLastPpi, Stored, Ppi})), 0);
    EXPECT_EQ(PeiSvcInstallPpi(Descriptor), EFI_SUCCESS);
    return Descriptor;
  }

  static const EFI_PEI_SERVICES& Table() { return **GetPeiServicesFromIdt(); }
  static const EFI_PEI_SERVICES** Services() { return GetPeiServicesFromIdt(); }

  alignas(EFI_PAGE_SIZE) static inline UINT8 Below[256_KiB], Temporary[kTemporarySize],
      Above[256_KiB];
  static inline PEI_FOUNDATION_INSTANCE Core;
  static inline EFI_SEC_PEI_HAND_OFF Sec;

 private:
  static inline std::deque<Bytes> mKept;
  UINT64 mIdt[5] = {};
};
