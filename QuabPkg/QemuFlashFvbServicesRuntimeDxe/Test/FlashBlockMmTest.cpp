// FlashBlockMm on the fake pflash: detection, the volume header, and the members.
#include <cstring>

#include <Host/FakeHardware.h>
#include <Host/FakePflash.h>
#include <Host/HostTest.h>
#include <Host/LastWriteHob.h>
#include <Host/MmTest.h>
#include <Library/MathLib.h>
#include <Library/VariableStoreView.h>
#include <Platform/MemoryMap.h>
#include <Settings.h>

#include "FwBlockService.h"
#include "VolumeHeader.h"

namespace {

using testing::HasSubstr;
using testing::Not;

constexpr UINTN kWorkingBlockLba = 15;
constexpr UINTN kSpareLba = 16;
constexpr UINTN kStoreOffset = 0x48;
constexpr UINTN kStoreSize = 0xE000 - kStoreOffset;

class FlashBlockMmTest : public MmTest {
 protected:
  FlashBlockMmTest() { Hobs.Publish(); }

  // The flash as the build leaves it: a valid header over an empty store, and a marker in the
  // working block. A byte of a record stands for the variables.
  void Format() {
    const EFI_FIRMWARE_VOLUME_HEADER* Template = nullptr;
    ASSERT_EQ(GetFvbInfo(kVariableVolumeLength, &Template), EFI_SUCCESS);
    std::copy_n(reinterpret_cast<const UINT8*>(Template), Template->HeaderLength,
                Flash.Cells().begin());
    const VARIABLE_STORE_HEADER Store{.Signature = kAuthVariableStoreGuid, .Size = kStoreSize};
    std::memcpy(&Flash.Cells()[kStoreOffset], &Store, sizeof Store);
    Flash.Cells()[kRecordByte] = 0x55;
    Flash.Block(kWorkingBlockLba)[0] = 0x2B;
    Flash.PowerOn();
  }

  EFI_FIRMWARE_VOLUME_HEADER& VolumeHeader() {
    return *reinterpret_cast<EFI_FIRMWARE_VOLUME_HEADER*>(Flash.Cells().data());
  }
  VARIABLE_STORE_HEADER& StoreHeader() {
    return *reinterpret_cast<VARIABLE_STORE_HEADER*>(&Flash.Cells()[kStoreOffset]);
  }
  // The store header that FlashBlockMm writes: empty, in the authenticated layout.
  void ExpectEmptyStore() {
    EXPECT_EQ(CheckVariableVolumeHeader(&VolumeHeader()), EFI_SUCCESS);
    EXPECT_EQ(GetStoreStatus(StoreHeader()), VARIABLE_STORE_STATUS::Valid);
    EXPECT_EQ(StoreHeader().Signature, kAuthVariableStoreGuid);
    EXPECT_EQ(StoreHeader().Size, kStoreSize);
    EXPECT_EQ(Flash.Cells()[kRecordByte], 0xFF);
    EXPECT_TRUE(Flash.ShowsArray());
  }

  static constexpr UINTN kRecordByte = kStoreOffset + 0x200;

  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Start() {
    EXPECT_EQ(FlashFvbInitialize(gImageHandle, gST), EFI_SUCCESS);
    auto* Fvb = static_cast<MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*>(
        Locate(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid));
    EXPECT_NE(Fvb, nullptr);
    return *Fvb;
  }

  // The machine stops where no flash can be used, after the console says so, and reports no
  // assertion: there is none to look into.
  void ExpectStopWithoutAssertion() {
    EXPECT_THROW(FlashFvbInitialize(gImageHandle, gST), AssertionStop);
    EXPECT_THAT(Machine().DebugLog, HasSubstr("The variable flash cannot be used"));
    EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("ASSERT")));
  }

  FakePflash Flash;
  LastWriteHob Hobs;
};

