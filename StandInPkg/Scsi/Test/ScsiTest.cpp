// The driver on a scripted extended SCSI pass-thru: a controller LUN 0 and a RAM disk LUN 1.
#include <array>
#include <cstring>
#include <deque>
#include <map>
#include <vector>

#include <Host/DxeTest.h>
#include <Library/DevicePathProtocolsLib.h>
#include <Protocol/DevicePath.h>

#include "../ScsiBus.h"

namespace {

constexpr UINT8 kDiskLun = 1;

struct Sense {
  UINT8 Key;
  UINT8 Code;
  UINT8 Qualifier = 0;
};

struct Unit {
  UINT8 Type = 0;  // Direct access.
  UINT32 BlockSize = 512;
  std::vector<UINT8> Disk;
  std::deque<Sense> Pending;  // Each answers one command other than INQUIRY.
  bool IsStuck = false;       // The front one answers every such command.
};

// The channel. It reads what was asked of it, as a real one would.
struct FakePassThru {
  FakePassThru() {
    mUnits[0].Type = 0x0C;  // A storage array controller.
    mUnits[kDiskLun].Disk.resize(1024 * 512);
    for (UINTN Index = 0; Index < mUnits[kDiskLun].Disk.size(); ++Index) {
      mUnits[kDiskLun].Disk[Index] = static_cast<UINT8>(Index / 512 + Index % 7);
    }
    Handle = HostDxe::Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &Location);
    HostDxe::Install(Protocol, Handle);
  }

  static FakePassThru& Of(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This) {
    return *reinterpret_cast<Carrier*>(This)->Owner;
  }

  static EFI_STATUS EFIAPI PassThru(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8* Target,
                                    UINT64 Lun, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet,
                                    EFI_EVENT) {
    return Of(This).Run(Target, Lun, *Packet);
  }

  EFI_STATUS Run(const UINT8* Target, UINT64 Lun, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& P) {
    if (Target[0] != 0 || !mUnits.contains(Lun)) return EFI_INVALID_PARAMETER;
    const auto* const Cdb = static_cast<const UINT8*>(P.Cdb);
    if (P.Timeout == 0) ++Unbounded;
    if (EFI_ERROR(Failure)) return Failure;
    Unit& Lu = mUnits[Lun];
    P.HostAdapterStatus = 0;
    P.TargetStatus = 0;
    if (Cdb[0] == 0x12 || Lu.Pending.empty()) {
      P.SenseDataLength = 0;
      return Execute(Lu, Cdb, P);
    }
    const Sense Answer = Lu.Pending.front();
    if (!Lu.IsStuck) Lu.Pending.pop_front();
    // A recovered error comes with the command's data; every other one with none.
    const UINT8 Room = P.SenseDataLength;
    if (Answer.Key == 1) {
      RETURN_IF_ERROR(Execute(Lu, Cdb, P));
    } else {
      P.InTransferLength = P.OutTransferLength = 0;
    }
    UINT8 Data[18] = {0x70, 0, Answer.Key, 0, 0, 0, 0, 10};
    Data[12] = Answer.Code;
    Data[13] = Answer.Qualifier;
    P.SenseDataLength = std::min<UINT8>(sizeof Data, Room);
    std::memcpy(P.SenseData, Data, P.SenseDataLength);
    P.TargetStatus = 2;
    return EFI_SUCCESS;
  }

