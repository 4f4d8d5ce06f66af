// RAM disks: registration, block I/O, the NFIT and the setup page.
#include <cstring>
#include <vector>

#include <Guid/EventGroup.h>
#include <Guid/FileInfo.h>
#include <Host/FormTest.h>
#include <Host/HostTest.h>
#include <IndustryStandard/Nfit.h>
#include <Library/DevicePathLib.h>
#include <Library/MathLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/AcpiSdt.h>
#include <Protocol/AcpiTable.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>

#include "../MemDisk.h"
#include "../Page.h"

namespace {

using testing::ElementsAre;
using SpaRange = EFI_ACPI_NFIT_SYSTEM_PHYSICAL_ADDRESS_RANGE_STRUCTURE;

constexpr EFI_GUID kType = kVirtualDiskGuid;

// The installed tables, in order, with their keys.
struct FakeAcpi {
  struct Table {
    UINTN Key;
    std::vector<UINT8> Bytes;
  };

  static EFI_STATUS EFIAPI Install(EFI_ACPI_TABLE_PROTOCOL*, const void* Buffer, UINTN Size,
                                   UINTN* Key) {
    const auto* Bytes = static_cast<const UINT8*>(Buffer);
    EXPECT_EQ(ChecksumBytes8(Bytes, Size), 0) << "the table's checksum";
    *Key = ++mSelf->NextKey;
    mSelf->Tables.push_back({*Key, {Bytes, Bytes + Size}});
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Uninstall(EFI_ACPI_TABLE_PROTOCOL*, UINTN Key) {
    const auto Found = std::ranges::find(mSelf->Tables, Key, &Table::Key);
    if (Found == mSelf->Tables.end()) return EFI_NOT_FOUND;
    mSelf->Tables.erase(Found);
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Get(UINTN Index, EFI_ACPI_SDT_HEADER** Header,
                               EFI_ACPI_TABLE_VERSION* Version, UINTN* Key) {
    if (Index >= mSelf->Tables.size()) return EFI_NOT_FOUND;
    *Header = reinterpret_cast<EFI_ACPI_SDT_HEADER*>(mSelf->Tables[Index].Bytes.data());
    *Version = EFI_ACPI_TABLE_VERSION_2_0;
    *Key = mSelf->Tables[Index].Key;
    return EFI_SUCCESS;
  }

  FakeAcpi() { mSelf = this; }

  const Table* Find(const char (&Signature)[5]) const {
    for (const Table& Each : Tables) {
      if (std::memcmp(Each.Bytes.data(), Signature, 4) == 0) return &Each;
    }
    return nullptr;
  }
  // The base of each range that the NFIT lists.
  std::vector<UINT64> Ranges() const {
    std::vector<UINT64> Bases;
    const Table* Nfit = Find("NFIT");
    if (Nfit == nullptr) return Bases;
    for (UINTN Offset = sizeof(EFI_ACPI_NVDIMM_FIRMWARE_INTERFACE_TABLE);
         Offset + sizeof(SpaRange) <= Nfit->Bytes.size(); Offset += sizeof(SpaRange)) {
      SpaRange Range;
      std::memcpy(&Range, Nfit->Bytes.data() + Offset, sizeof(Range));
      Bases.push_back(Range.SystemPhysicalAddressRangeBase);
    }
    return Bases;
  }

  EFI_ACPI_TABLE_PROTOCOL TableProtocol{Install, Uninstall};
  EFI_ACPI_SDT_PROTOCOL Sdt{.GetAcpiTable = Get};
  std::vector<Table> Tables;
  UINTN NextKey = 0;
  static inline FakeAcpi* mSelf;
};

// The driver's file: a raw section that is not the SSDT, then the SSDT.
struct FakeVolume {
  static EFI_STATUS EFIAPI ReadSection(const EFI_FIRMWARE_VOLUME2_PROTOCOL*, const EFI_GUID* Name,
                                       UINT8 Type, UINTN Instance, void** Buffer, UINTN* Size,
                                       UINT32* Authentication) {
    EXPECT_EQ(*Name, kMemDiskDriverGuid);
    EXPECT_EQ(Type, EFI_SECTION_RAW);
    if (Instance >= mSections.size()) return EFI_NOT_FOUND;
    *Size = mSections[Instance].size();
    *Buffer = AllocPool(*Size);
    std::memcpy(*Buffer, mSections[Instance].data(), *Size);
    *Authentication = 0;
    return EFI_SUCCESS;
  }

  static std::vector<UINT8> Table(const char (&Signature)[5], UINT64 OemTableId) {
    EFI_ACPI_DESCRIPTION_HEADER Header{};
    std::memcpy(&Header.Signature, Signature, 4);
    Header.Length = sizeof(Header);
    Header.OemTableId = OemTableId;
    std::vector<UINT8> Bytes(sizeof(Header));
    std::memcpy(Bytes.data(), &Header, sizeof(Header));
    Bytes[offsetof(EFI_ACPI_DESCRIPTION_HEADER, Checksum)] =
        ChecksumBytes8(Bytes.data(), Bytes.size());
    return Bytes;
  }

  EFI_FIRMWARE_VOLUME2_PROTOCOL Protocol{.ReadSection = ReadSection};
  static inline std::vector<std::vector<UINT8>> mSections = {
      Table("SSDT", MakeSignature("Other   ")), Table("SSDT", MakeSignature("RamDisk "))};
};

// Collects what pop-ups write, and answers each wait with a key that is not Enter, then Enter.
struct FakeConsole {
  static EFI_STATUS EFIAPI Write(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, const CHAR16* Text) {
    mSelf->Text += Text;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Query(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN* Columns,
                                 UINTN* Rows) {
    *Columns = 80;
    *Rows = 25;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Ignore2(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Ignore3(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, UINTN, UINTN) {
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Cursor(EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL*, BOOLEAN) { return EFI_SUCCESS; }
  static EFI_STATUS EFIAPI Read(EFI_SIMPLE_TEXT_INPUT_PROTOCOL*, EFI_INPUT_KEY* Key) {
    *Key = {0, ++mSelf->Reads % 2 == 0 ? CHAR_CARRIAGE_RETURN : u'x'};
    return EFI_SUCCESS;
  }

  FakeConsole() {
    mSelf = this;
    Out.OutputString = Write;
    Out.QueryMode = Query;
    Out.SetAttribute = Ignore2;
    Out.SetCursorPosition = Ignore3;
    Out.EnableCursor = Cursor;
    Out.Mode = &Mode;
    gST->ConOut = &Out;
    gST->ConIn = &In;
  }

  EFI_SIMPLE_TEXT_OUTPUT_MODE Mode{};
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL Out{};
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL In{nullptr, Read, nullptr};
  std::u16string Text;
  UINTN Reads = 0;
  static inline FakeConsole* mSelf;
};

// A file of fixed contents, of which a read gives at most Readable bytes.
struct FakeFile {
  static EFI_STATUS EFIAPI GetInfo(EFI_FILE_PROTOCOL* This, const EFI_GUID* Type, UINTN* Size,
                                   void* Buffer) {
    EXPECT_EQ(*Type, EFI_FILE_INFO::kGuid);
    constexpr UINTN kNeeded = SIZE_OF_EFI_FILE_INFO + sizeof(CHAR16);
    if (std::exchange(*Size, kNeeded) < kNeeded || Buffer == nullptr) return EFI_BUFFER_TOO_SMALL;
    std::memset(Buffer, 0, kNeeded);
    static_cast<EFI_FILE_INFO*>(Buffer)->FileSize = Of(This).Contents.size();
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI Read(EFI_FILE_PROTOCOL* This, UINTN* Size, void* Buffer) {
    *Size = std::min({*Size, Of(This).Contents.size(), Of(This).Readable});
    std::memcpy(Buffer, Of(This).Contents.data(), *Size);
    return EFI_SUCCESS;
  }
  static FakeFile& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<FakeFile*>(This); }

  EFI_FILE_PROTOCOL Protocol{.Read = Read, .GetInfo = GetInfo};
  std::vector<UINT8> Contents;
  UINTN Readable = SIZE_MAX;
};

class MemDiskTest : public FormTest {
 protected:
  MemDiskTest() {
    LoadedImage.DeviceHandle = Install(mVolume.Protocol);
    EXPECT_EQ(MemDiskDxeImageEntry(gImageHandle, gST), EFI_SUCCESS);
    RamDisk = LocateProtocolOrNull<EFI_RAM_DISK_PROTOCOL>();
  }

  // Registers Size bytes of pool of that type, which the test owns.
  RAM_DISK_INSTANCE& Register(UINT64 Size, EFI_MEMORY_TYPE Type = EfiBootServicesData) {
    void* Memory = AllocPoolOfType(Size, Type);
    mBuffers.emplace_back(static_cast<UINT8*>(Memory));
    PoolDevicePath Path;
    EXPECT_EQ(RamDisk->Register(ToAddress(Memory), Size, &kType, nullptr, Path.Put()), EFI_SUCCESS);
    EXPECT_EQ(UtilGetDevicePathSize(Path.Get()),
              UtilGetDevicePathSize(mRamDiskList.Last()->DevicePath.Get()));
    return *mRamDiskList.Last();
  }
  void ReadyToBoot(bool WithAcpi = true) {
    if (WithAcpi) {
      Install(mAcpi.TableProtocol);
      Install(mAcpi.Sdt);
    }
    SignalGroup(kEventReadyToBootGuid);
  }

  EFI_RAM_DISK_PROTOCOL* RamDisk = nullptr;
  FakeAcpi mAcpi;
  FakeVolume mVolume;
  std::vector<PoolPtr<UINT8>> mBuffers;
};

TEST_F(MemDiskTest, ChoosesTheLargestBlockThatDividesTheSize) {
  const struct {
    UINT64 Size;
    UINT32 BlockSize;
    EFI_LBA LastBlock;
  } kCases[] = {{0x1000, 512, 7}, {0x1001, 1, 0x1000}, {0x600, 512, 2}, {0x302, 2, 0x180}};
  for (const auto& Case : kCases) {
    const RAM_DISK_INSTANCE& Disk = Register(Case.Size);
    EXPECT_EQ(Disk.Media.BlockSize, Case.BlockSize) << Case.Size;
    EXPECT_EQ(Disk.Media.LastBlock, Case.LastBlock) << Case.Size;
  }
}

TEST_F(MemDiskTest, RefusesBadRangesAndTheSameDiskTwice) {
  EFI_DEVICE_PATH_PROTOCOL* Path = nullptr;
  EXPECT_EQ(RamDisk->Register(0x1000, 0, &kType, nullptr, &Path), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RamDisk->Register(0x1000, 0x1000, nullptr, nullptr, &Path), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RamDisk->Register(0x1000, 0x1000, &kType, nullptr, nullptr), EFI_INVALID_PARAMETER);
  EXPECT_EQ(RamDisk->Register(UINT64_MAX - 0xFFE, 0x1000, &kType, nullptr, &Path),
            EFI_INVALID_PARAMETER);
  EXPECT_EQ(RamDisk->Register(UINT64_MAX - 0xFFF, 0x1000, &kType, nullptr, &Path), EFI_SUCCESS)
      << "a disk may end at the last byte";
  ReleasePool(Path);

  const RAM_DISK_INSTANCE& Disk = Register(0x1000);
  Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(1);
  EXPECT_EQ(RamDisk->Register(Disk.Base, 0x1000, &kType, nullptr, &Path), EFI_ALREADY_STARTED);
  EXPECT_EQ(Path, nullptr);
  EXPECT_EQ(mRamDiskList.Count(), 2U);
}

TEST_F(MemDiskTest, ReadsAndWritesWholeBlocksInsideTheDisk) {
  RAM_DISK_INSTANCE& Disk = Register(0x1000);
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(Disk.Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid,
                                reinterpret_cast<void**>(&BlockIo)),
            EFI_SUCCESS);
  std::vector<UINT8> Data(1024, 0xA5);
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 6, 1024, Data.data()), EFI_SUCCESS);
  EXPECT_EQ(ToPointer<UINT8>(Disk.Base)[6 * 512 + 1023], 0xA5);

  const struct {
    UINT32 MediaId;
    EFI_LBA Lba;
    UINTN Size;
    bool HasBuffer;
    EFI_STATUS Status;
  } kCases[] = {
      {1, 0, 512, true, EFI_MEDIA_CHANGED},
      {0, 7, 1024, true, EFI_INVALID_PARAMETER},
      {0, 8, 512, true, EFI_INVALID_PARAMETER},
      {0, 0, 0, false, EFI_INVALID_PARAMETER},
      {0, 0, 0, true, EFI_SUCCESS},
      {0, 0, 100, true, EFI_BAD_BUFFER_SIZE},
      {0, UINT64_MAX, 1024, true, EFI_INVALID_PARAMETER},
  };
  for (const auto& Case : kCases) {
    void* Buffer = Case.HasBuffer ? Data.data() : nullptr;
    EXPECT_EQ(BlockIo->ReadBlocks(BlockIo, Case.MediaId, Case.Lba, Case.Size, Buffer), Case.Status)
        << Case.Lba << " " << Case.Size;
  }
  Disk.Media.ReadOnly = true;
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 0, 0, 512, Data.data()), EFI_WRITE_PROTECTED);
  EXPECT_EQ(BlockIo->WriteBlocks(BlockIo, 1, 0, 512, Data.data()), EFI_MEDIA_CHANGED);
}

TEST_F(MemDiskTest, CompletesTokensBeforeReturning) {
  RAM_DISK_INSTANCE& Disk = Register(0x1000);
  EFI_EVENT Event = nullptr;
  ASSERT_EQ(gBS->CreateEvent(0, 0, nullptr, nullptr, &Event), EFI_SUCCESS);
  std::vector<UINT8> Data(512);
  EFI_BLOCK_IO2_TOKEN Token{Event, EFI_NOT_READY};
  EXPECT_EQ(Disk.BlockIo2.ReadBlocksEx(&Disk.BlockIo2, 0, 0, &Token, 512, Data.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Token.TransactionStatus, EFI_SUCCESS);
  EXPECT_EQ(gBS->CheckEvent(Event), EFI_SUCCESS);

  EFI_BLOCK_IO2_TOKEN Unsignalled{nullptr, EFI_NOT_READY};
  EXPECT_EQ(Disk.BlockIo2.WriteBlocksEx(&Disk.BlockIo2, 0, 0, &Unsignalled, 512, Data.data()),
            EFI_SUCCESS);
  EXPECT_EQ(Unsignalled.TransactionStatus, EFI_NOT_READY);
  EXPECT_EQ(Disk.BlockIo2.ReadBlocksEx(&Disk.BlockIo2, 0, 8, &Token, 512, Data.data()),
            EFI_INVALID_PARAMETER);
}

TEST_F(MemDiskTest, UnregistersByTheRamDiskNodeOfAPath) {
  RAM_DISK_INSTANCE& Disk = Register(0x1000);
  const EFI_HANDLE Handle = Disk.Handle;
  const auto* Start = reinterpret_cast<const UINT8*>(Disk.DevicePath.Get());
  std::vector<UINT8> Copy(Start, Start + UtilGetDevicePathSize(Disk.DevicePath.Get()));
  auto* const Path = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Copy.data());
  EXPECT_EQ(RamDisk->Unregister(nullptr), EFI_INVALID_PARAMETER);
  const VENDOR_DEVICE_PATH Vendor{kNodeHeader<VENDOR_DEVICE_PATH>, kType};
  const PoolDevicePath Other = UtilAppendDevicePathNode(nullptr, &Vendor.Header);
  EXPECT_EQ(RamDisk->Unregister(Other.Get()), EFI_UNSUPPORTED);
  auto* Node = reinterpret_cast<MEDIA_RAM_DISK_DEVICE_PATH*>(Path);
  Node->EndingAddr += 1;
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_NOT_FOUND);
  Node->EndingAddr -= 1;
  EXPECT_EQ(RamDisk->Unregister(Path), EFI_SUCCESS);
  EXPECT_TRUE(mRamDiskList.IsEmpty());
  void* BlockIo = nullptr;
  EXPECT_NE(gBS->HandleProtocol(Handle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &BlockIo), EFI_SUCCESS);
}

TEST_F(MemDiskTest, PublishesReservedDisksWithTheSsdtAndWithdrawsThem) {
  RAM_DISK_INSTANCE& First = Register(0x1000, EfiReservedMemoryType);
  Register(0x1000, EfiBootServicesData);
  EXPECT_EQ(mAcpi.Tables.size(), 0U) << "nothing before ready to boot";
  ReadyToBoot();
  ASSERT_NE(mAcpi.Find("NFIT"), nullptr);
  EXPECT_EQ(mAcpi.Find("NFIT")->Bytes.size(), 96U);
  EXPECT_THAT(mAcpi.Ranges(), ElementsAre(First.Base));
  ASSERT_NE(mAcpi.Find("SSDT"), nullptr);
  EXPECT_EQ(mAcpi.Find("SSDT")->Bytes, FakeVolume::mSections[1]);
  const std::vector<UINT8> Header(mAcpi.Find("NFIT")->Bytes.begin(),
                                  mAcpi.Find("NFIT")->Bytes.begin() + 40);
  EXPECT_EQ(std::string(Header.begin() + 10, Header.begin() + 24), "DRAVO CORVAT  ");

  RAM_DISK_INSTANCE& Second = Register(0x2000, EfiReservedMemoryType);
  EXPECT_EQ(mAcpi.Find("NFIT")->Bytes.size(), 152U);
  EXPECT_THAT(mAcpi.Ranges(), ElementsAre(First.Base, Second.Base));

  const UINT64 SecondBase = Second.Base;
  EXPECT_EQ(RamDisk->Unregister(First.DevicePath.Get()), EFI_SUCCESS);
  EXPECT_THAT(mAcpi.Ranges(), ElementsAre(SecondBase));
  EXPECT_EQ(RamDisk->Unregister(mRamDiskList.Last()->DevicePath.Get()), EFI_SUCCESS);
  EXPECT_EQ(mAcpi.Tables.size(), 0U) << "the last disk takes the NFIT and the SSDT with it";
}

TEST_F(MemDiskTest, MakesNoNfitWithoutTheSsdtOrTheProtocols) {
  FakeVolume::mSections.pop_back();
  Register(0x1000, EfiReservedMemoryType);
  ReadyToBoot();
  EXPECT_EQ(mAcpi.Tables.size(), 0U);
}

TEST_F(MemDiskTest, PublishesNothingLaterWhenTheProtocolsWereMissing) {
  ReadyToBoot(false);
  Install(mAcpi.TableProtocol);
  Install(mAcpi.Sdt);
  Register(0x1000, EfiReservedMemoryType);
  EXPECT_EQ(mAcpi.Tables.size(), 0U);
}

TEST_F(MemDiskTest, UnloadWithdrawsTheOwnedMemoryFromTheNfit) {
  ReadyToBoot();
  ASSERT_EQ(RamDiskCreateFromForm(0x1000, nullptr, kReservedDisk), EFI_SUCCESS);
  EXPECT_EQ(mAcpi.Ranges().size(), 1U);
  ASSERT_NE(LoadedImage.Unload, nullptr);
  EXPECT_EQ(LoadedImage.Unload(gImageHandle), EFI_SUCCESS);
  EXPECT_EQ(mAcpi.Tables.size(), 0U);
  EXPECT_EQ(LocateProtocolOrNull<EFI_RAM_DISK_PROTOCOL>(), nullptr);
}

TEST_F(MemDiskTest, CreatesAndRemovesDisksOnThePage) {
  const HiiPage& Page = static_cast<RAM_DISK_FORM_PRIVATE*>(RamDiskPagePrivate())->Page;
  Choose(u"Create raw");
  Look([](const Screen& Shown) { EXPECT_EQ(Shown[u"Size (Hex):"].Number, 0x1000U); });
  SetNumber(u"Size (Hex):", 0x1001);
  Choose(u"Create & Exit");
  Choose(u"Create raw");
  Choose(u"Create & Exit");
  Look([](const Screen& Shown) {
    EXPECT_EQ(Shown.Title, u"RAM Disk HII Main Screen");
    ASSERT_EQ(Shown.Rows.size(), 7U);
    EXPECT_EQ(Shown.Rows[4].OpCode, EFI_IFR_CHECKBOX_OP);
    EXPECT_TRUE(Shown.Rows[4].Prompt.starts_with(u"  RAM Disk 0: [0x"));
    EXPECT_TRUE(Shown.Rows[5].Prompt.starts_with(u"  RAM Disk 1: [0x"));
  });
  EXPECT_EQ(Browse(Page.HiiHandle), EFI_SUCCESS);
  ASSERT_EQ(mRamDiskList.Count(), 2U);
  EXPECT_EQ(mRamDiskList.First()->Media.BlockSize, 1U);
  EXPECT_TRUE(mRamDiskList.First()->OwnsMemory);

  std::vector<std::u16string> Entries;
  std::vector<const void*> Memories;
  for (const RAM_DISK_INSTANCE& Disk : mRamDiskList) {
    Memories.push_back(ToPointer<void>(Disk.Base));
    CHAR16 Text[128];
    UnicodeFormatFromAscii(Text, "  RAM Disk %d: [0x%lx, 0x%lx]\n", Entries.size(), Disk.Base,
                           Disk.Base + Disk.Size - 1);
    Entries.emplace_back(Text);
  }
  Look([&](const Screen& Shown) { EXPECT_EQ(Shown[Entries[1]].Help, u"Select for remove"); });
  Toggle(Entries[0]);
  Toggle(Entries[1]);
  Choose(u"Remove selected RAM disk(s).");
  Look([](const Screen& Shown) {
    EXPECT_THAT(Shown.Prompts(),
                ElementsAre(u"Disk Memory Type:", u"Create raw", u"Create from file",
                            u"Created RAM disk list:", u"Remove selected RAM disk(s)."));
  });
  EXPECT_EQ(Browse(Page.HiiHandle), EFI_SUCCESS);
  EXPECT_TRUE(mRamDiskList.IsEmpty());
  for (const void* Freed : Memories) EXPECT_FALSE(Memory.TypeOf(Freed)) << "given back";
}

TEST_F(MemDiskTest, AFailedCreationShowsWhyAndKeepsNoMemory) {
  FakeConsole Console;
  const UINTN Live = Memory.LiveCount();
  Memory.FailAfter(1);  // The disk's memory, and not its record.
  EXPECT_EQ(RamDiskCreateFromForm(0x1000, nullptr, kBootServicesDisk), EFI_OUT_OF_RESOURCES);
  EXPECT_TRUE(Memory.StopFailing());
  EXPECT_NE(Console.Text.find(u"Fail to register the newly created RAM disk!"),
            std::u16string::npos);
  EXPECT_NE(Console.Text.find(u"Press ENTER to continue ..."), std::u16string::npos);
  EXPECT_EQ(Console.Reads, 2U) << "the pop-up stays until Enter";
  EXPECT_EQ(Memory.LiveCount(), Live);

  EXPECT_EQ(RamDiskCreateFromForm(0x1000, nullptr, 2), EFI_OUT_OF_RESOURCES);
  EXPECT_NE(Console.Text.find(u"Not enough memory to create the RAM disk!"), std::u16string::npos);
  EXPECT_TRUE(mRamDiskList.IsEmpty());
}

TEST_F(MemDiskTest, MakesADiskOfAFileAndGivesBackTheMemoryOfAShortRead) {
  FakeConsole Console;
  FakeFile File;
  File.Contents.assign(0x600, 0x5A);
  ASSERT_EQ(RamDiskCreateFromForm(0, &File.Protocol, kBootServicesDisk), EFI_SUCCESS);
  const RAM_DISK_INSTANCE& Disk = *mRamDiskList.Last();
  EXPECT_EQ(Disk.Size, 0x600U);
  EXPECT_EQ(Disk.Media.LastBlock, 2U);
  EXPECT_EQ(ToPointer<UINT8>(Disk.Base)[0x5FF], 0x5A);

  const UINTN Live = Memory.LiveCount();
  File.Readable = 0x200;
  EXPECT_EQ(RamDiskCreateFromForm(0, &File.Protocol, kBootServicesDisk), EFI_DEVICE_ERROR);
  EXPECT_NE(Console.Text.find(u"File content read error!"), std::u16string::npos);
  EXPECT_EQ(Memory.LiveCount(), Live);
  EXPECT_EQ(mRamDiskList.Count(), 1U);
}

}  // namespace
