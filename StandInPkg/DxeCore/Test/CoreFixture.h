// The core started on a HOB list that describes an arena of host memory, and builders for the
// volumes that it reads.
#pragma once

#include <fstream>
#include <iterator>
#include <vector>

#include <sys/mman.h>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <IndustryStandard/PeImage.h>
#include <Library/CpuLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MathLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Pi/Dependency.h>
#include <Pi/FirmwareFile.h>
#include <Pi/FirmwareVolume.h>
#include <Pi/Hob.h>
#include <Protocol/DevicePath.h>
#include <Support/ByteReader.h>

#include "../CoreStart.h"
#include "../MemoryMap.h"
#include "../MemorySpace.h"

using Bytes = std::vector<UINT8>;

inline Bytes Raw(const auto& Value) { return {BytesOf(Value).begin(), BytesOf(Value).end()}; }

inline Bytes Join(const std::vector<Bytes>& Parts, UINTN Alignment = 1) {
  Bytes Joined;
  for (const Bytes& Part : Parts) {
    Joined.resize(AlignUp(Joined.size(), Alignment), 0);
    Joined.insert(Joined.end(), Part.begin(), Part.end());
  }
  return Joined;
}

inline Bytes Section(EFI_SECTION_TYPE Type, const Bytes& Data) {
  return Join({Raw(static_cast<UINT32>(Type << 24 | (4 + Data.size()))), Data});
}

inline Bytes FfsFile(const EFI_GUID& Name, EFI_FV_FILETYPE Type,
                     const std::vector<Bytes>& Sections) {
  const Bytes Data = Join(Sections, 4);
  EFI_FFS_FILE_HEADER Header{.Name = Name, .Type = Type, .Attributes = 0};
  EncodeSize24(Header.Size, sizeof Header + Data.size());
  Header.IntegrityCheck = {ChecksumBytes8(&Header, sizeof Header), FFS_FIXED_CHECKSUM};
  Header.State = static_cast<UINT8>(~0x07);
  return Join({Raw(Header), Data});
}

inline Bytes FirmwareVolumeOf(std::vector<Bytes> Files) {
  Files.emplace_back(32, 0xFF);
  const Bytes Body = Join(Files, 8);
  constexpr UINT16 kHeaderLength = sizeof(EFI_FIRMWARE_VOLUME_HEADER);
  const EFI_FIRMWARE_VOLUME_HEADER Header{
      .FileSystemGuid = kFirmwareFileSystem2Guid,
      .FvLength = kHeaderLength + Body.size(),
      .Signature = EFI_FVH_SIGNATURE,
      .Attributes = EFI_FVB2_ERASE_POLARITY | EFI_FVB2_MEMORY_MAPPED | 3 << 16,
      .HeaderLength = kHeaderLength};
  return Join({Raw(Header), Body});
}

// A dependency expression that holds when all the protocols are installed.
inline Bytes DependsOn(const std::vector<EFI_GUID>& Protocols) {
  Bytes Expression;
  for (const EFI_GUID& Protocol : Protocols) {
    Expression.push_back(EFI_DEP_PUSH);
    const Bytes Name = Raw(Protocol);
    Expression.insert(Expression.end(), Name.begin(), Name.end());
    if (&Protocol != &Protocols.front()) Expression.push_back(EFI_DEP_AND);
  }
  Expression.push_back(EFI_DEP_END);
  return Expression;
}

inline constexpr const char* kProbeImagePath = PROBE_IMAGE_PATH;

inline Bytes ReadProbeImage() {
  std::ifstream File{kProbeImagePath, std::ios::binary};
  EXPECT_TRUE(File.good()) << kProbeImagePath;
  return {std::istreambuf_iterator<char>{File}, {}};
}

// The same image for another subsystem: an application, or a runtime driver.
inline Bytes WithSubsystem(Bytes Image, UINT16 Subsystem) {
  const UINTN Nt = ReadUnaligned<UINT32>(&Image[offsetof(EFI_IMAGE_DOS_HEADER, e_lfanew)]);
  WriteUnaligned<UINT16>(&Image[Nt + offsetof(EFI_IMAGE_NT_HEADERS64, OptionalHeader) +
                                offsetof(EFI_IMAGE_OPTIONAL_HEADER64, Subsystem)],
                         Subsystem);
  return Image;
}

class CoreTest : public testing::Test {
 protected:
  static constexpr UINT64 kArenaSize = 64_MiB;
  static constexpr UINT64 kHobSpace = 64_KiB;
  static constexpr UINT64 kPeiPagesOffset = 60_MiB;  // PEI's allocations, 2 MiB of them.
  static constexpr UINT64 kMmioBase = 0xFEC00000;
  static constexpr UINT8 kAddressBits = 36;

  CoreTest() {
    void* const Arena = mmap(nullptr, kArenaSize, PROT_READ | PROT_WRITE | PROT_EXEC,
                             MAP_PRIVATE | MAP_ANONYMOUS | MAP_32BIT, -1, 0);
    EXPECT_NE(Arena, MAP_FAILED);
    mArena = ToAddress(Arena);
    EnableInterrupts();
  }

  UINT64 Arena() const { return mArena; }