  EFI_STATUS Execute(Unit& Lu, const UINT8* Cdb, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& P) {
    switch (Cdb[0]) {
      case 0x12: {
        const UINT8 Data[36] = {Lu.Type};
        P.InTransferLength = std::min<UINT32>(P.InTransferLength, sizeof Data);
        std::memcpy(P.InDataBuffer, Data, P.InTransferLength);
        return EFI_SUCCESS;
      }
      case 0x00:
        return EFI_SUCCESS;
      case 0x25: {
        const UINT32 Last = Lu.BlockSize == 0 ? 0 : Lu.Disk.size() / Lu.BlockSize - 1;
        const UINT8 Data[8] = {UINT8(Last >> 24),         UINT8(Last >> 16),
                               UINT8(Last >> 8),          UINT8(Last),
                               UINT8(Lu.BlockSize >> 24), UINT8(Lu.BlockSize >> 16),
                               UINT8(Lu.BlockSize >> 8),  UINT8(Lu.BlockSize)};
        EXPECT_GE(P.InTransferLength, sizeof Data);
        std::memcpy(P.InDataBuffer, Data, sizeof Data);
        P.InTransferLength = sizeof Data;
        return EFI_SUCCESS;
      }
      case 0x28:
      case 0x2A:
        return Move(Lu, Cdb, P);
      default:
        ADD_FAILURE() << "opcode " << int{Cdb[0]};
        return EFI_UNSUPPORTED;
    }
  }

  EFI_STATUS Move(Unit& Lu, const UINT8* Cdb, EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET& P) {
    const bool IsWrite = Cdb[0] == 0x2A;
    const UINT64 Lba = UINT64{Cdb[2]} << 24 | UINT64{Cdb[3]} << 16 | UINT64{Cdb[4]} << 8 | Cdb[5];
    const UINT32 Length = (UINT32{Cdb[7]} << 8 | Cdb[8]) * Lu.BlockSize;
    UINT32& Asked = IsWrite ? P.OutTransferLength : P.InTransferLength;
    EXPECT_EQ(Asked, Length);
    EXPECT_EQ(P.DataDirection, IsWrite ? 1 : 0);
    EXPECT_LE(Lba * Lu.BlockSize + Length, Lu.Disk.size());
    if (Length > Largest) {
      Asked = Largest;
      return EFI_BAD_BUFFER_SIZE;
    }
    Asked = std::min(Length, Moves);
    UINT8* const At = Lu.Disk.data() + Lba * Lu.BlockSize;
    IsWrite ? std::memcpy(At, P.OutDataBuffer, Asked) : std::memcpy(P.InDataBuffer, At, Asked);
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextTargetLun(EFI_EXT_SCSI_PASS_THRU_PROTOCOL* This, UINT8** Target,
                                            UINT64* Lun) {
    auto& Units = Of(This).mUnits;
    const bool IsFirst = (*Target)[0] == 0xFF;
    const auto Next = IsFirst ? Units.begin() : Units.upper_bound(*Lun);
    if (Next == Units.end()) return EFI_NOT_FOUND;
    std::memset(*Target, 0, TARGET_MAX_BYTES);
    *Lun = Next->first;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI BuildDevicePath(EFI_EXT_SCSI_PASS_THRU_PROTOCOL*, UINT8*, UINT64 Lun,
                                           EFI_DEVICE_PATH_PROTOCOL** Path) {
    SCSI_DEVICE_PATH* Node;
    gBS->AllocatePool(EfiBootServicesData, sizeof *Node, reinterpret_cast<void**>(&Node));
    *Node = {kNodeHeader<SCSI_DEVICE_PATH>, 0, static_cast<UINT16>(Lun)};
    *Path = &Node->Header;
    return EFI_SUCCESS;
  }

  Unit& Disk() { return mUnits[kDiskLun]; }

  struct [[gnu::packed]] Path {
    PCI_DEVICE_PATH Pci{kNodeHeader<PCI_DEVICE_PATH>, 0, 5};
    EFI_DEVICE_PATH_PROTOCOL End = kEndDevicePathNode;
  };

  EFI_EXT_SCSI_PASS_THRU_MODE Mode{0, EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL, 4};
  // The protocol, and the fake that it belongs to right after it.
  struct Carrier {
    EFI_EXT_SCSI_PASS_THRU_PROTOCOL Protocol;
    FakePassThru* Owner;
  };
  Carrier Self{
      {&Mode, PassThru, GetNextTargetLun, BuildDevicePath, nullptr, nullptr, nullptr, nullptr},
      this};
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL& Protocol = Self.Protocol;
  Path Location;
  EFI_HANDLE Handle = nullptr;
  std::map<UINT64, Unit> mUnits;
  UINTN Unbounded = 0;               // Packets that would wait for ever.
  EFI_STATUS Failure = EFI_SUCCESS;  // What every packet returns, when set.
  UINT32 Largest = UINT32_MAX;       // Longer transfers are refused with their length lowered.
  UINT32 Moves = UINT32_MAX;         // Longer transfers succeed with this many bytes.
};

class ScsiTest : public DxeTest {
 protected:
  ScsiTest() {
    InstallDevicePathProtocols();
    InstallDeviceDriver<ScsiBus>(NewHandle());
  }

  // The one block I/O child, or null.
  EFI_BLOCK_IO_PROTOCOL* Connect() {
    gBS->ConnectController(mChannel.Handle, nullptr, nullptr, true);
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL::kGuid, nullptr,
                                          &Count, &Handles))) {
      return nullptr;
    }
    EXPECT_EQ(Count, 1U);
    mDiskHandle = Handles[0];
    gBS->FreePool(Handles);
    void* Disk = nullptr;
    gBS->HandleProtocol(mDiskHandle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Disk);
    return static_cast<EFI_BLOCK_IO_PROTOCOL*>(Disk);
  }

  const UINT8* Block(UINTN Lba) { return mChannel.Disk().Disk.data() + Lba * 512; }

  FakePassThru mChannel;
  EFI_HANDLE mDiskHandle = nullptr;
};