TEST_F(FlashBlockMmTest, BlankFlashGetsTheTemplateHeaderAndTheProtocol) {
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("QemuFlashDetected => FD behaves as FLASH"));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable FV header is not valid. It will be reinitialized."));
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Variable flash reinitialized: the store, the write journal and the spare "
                        "area are erased; 0 bytes that were written there are lost."));
  EXPECT_EQ(VolumeHeader().Checksum, 0xEBE2);
  ExpectEmptyStore();
  EXPECT_EQ(Flash.Erases(), kVariableVolumeBlocks);
  EXPECT_EQ(Values[PcdFlashFvbInstalled.Number], 1U);

  EFI_PHYSICAL_ADDRESS Base = 0;
  UINT32 Attributes = 0;
  EXPECT_EQ(Fvb.GetPhysicalAddress(&Fvb, &Base), EFI_SUCCESS);
  EXPECT_EQ(Fvb.GetAttributes(&Fvb, &Attributes), EFI_SUCCESS);
  EXPECT_EQ(Base, kFlash.Base);
  EXPECT_EQ(Attributes, 0x00040C36U);

  void* Path = nullptr;
  ASSERT_EQ(gMmst->MmLocateProtocol(&EFI_DEVICE_PATH_PROTOCOL::kGuid, nullptr, &Path), EFI_SUCCESS);
  const auto* Node = static_cast<const MEMMAP_DEVICE_PATH*>(Path);
  EXPECT_EQ(Node->MemoryType, static_cast<UINT32>(EfiMemoryMappedIO));
  EXPECT_EQ(Node->StartingAddress, kFlash.Base);
  EXPECT_EQ(Node->EndingAddress, kFlash.Base + kVariableVolumeLength - 1);
}

TEST_F(FlashBlockMmTest, ValidHeaderIsLeftAlone) {
  Format();
  Start();
  EXPECT_EQ(Flash.Operations(), 0U);
  EXPECT_EQ(Flash.Block(kWorkingBlockLba)[0], 0x2B);
}

TEST_F(FlashBlockMmTest, HeaderOfAnotherLengthIsRewrittenAfterErasingTheVolume) {
  Format();
  auto& Header = VolumeHeader();
  Header.FvLength = 0x40000;
  Header.Checksum = 0;
  Header.Checksum = static_cast<UINT16>(0 - SumWords16(&Header, Header.HeaderLength));
  Flash.PowerOn();
  Start();
  EXPECT_EQ(Header.FvLength, kVariableVolumeLength);
  EXPECT_EQ(Flash.Block(kWorkingBlockLba)[0], 0xFF);
  ExpectEmptyStore();
  // The store header, the record byte and the journal's marker.
  EXPECT_THAT(Machine().DebugLog, HasSubstr("; 30 bytes that were written there are lost."));
}

// A header that is wrong only in its checksum is rewritten alone over a sound store, in place where
// programming can make it right and through an erase of its block where it cannot; over a store
// that is not sound the volume is formatted afresh.
TEST_F(FlashBlockMmTest, HeaderWrongOnlyInItsChecksumKeepsASoundStore) {
  struct Case {
    const char* Name;
    UINT16 Checksum;
    bool SoundStore;
    UINTN Erases;
  };
  for (const Case& Each : {Case{"programmable", 0xFFFF, true, 0}, Case{"erased", 0x0000, true, 1},
                           Case{"store unsound", 0xFFFF, false, kVariableVolumeBlocks}}) {
    SCOPED_TRACE(Each.Name);
    Machine().DebugLog.clear();
    std::ranges::fill(Flash.Cells(), 0xFF);
    Format();
    VolumeHeader().Checksum = Each.Checksum;
    if (!Each.SoundStore) StoreHeader().Size = 0x1000;
    Flash.PowerOn();
    const UINTN Before = Flash.Erases();
    Start();
    EXPECT_EQ(Flash.Erases() - Before, Each.Erases);
    EXPECT_EQ(CheckVariableVolumeHeader(&VolumeHeader()), EFI_SUCCESS);
    if (Each.SoundStore) {
      EXPECT_THAT(Machine().DebugLog, HasSubstr("Variable FV header has a wrong checksum. It is "
                                                "rewritten, and the store kept."));
      EXPECT_EQ(Flash.Cells()[kRecordByte], 0x55);
      EXPECT_EQ(Flash.Block(kWorkingBlockLba)[0], 0x2B);
      EXPECT_EQ(StoreHeader().Size, kStoreSize);
      EXPECT_TRUE(Flash.ShowsArray());
    } else {
      ExpectEmptyStore();
    }
  }
}