  // The list at the start of the arena: the hand-off, the arena as tested memory, a device
  // window, PEI's pages (1 MiB in use, 1 MiB given back) and two HOBs that must be skipped.
  void* BuildHobList() {
    UINT8* const List = static_cast<UINT8*>(ToPointer(mArena));
    UINTN Offset = 0;
    const auto Add = [&](auto Hob) {
      Hob.Header = {decltype(Hob)::kType, sizeof Hob, 0};
      CopyMem(List + Offset, &Hob, sizeof Hob);
      Offset += sizeof Hob;
    };
    const auto Allocation = [&](UINT64 Offset, UINT64 Size, EFI_MEMORY_TYPE Type) {
      EFI_HOB_MEMORY_ALLOCATION Hob{};
      Hob.AllocDescriptor = {{}, mArena + Offset, Size, Type, {}};
      return Hob;
    };
    EFI_HOB_HANDOFF_INFO_TABLE HandOff{};
    HandOff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
    HandOff.EfiMemoryBottom = mArena;
    HandOff.EfiFreeMemoryBottom = mArena + kHobSpace;
    HandOff.EfiFreeMemoryTop = mArena + kPeiPagesOffset;
    HandOff.EfiMemoryTop = mArena + kArenaSize;
    Add(HandOff);
    constexpr UINT32 kTested = EFI_RESOURCE_ATTRIBUTE_PRESENT | EFI_RESOURCE_ATTRIBUTE_INITIALIZED |
                               EFI_RESOURCE_ATTRIBUTE_TESTED |
                               EFI_RESOURCE_ATTRIBUTE_WRITE_BACK_CACHEABLE;
    Add(EFI_HOB_RESOURCE_DESCRIPTOR{
        {}, {}, EFI_RESOURCE_SYSTEM_MEMORY, kTested, mArena, kArenaSize});
    Add(EFI_HOB_RESOURCE_DESCRIPTOR{{},
                                    {},
                                    EFI_RESOURCE_MEMORY_MAPPED_IO,
                                    EFI_RESOURCE_ATTRIBUTE_UNCACHEABLE,
                                    kMmioBase,
                                    1_MiB});
    Add(EFI_HOB_CPU{{}, kAddressBits, 16, {}});
    Add(Allocation(kPeiPagesOffset, 1_MiB, EfiBootServicesData));
    Add(Allocation(kPeiPagesOffset + 1_MiB, 1_MiB, EfiConventionalMemory));
    auto Unused = Allocation(kPeiPagesOffset + 2_MiB, 1_MiB, EfiRuntimeServicesData);
    Add(Unused);
    reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(List + Offset - sizeof Unused)->HobType =
        EFI_HOB_TYPE_UNUSED;
    auto Pool = Allocation(kPeiPagesOffset + 3_MiB, 1_MiB, EfiReservedMemoryType);
    Add(Pool);
    reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(List + Offset - sizeof Pool)->HobType =
        EFI_HOB_TYPE_MEMORY_POOL;
    for (const auto& [Name, Data] : mGuidHobs) {
      EFI_HOB_GUID_TYPE Hob{{EFI_HOB_TYPE_GUID_EXTENSION,
                             static_cast<UINT16>(AlignUp(sizeof Hob + Data.size(), 8)), 0},
                            Name};
      CopyMem(List + Offset, &Hob, sizeof Hob);
      CopyMem(List + Offset + sizeof Hob, Data.data(), Data.size());
      Offset += Hob.Header.HobLength;
    }
    for (const Bytes& Volume : mVolumes) {
      Add(EFI_HOB_FIRMWARE_VOLUME{{}, ToAddress(Volume.data()), Volume.size()});
    }
    const EFI_HOB_GENERIC_HEADER End{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof End, 0};
    CopyMem(List + Offset, &End, sizeof End);
    Offset += sizeof End;
    EXPECT_LE(Offset, kHobSpace);
    mHobList = List;
    return List;
  }

  // Volumes and GUID HOBs for the next start; the volumes stay where they are.
  void AddVolume(Bytes Volume) { mVolumes.push_back(std::move(Volume)); }
  ByteSpan VolumeBytes(UINTN Index) const { return mVolumes[Index]; }
  void AddGuidHob(const EFI_GUID& Name, Bytes Data) {
    mGuidHobs.emplace_back(Name, std::move(Data));
  }

  void Start() {
    void* const List = BuildHobList();
    ASSERT_EQ(DxeCore::BuildMemoryMap(List), EFI_SUCCESS);
    ASSERT_EQ(DxeCore::StartCore(List, ToPointer(mArena), EFI_PAGE_SIZE), EFI_SUCCESS);
  }

  static std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap(UINTN* Key = nullptr) {
    UINTN Size = 0;
    UINTN DescriptorSize = 0;
    UINT32 Version = 0;
    EXPECT_EQ(gBS->GetMemoryMap(&Size, nullptr, Key, &DescriptorSize, &Version),
              EFI_BUFFER_TOO_SMALL);
    std::vector<UINT8> Buffer(Size);
    EXPECT_EQ(gBS->GetMemoryMap(&Size, reinterpret_cast<EFI_MEMORY_DESCRIPTOR*>(Buffer.data()), Key,
                                &DescriptorSize, &Version),
              EFI_SUCCESS);
    EXPECT_EQ(Version, EFI_MEMORY_DESCRIPTOR_VERSION);
    std::vector<EFI_MEMORY_DESCRIPTOR> Map;
    for (UINTN Offset = 0; Offset < Size; Offset += DescriptorSize) {
      Map.push_back(ReadUnaligned<EFI_MEMORY_DESCRIPTOR>(Buffer.data() + Offset));
    }
    return Map;
  }

  void* mHobList = nullptr;

 private:
  UINT64 mArena = 0;
  std::vector<Bytes> mVolumes;
  std::vector<std::pair<EFI_GUID, Bytes>> mGuidHobs;
};
