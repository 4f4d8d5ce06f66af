// The SCSI disk driver on this engine's pass-thru, against the scripted target: the unit
// attention of a fresh login, the disk's size, and block reads and writes through Data-In and R2T.
#include <Library/DevicePathProtocolsLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>

#include "../../../StandInPkg/Scsi/ScsiBus.h"
#include "../IScsiPassThru.h"
#include "../IScsiPdu.h"
#include "IScsiFixture.h"

namespace {

// Stacks the SCSI bus and disk drivers on the engine's pass-thru. Answer handles the probing
// commands, and the scripted target serves the reads and writes from its own disk.
class ScsiDiskTest : public IScsiFixture {
 public:
  // Packed, because device path nodes must follow each other without gaps.
  struct [[gnu::packed]] Path {
    PCI_DEVICE_PATH Pci{kNodeHeader<PCI_DEVICE_PATH>, 0, 3};
    EFI_DEVICE_PATH_PROTOCOL End = kEndDevicePathNode;
  };

  ScsiDiskTest() {
    InstallDevicePathProtocols();
    InstallDeviceDriver<ScsiBus>(NewHandle());
    IScsiInitPassThru(Private);
    const UINT8 Lun[8] = {0, 1};
    std::memcpy(Attempt.SessionConfigData.BootLun, Lun, sizeof Lun);
    Target->Disk.assign(2048 * 512, 0);
    for (UINTN Index = 0; Index < Target->Disk.size(); ++Index) {
      // The block number and the 13-byte cycle, which does not divide 512, together make all 2048
      // blocks differ, so a read from the wrong address cannot match.
      Target->Disk[Index] = UINT8(Index / 512 + Index % 13);
    }
    Target->Intercept = [this](const TargetPdu& Pdu) { return Answer(Pdu); };
  }

  // INQUIRY, TEST UNIT READY and READ CAPACITY, as tgt answers them; the rest is the target's.
  bool Answer(const TargetPdu& Pdu) {
    if (Pdu.Opcode() != 0x01) return false;
    const UINT8 Operation = Pdu.Header[32];
    if (Operation != 0x12 && Operation != 0x00 && Operation != 0x25) return false;
    Commands.push_back(Operation);
    // An intercepted command skips OnCommand, so its number has to be counted here or the window
    // in the answers would stand still.
    Target->ExpCmdSN = Pdu.Field32(24) + 1;
    const UINT32 Tag = Pdu.Field32(16);
    if (Operation == 0x00) {
      std::vector<UINT8> Header = Target->ResponseHeader(0x21, Tag);
      Header[1] = 0x80;
      IScsiPut32(Header.data() + 24, Target->StatSN++);
      std::vector<UINT8> Sense;
      // The first TEST UNIT READY fails with CHECK CONDITION (0x02). The data is a two-byte
      // length, 18, and fixed-format sense with key 0x06, unit attention, and code 0x29, reset
      // occurred. Later ones succeed.
      if (!Attended) {
        Attended = true;
        Header[3] = 0x02;
        Sense = {0, 18, 0x70, 0, 0x06, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0};
      }
      Target->Send(Header, Sense);
      return true;
    }
    // The zeroed INQUIRY data already describes a disk, as device type 0 is a direct-access block
    // device.
    std::vector<UINT8> Data(Operation == 0x12 ? 36 : 8);
    if (Operation == 0x25) {
      // READ CAPACITY returns the last block's address, not the count: 2048 blocks give 2047.
      IScsiPut32(Data.data(), UINT32(Target->Disk.size() / 512 - 1));
      IScsiPut32(Data.data() + 4, 512);
    }
    std::vector<UINT8> Header = Target->ResponseHeader(0x25, Tag);
    Header[1] = 0x81;
    IScsiPut32(Header.data() + 24, Target->StatSN++);
    Target->Send(Header, Data);
    return true;
  }

  Path Location;
  std::vector<UINT8> Commands;
  bool Attended = false;
};

TEST_F(ScsiDiskTest, ReadsAndWritesTheBootLun) {
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  const EFI_HANDLE Channel = Private.ExtScsiPassThruHandle;
  HostDxe::Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, &Location, Channel);
  HostDxe::Install(Private.IScsiExtScsiPassThru, Channel);
  ASSERT_EQ(gBS->ConnectController(Channel, nullptr, nullptr, true), EFI_SUCCESS);
  auto* const Disk = LocateProtocolOrNull<EFI_BLOCK_IO_PROTOCOL>();
  ASSERT_NE(Disk, nullptr);
  // The second 0x00 is the driver's repeat after the unit attention.
  EXPECT_EQ(Commands, (std::vector<UINT8>{0x12, 0x00, 0x00, 0x25}));
  EXPECT_EQ(Disk->Media->LastBlock, 2047u);

  // 4096 bytes more than one transfer may hold, so both the read and the write have to be split.
  std::vector<UINT8> Buffer(ScsiDisk::kMaxTransfer + 4096);
  ASSERT_EQ(Disk->ReadBlocks(Disk, 0, 7, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Target->Disk.begin() + 7 * 512));
  for (UINTN Index = 0; Index < Buffer.size(); ++Index) Buffer[Index] = UINT8(Index * 7);
  ASSERT_EQ(Disk->WriteBlocks(Disk, 0, 1000, Buffer.size(), Buffer.data()), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Target->Disk.begin() + 1000 * 512));
  EXPECT_FALSE(Target->R2TLengths.empty());

  EXPECT_EQ(gBS->DisconnectController(Channel, nullptr, nullptr), EFI_SUCCESS);
}

}  // namespace