// Under a valid volume header a store header that is blank or damaged (GUID, size, format, state)
// is written afresh over an erased store; the journal keeps its own blocks.
TEST_F(FlashBlockMmTest, StoreHeaderThatIsNotSoundIsReinitialized) {
  struct Case {
    const char* Name;
    UINTN Offset;  // In the store header.
    UINT8 Value;
  };
  for (const Case& Each : {Case{"blank", SIZE_MAX, 0xFF}, Case{"guid", 3, 0x00},
                           Case{"size", offsetof(VARIABLE_STORE_HEADER, Size) + 1, 0x00},
                           Case{"format", offsetof(VARIABLE_STORE_HEADER, Format), 0x5B},
                           Case{"state", offsetof(VARIABLE_STORE_HEADER, State), 0xFF}}) {
    SCOPED_TRACE(Each.Name);
    Machine().DebugLog.clear();
    std::ranges::fill(Flash.Cells(), 0xFF);
    Format();
    auto* const Store = reinterpret_cast<UINT8*>(&StoreHeader());
    if (Each.Offset == SIZE_MAX) {
      std::fill_n(Store, sizeof(VARIABLE_STORE_HEADER), 0xFF);
    } else {
      Store[Each.Offset] = Each.Value;
    }
    Flash.PowerOn();
    const UINTN Before = Flash.Erases();
    Start();
    EXPECT_THAT(Machine().DebugLog,
                HasSubstr("Variable Store header is not valid. It will be reinitialized."));
    EXPECT_THAT(Machine().DebugLog,
                HasSubstr("Variable flash reinitialized: the store is erased;"));
    EXPECT_THAT(Machine().DebugLog, Not(HasSubstr("Variable FV header is not valid")));
    EXPECT_EQ(Flash.Erases() - Before, 14U);
    ExpectEmptyStore();
    EXPECT_EQ(Flash.Block(kWorkingBlockLba)[0], 0x2B);
  }
}

// A reclaim erases block 0 before it rewrites it from the spare area. Until the journal finishes
// that, the header's copy in the spare area stands for it, and nothing may be erased.
TEST_F(FlashBlockMmTest, HeaderBeingRewrittenByTheLastWriteIsNotReinitialized) {
  Format();
  std::ranges::copy(Flash.Block(0), Flash.Block(kSpareLba).begin());
  std::ranges::fill(Flash.Block(0), 0xFF);
  Flash.PowerOn();
  Hobs.Set(FTW_LAST_WRITE_DATA{kFlash.Base, kFlashSpareArea.Base, kFlashSpareArea.Size});

  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  EXPECT_EQ(Flash.Operations(), 0U);
  EXPECT_EQ(Flash.Block(kWorkingBlockLba)[0], 0x2B);
  UINTN BlockSize = 0;
  UINTN Blocks = 0;
  EXPECT_EQ(Fvb.GetBlockSize(&Fvb, 0, &BlockSize, &Blocks), EFI_SUCCESS);
  EXPECT_EQ(Blocks, kVariableVolumeBlocks);
}

// The store that such a write stages is restored by the journal, whatever its header on flash.
TEST_F(FlashBlockMmTest, StoreBeingRewrittenByTheLastWriteIsNotReinitialized) {
  Format();
  std::ranges::fill(Flash.Block(1), 0xFF);
  std::fill_n(&Flash.Cells()[kStoreOffset], sizeof(VARIABLE_STORE_HEADER), 0xFF);
  Flash.PowerOn();
  Hobs.Set(FTW_LAST_WRITE_DATA{kFlash.Base + 0x40, kFlashSpareArea.Base, kFlashSpareArea.Size});
  Start();
  EXPECT_EQ(Flash.Operations(), 0U);
}

TEST_F(FlashBlockMmTest, LastWriteOfAnotherTargetDoesNotSaveAnInvalidHeader) {
  Format();
  std::ranges::copy(Flash.Block(0), Flash.Block(kSpareLba).begin());
  std::ranges::fill(Flash.Block(0), 0xFF);
  Flash.PowerOn();
  Hobs.Set(FTW_LAST_WRITE_DATA{kFlash.Base + 0x1000, kFlashSpareArea.Base, 0x10000});
  Start();
  EXPECT_EQ(Flash.Erases(), kVariableVolumeBlocks);
}

// Past zeros and status values, also beyond a first block that holds nothing else: such a volume
// is damaged flash, to be repaired.
TEST_F(FlashBlockMmTest, ProbesTheFirstByteThatIsNoStatusValue) {
  struct Case {
    UINTN Zeros;
    const char* Probe;
  };
  for (const Case& Each : {Case{16, "FFE00010"}, Case{0x1000, "FFE01000"}}) {
    SCOPED_TRACE(Each.Probe);
    Machine().DebugLog.clear();
    Format();
    std::fill_n(Flash.Cells().begin(), Each.Zeros, 0x00);
    Flash.Cells()[2] = 0x50;
    Flash.Cells()[3] = 0x70;
    Flash.PowerOn();
    Start();
    EXPECT_THAT(Machine().DebugLog,
                HasSubstr(std::string{"QEMU Flash: Attempting flash detection at "} + Each.Probe));
  }
}