TEST_F(ScsiTest, OffersTheDiskLunAfterItsUnitAttention) {
  mChannel.Disk().Pending = {{6, 0x29}};  // Power on or reset, as tgt answers after a login.
  EFI_BLOCK_IO_PROTOCOL* const Disk = Connect();
  ASSERT_NE(Disk, nullptr);
  EXPECT_EQ(Disk->Media->BlockSize, 512U);
  EXPECT_EQ(Disk->Media->LastBlock, 1023U);
  EXPECT_EQ(Disk->Media->IoAlign, 4U);
  EXPECT_TRUE(Disk->Media->MediaPresent);

  void* Path = nullptr;
  ASSERT_EQ(gBS->HandleProtocol(mDiskHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path), EFI_SUCCESS);
  const auto* const Node = reinterpret_cast<const SCSI_DEVICE_PATH*>(
      static_cast<const UINT8*>(Path) + sizeof(FakePassThru::Path::Pci));
  EXPECT_EQ(Node->Header.SubType, MSG_SCSI_DP);
  EXPECT_EQ(Node->Lun, kDiskLun);

  // Larger than one command moves, and not from the first block.
  std::vector<UINT8> Buffer(ScsiDisk::kMaxTransfer + 3 * 512);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 5, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer.data(), Block(5), Buffer.size()), 0);
  std::memset(Buffer.data(), 0xA5, Buffer.size());
  ASSERT_EQ(Disk->WriteBlocks(Disk, 0, 900, 512 * 124, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(*Block(900), 0xA5);
  EXPECT_EQ(Block(1023)[511], 0xA5);
  EXPECT_EQ(Disk->FlushBlocks(Disk), EFI_SUCCESS);

  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 1023, 1024, Buffer.data()), EFI_INVALID_PARAMETER);
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 0, 100, Buffer.data()), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Disk->ReadBlocks(Disk, 1, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_EQ(mChannel.Unbounded, 0U);

  EXPECT_EQ(gBS->DisconnectController(mChannel.Handle, nullptr, nullptr), EFI_SUCCESS);
  EXPECT_EQ(gBS->HandleProtocol(mDiskHandle, &EFI_BLOCK_IO_PROTOCOL::kGuid, &Path),
            EFI_INVALID_PARAMETER);
}