TEST_F(FlashBlockMmTest, DeviceThatIsNoFlashGetsNoProtocol) {
  struct Case {
    const char* Name;
    UINT8 Echo;  // What reading after a command gives; 0 for memory that keeps what it gets.
    const char* Verdict;
  };
  for (const Case& Each :
       {Case{"RAM", 0, "FD behaves as RAM"}, Case{"ROM", 0x5A, "FD behaves as ROM"}}) {
    SCOPED_TRACE(Each.Name);
    Machine().Mmio.clear();
    Machine().DebugLog.clear();
    UINT8* const Memory = Machine().AddMemory(kFlash.Base, kVariableVolumeLength);
    Memory[0] = 0x5A;
    if (Each.Echo != 0) {
      Machine().Mmio.push_back({kFlash.Base, kVariableVolumeLength,
                                [&](UINT64, UINTN) -> UINT64 { return Each.Echo; },
                                [](UINT64, UINTN, UINT64) {}});
    }
    ExpectStopWithoutAssertion();
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Each.Verdict));
    if (Each.Echo == 0) EXPECT_EQ(Memory[0], 0x5A);
    EXPECT_EQ(Locate(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid), nullptr);
  }
}

// A volume of zeros has no probe byte. A file of half the volume's length leaves nothing at the
// base, which reads zeros and ignores commands: the flash behind it answers, but is not the volume.
TEST_F(FlashBlockMmTest, VolumeOfZerosOrAShortFileIsNoFlashToRepair) {
  struct Case {
    const char* Name;
    bool Short;
    const char* Verdict;
  };
  for (const Case& Each : {Case{"short", true, "QemuFlashDetected => No"},
                           Case{"zeros", false, "QEMU Flash: Failed to find probe location"}}) {
    SCOPED_TRACE(Each.Name);
    Machine().DebugLog.clear();
    Format();
    if (Each.Short) {
      Machine().Mmio.push_back({kFlash.Base, kVariableVolumeLength / 2,
                                [](UINT64, UINTN) -> UINT64 { return 0; },
                                [](UINT64, UINTN, UINT64) {}});
    } else {
      std::ranges::fill(Flash.Cells().first(kVariableVolumeLength), 0x00);
      Flash.PowerOn();
    }
    ExpectStopWithoutAssertion();
    EXPECT_THAT(Machine().DebugLog, HasSubstr(Each.Verdict));
    EXPECT_EQ(Locate(MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid), nullptr);
  }
}

TEST_F(FlashBlockMmTest, ProgramsOnlyClearBitsAndLeaveTheArrayReadable) {
  Format();
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  const UINT8 Data[5] = {1, 2, 3, 4, 5};
  UINTN Size = sizeof Data;
  EXPECT_EQ(Fvb.Write(&Fvb, 16, 0xFFE, &Size, Data), EFI_SUCCESS);
  EXPECT_EQ(Size, sizeof Data);
  EXPECT_TRUE(Flash.ShowsArray());
  UINT8 Back[5] = {};
  EXPECT_EQ(Fvb.Read(&Fvb, 17, -2, &Size, Back), EFI_SUCCESS);
  EXPECT_THAT(Back, testing::ElementsAreArray(Data));

  UINTN Nothing = 0;
  const UINTN Before = Flash.Operations();
  EXPECT_EQ(Fvb.Write(&Fvb, 3, 0, &Nothing, Data), EFI_SUCCESS);
  EXPECT_EQ(Flash.Operations(), Before);
  EXPECT_EQ(Fvb.Write(&Fvb, 512, 0, &Size, Data), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Fvb.Read(&Fvb, 512, 0, &Size, Back), EFI_INVALID_PARAMETER);
}

TEST_F(FlashBlockMmTest, ErasedBlocksReadAllOnes) {
  Format();
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  EXPECT_EQ(Fvb.EraseBlocks(&Fvb, EFI_LBA{kWorkingBlockLba}, UINT64{1}, EFI_LBA_LIST_TERMINATOR),
            EFI_SUCCESS);
  EXPECT_TRUE(Flash.ShowsArray());
  UINT8 Byte = 0;
  UINTN Size = 1;
  EXPECT_EQ(Fvb.Read(&Fvb, kWorkingBlockLba, 0, &Size, &Byte), EFI_SUCCESS);
  EXPECT_EQ(Byte, 0xFF);
}