TEST_F(ScsiTest, LeavesOutUnitsItCannotUse) {
  struct Case {
    const char* Name;
    void (*Break)(FakePassThru&);
  };
  for (const Case& Each : std::initializer_list<Case>{
           {"not direct access", [](FakePassThru& Fake) { Fake.Disk().Type = 0x05; }},
           {"absent", [](FakePassThru& Fake) { Fake.Disk().Type = 0x7F; }},
           {"block size 0", [](FakePassThru& Fake) { Fake.Disk().BlockSize = 0; }},
           {"never ready",
            [](FakePassThru& Fake) {
              Fake.Disk().Pending = {{6, 0x29}};
              Fake.Disk().IsStuck = true;
            }},
           {"hardware error", [](FakePassThru& Fake) { Fake.Disk().Pending = {{4, 0x44}}; }},
           {"channel failing", [](FakePassThru& Fake) { Fake.Failure = EFI_DEVICE_ERROR; }}}) {
    SCOPED_TRACE(Each.Name);
    FakePassThru Channel;
    Each.Break(Channel);
    gBS->ConnectController(Channel.Handle, nullptr, nullptr, true);
    UINTN Count = 0;
    EFI_HANDLE* Handles = nullptr;
    gBS->LocateHandleBuffer(ByProtocol, &EFI_BLOCK_IO_PROTOCOL::kGuid, nullptr, &Count, &Handles);
    EXPECT_EQ(Count, 0U);
    if (Handles != nullptr) gBS->FreePool(Handles);
    EXPECT_EQ(gBS->DisconnectController(Channel.Handle, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(gBS->UninstallMultipleProtocolInterfaces(
                  Channel.Handle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Channel.Location,
                  &EFI_EXT_SCSI_PASS_THRU_PROTOCOL::kGuid, &Channel.Protocol, nullptr),
              EFI_SUCCESS);
  }
}

TEST_F(ScsiTest, MapsWhatTheUnitAnswersToBlockStatus) {
  EFI_BLOCK_IO_PROTOCOL* const Disk = Connect();
  ASSERT_NE(Disk, nullptr);
  struct Case {
    std::deque<Sense> Pending;
    bool IsStuck;
    EFI_STATUS Read;
    EFI_STATUS Write;
  };
  std::vector<UINT8> Buffer(1024);
  for (const Case& Each : std::initializer_list<Case>{
           {{{6, 0x29}, {6, 0x2A}}, false, EFI_SUCCESS, EFI_SUCCESS},  // Sent again.
           {{{2, 0x04, 0x01}}, false, EFI_SUCCESS, EFI_SUCCESS},       // Becoming ready.
           {{{1, 0x18}}, false, EFI_SUCCESS, EFI_SUCCESS},             // Recovered.
           {{{6, 0x29}}, true, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
           {{{3, 0x11}}, false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},  // Unrecovered read error.
           {{{2, 0x04, 0x03}}, false, EFI_DEVICE_ERROR, EFI_DEVICE_ERROR},
           {{{7, 0x27}}, false, EFI_WRITE_PROTECTED, EFI_WRITE_PROTECTED}}) {
    SCOPED_TRACE(testing::Message()
                 << int{Each.Pending.front().Key} << "/" << int{Each.Pending.front().Code});
    std::memset(Buffer.data(), 0x5A, Buffer.size());
    mChannel.Disk().Pending = Each.Pending;
    mChannel.Disk().IsStuck = Each.IsStuck;
    EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 2, 1024, Buffer.data()), Each.Read);
    if (Each.Read == EFI_SUCCESS) EXPECT_EQ(std::memcmp(Buffer.data(), Block(2), 1024), 0);
    mChannel.Disk().Pending = Each.Pending;
    EXPECT_EQ(Disk->WriteBlocks(Disk, 0, 4, 1024, Buffer.data()), Each.Write);
    if (Each.Write == EFI_SUCCESS) EXPECT_EQ(std::memcmp(Buffer.data(), Block(4), 1024), 0);
  }
  mChannel.Disk().Pending.clear();
  mChannel.Failure = EFI_TIMEOUT;
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 0, 512, Buffer.data()), EFI_DEVICE_ERROR);
}

TEST_F(ScsiTest, FinishesShortTransfersAndFailsOnesThatMoveNothing) {
  EFI_BLOCK_IO_PROTOCOL* const Disk = Connect();
  ASSERT_NE(Disk, nullptr);
  std::vector<UINT8> Buffer(40 * 512);
  // The channel takes 8 KiB and a half block at a time: it is asked for 16 blocks each time.
  mChannel.Largest = 8 * 1024 + 256;
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 10, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(std::memcmp(Buffer.data(), Block(10), Buffer.size()), 0);
  // Good status with a residual: the rest is asked for again.
  mChannel.Moves = 3 * 512 + 100;
  std::memset(Buffer.data(), 0x3C, Buffer.size());
  ASSERT_EQ(Disk->WriteBlocks(Disk, 0, 100, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Block(139)[511], 0x3C);
  EXPECT_NE(Block(140)[0], 0x3C);

  mChannel.Moves = 511;
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 0, 1024, Buffer.data()), EFI_DEVICE_ERROR);
  mChannel.Moves = UINT32_MAX;
  mChannel.Largest = 100;
  EXPECT_EQ(Disk->ReadBlocks(Disk, 0, 0, 1024, Buffer.data()), EFI_DEVICE_ERROR);
}

TEST_F(ScsiTest, ReportsAMediumChangeWithTheNewMedium) {
  EFI_BLOCK_IO_PROTOCOL* const Disk = Connect();
  ASSERT_NE(Disk, nullptr);
  const UINT32 Before = Disk->Media->MediaId;
  std::vector<UINT8> Buffer(4096);
  mChannel.Disk().Disk.assign(2048 * 512, 0x77);
  mChannel.Disk().BlockSize = 4096;
  mChannel.Disk().Pending = {{6, 0x28}};
  EXPECT_EQ(Disk->ReadBlocks(Disk, Before, 0, 512, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_NE(Disk->Media->MediaId, Before);
  EXPECT_EQ(Disk->Media->BlockSize, 4096U);
  EXPECT_EQ(Disk->Media->LastBlock, 255U);
  EXPECT_EQ(Disk->ReadBlocks(Disk, Before, 0, 4096, Buffer.data()), EFI_MEDIA_CHANGED);
  ASSERT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 255, 4096, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer[4095], 0x77);

  // Taken out: nothing is read until a medium is there again.
  mChannel.Disk().Pending = {{6, 0x28}, {2, 0x3A}};
  const UINT32 Second = Disk->Media->MediaId;
  EXPECT_EQ(Disk->ReadBlocks(Disk, Second, 0, 4096, Buffer.data()), EFI_MEDIA_CHANGED);
  EXPECT_FALSE(Disk->Media->MediaPresent);
  mChannel.Disk().Pending = {{2, 0x3A}};
  EXPECT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 0, 4096, Buffer.data()), EFI_NO_MEDIA);
  mChannel.Disk().Disk.assign(16 * 512, 0x11);
  mChannel.Disk().BlockSize = 512;
  EXPECT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 0, 4096, Buffer.data()),
            EFI_MEDIA_CHANGED);
  EXPECT_TRUE(Disk->Media->MediaPresent);
  EXPECT_EQ(Disk->Media->LastBlock, 15U);
  ASSERT_EQ(Disk->ReadBlocks(Disk, Disk->Media->MediaId, 8, 4096, Buffer.data()), EFI_SUCCESS);
  EXPECT_EQ(Buffer[4095], 0x11);
}

}  // namespace