TEST_F(FlashBlockMmTest, EraseChecksEveryRunBeforeErasingAny) {
  struct Case {
    EFI_LBA Start;
    UINT64 Count;
    EFI_STATUS Status;
  };
  Format();
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  for (const Case& Each :
       {Case{31, 2, EFI_INVALID_PARAMETER}, Case{5, 0, EFI_INVALID_PARAMETER},
        Case{UINT64_MAX - 1, 20, EFI_INVALID_PARAMETER}, Case{30, 2, EFI_SUCCESS}}) {
    SCOPED_TRACE(Each.Start);
    const UINTN Before = Flash.Erases();
    EXPECT_EQ(Fvb.EraseBlocks(&Fvb, EFI_LBA{0}, UINT64{1}, Each.Start, Each.Count,
                              EFI_LBA_LIST_TERMINATOR),
              Each.Status);
    EXPECT_EQ(Flash.Erases() - Before, Each.Status == EFI_SUCCESS ? 3U : 0U);
  }
}

TEST_F(FlashBlockMmTest, BlockSizeCountsTheBlocksLeftInTheRun) {
  Format();
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  UINTN BlockSize = 0;
  UINTN Blocks = 0;
  EXPECT_EQ(Fvb.GetBlockSize(&Fvb, 10, &BlockSize, &Blocks), EFI_SUCCESS);
  EXPECT_EQ(BlockSize, 0x1000U);
  EXPECT_EQ(Blocks, 22U);
  EXPECT_EQ(Fvb.GetBlockSize(&Fvb, 32, &BlockSize, nullptr), EFI_INVALID_PARAMETER);
}

// The header passes its checks with a run where its map should end: the map ends with the header.
TEST_F(FlashBlockMmTest, ABlockMapWithoutItsEndStopsAtTheEndOfTheHeader) {
  Format();
  auto& Header = *reinterpret_cast<VARIABLE_VOLUME_HEADER*>(Flash.Cells().data());
  Header.BlockMap[1] = {1, static_cast<UINT32>(kFlashBlockSize)};
  Header.Header.Checksum = 0;
  Header.Header.Checksum = static_cast<UINT16>(0 - SumWords16(&Header, Header.Header.HeaderLength));
  Flash.PowerOn();
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  EXPECT_EQ(Flash.Operations(), 0U);
  UINTN BlockSize = 0;
  UINTN Blocks = 0;
  EXPECT_EQ(Fvb.GetBlockSize(&Fvb, kVariableVolumeBlocks, &BlockSize, &Blocks), EFI_SUCCESS);
  EXPECT_EQ(Blocks, 1U);
  EXPECT_EQ(Fvb.GetBlockSize(&Fvb, kVariableVolumeBlocks + 1, &BlockSize, &Blocks),
            EFI_INVALID_PARAMETER);
}

TEST_F(FlashBlockMmTest, AttributesChangeOnlyWhereTheCapabilitiesAllow) {
  struct Case {
    const char* Name;
    UINT32 Clear;
    UINT32 Set;
    EFI_STATUS Status;
  };
  Format();
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL& Fvb = Start();
  for (const Case& Each : {Case{"same", 0, 0, EFI_SUCCESS},
                           Case{"memory mapped", EFI_FVB2_MEMORY_MAPPED, 0, EFI_INVALID_PARAMETER},
                           Case{"read status", EFI_FVB2_READ_STATUS, 0, EFI_INVALID_PARAMETER},
                           Case{"write status", EFI_FVB2_WRITE_STATUS, 0, EFI_INVALID_PARAMETER},
                           Case{"lock", 0, EFI_FVB2_LOCK_STATUS, EFI_INVALID_PARAMETER}}) {
    SCOPED_TRACE(Each.Name);
    UINT32 Attributes = 0;
    Fvb.GetAttributes(&Fvb, &Attributes);
    const UINT32 Old = Attributes;
    Attributes = (Attributes & ~Each.Clear) | Each.Set;
    EXPECT_EQ(Fvb.SetAttributes(&Fvb, &Attributes), Each.Status);
    Fvb.GetAttributes(&Fvb, &Attributes);
    EXPECT_EQ(Attributes, Old);
  }
}

}  // namespace
