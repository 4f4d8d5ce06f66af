// The extended SCSI pass-thru of a controller: its one target and LUN, its device path node, and
// the second try after a fresh login.
#include <Protocol/DevicePath.h>

#include "../IScsiPassThru.h"
#include "../IScsiPdu.h"
#include "IScsiFixture.h"

namespace {

// Puts the pass-thru protocol on top of the base fixture's Private. The constructor does not open
// a session, so each test opens its own or, as in the last one, goes without.
class PassThruTest : public IScsiFixture {
 public:
  PassThruTest() { Prepare(); }
  void Prepare() {
    IScsiInitPassThru(Private);
    // The bytes stand in wire order. Copied into the UINT64 they read 0x0100 on a little-endian
    // machine, so BootLun is a carrier of eight bytes rather than the number 1, and BootLun + 1
    // changes byte 0.
    const UINT8 Lun[8] = {0, 1};
    std::memcpy(Attempt.SessionConfigData.BootLun, Lun, sizeof Lun);
    std::memcpy(&BootLun, Lun, sizeof Lun);
  }
  EFI_EXT_SCSI_PASS_THRU_PROTOCOL& PassThru() { return Private.IScsiExtScsiPassThru; }
  // Counts login requests whose current-stage bits (0x0C) are zero, the security stage. Without
  // CHAP a login sends one such request, so the sum is the number of logins; with CHAP one login
  // would count several times.
  UINTN Logins() const {
    UINTN Count = 0;
    for (const TargetPdu& Pdu : Target->Received)
      Count += Pdu.Opcode() == 0x03 && (Pdu.Header[1] & 0x0C) == 0;
    return Count;
  }
  // READ(10) of Blocks blocks from Lba into Buffer, through the protocol.
  EFI_STATUS Read(UINT8 Lba, UINT8 Blocks, std::vector<UINT8>& Buffer) {
    Buffer.assign(Blocks * 512u, 0);
    // Lba and Blocks each fill only the lowest byte of their big-endian field. Read(2, 2, ...)
    // sets bytes 5 and 8 to 2 and expects 1024 bytes.
    UINT8 Cdb[10] = {0x28, 0, 0, 0, 0, Lba, 0, 0, Blocks, 0};
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
    Packet.Cdb = Cdb;
    Packet.CdbLength = sizeof Cdb;
    Packet.InDataBuffer = Buffer.data();
    Packet.InTransferLength = UINT32(Buffer.size());
    UINT8 Id[16] = {};
    // The null event makes the call blocking, so the data and the status are final on return. The
    // zeroed packet means a read with no time limit.
    return PassThru().PassThru(&PassThru(), Id, BootLun, &Packet, nullptr);
  }
  UINT64 BootLun = 0;
};

TEST_F(PassThruTest, ReportsOneTargetWithTheBootLun) {
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  EXPECT_EQ(PassThru().Mode->AdapterId, 2u);
  EXPECT_EQ(PassThru().Mode->Attributes, 3u);
  EXPECT_EQ(PassThru().Mode->IoAlign, 4u);
  UINT8 Id[16];
  // An identifier of all 0xFF asks for the first target. Later calls take the identifier last
  // returned as their position, so it must be passed back unchanged.
  std::memset(Id, 0xFF, sizeof Id);
  UINT8* Pointer = Id;
  UINT64 Lun = 0;
  ASSERT_EQ(PassThru().GetNextTargetLun(&PassThru(), &Pointer, &Lun), EFI_SUCCESS);
  EXPECT_EQ(Id[0], 0);
  EXPECT_EQ(Lun, BootLun);
  EXPECT_EQ(PassThru().GetNextTargetLun(&PassThru(), &Pointer, &Lun), EFI_NOT_FOUND);
  // Target 1 was not handed out by the enumeration, so it is a bad position and not the end of the
  // list.
  Id[0] = 1;
  EXPECT_EQ(PassThru().GetNextTargetLun(&PassThru(), &Pointer, &Lun), EFI_INVALID_PARAMETER);

  std::memset(Id, 0xFF, sizeof Id);
  EXPECT_EQ(PassThru().GetNextTarget(&PassThru(), &Pointer), EFI_SUCCESS);
  EXPECT_EQ(Id[0], 0);
  EXPECT_EQ(PassThru().GetNextTarget(&PassThru(), &Pointer), EFI_NOT_FOUND);
  Id[0] = 3;
  EXPECT_EQ(PassThru().GetNextTarget(&PassThru(), &Pointer), EFI_INVALID_PARAMETER);
  EXPECT_EQ(PassThru().ResetChannel(&PassThru()), EFI_UNSUPPORTED);
}

TEST_F(PassThruTest, BuildsAndReadsItsDevicePathNode) {
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  UINT8 Id[16] = {};
  EFI_DEVICE_PATH_PROTOCOL* Node = nullptr;
  EXPECT_EQ(PassThru().BuildDevicePath(&PassThru(), Id, BootLun + 1, &Node), EFI_NOT_FOUND);
  ASSERT_EQ(PassThru().BuildDevicePath(&PassThru(), Id, BootLun, &Node), EFI_SUCCESS);
  // The length is stored as two little-endian bytes: 18 fixed bytes, the target name and its
  // terminating zero.
  const UINTN Length = Node->Length[0] | (Node->Length[1] << 8);
  EXPECT_EQ(Length, 19 + std::strlen(kTargetName));
  ISCSI_DEVICE_PATH Fixed;
  std::memcpy(&Fixed, Node, sizeof Fixed);
  EXPECT_EQ(Fixed.Header.Type, 3);
  EXPECT_EQ(Fixed.Header.SubType, 0x13);
  // The value 2 in bits 10 and 11 stands for no authentication, and the zero digest bits for no
  // digests, as the login negotiated.
  EXPECT_EQ(Fixed.LoginOption, 0x0800);
  EXPECT_EQ(Fixed.Lun, BootLun);
  // The tag is the one the scripted target sends as TargetPortalGroupTag in its first security
  // answer.
  EXPECT_EQ(Fixed.TargetPortalGroupTag, 1);
  EXPECT_STREQ(reinterpret_cast<const char*>(Node) + 18, kTargetName);

  UINT8 Found[16] = {};
  UINT8* Pointer = Found;
  UINT64 Lun = 0;
  ASSERT_EQ(PassThru().GetTargetLun(&PassThru(), Node, &Pointer, &Lun), EFI_SUCCESS);
  EXPECT_EQ(Found[0], 0);
  // Found started as zeros, so 0xFF in the last byte shows that the whole 16-byte identifier is
  // written, not just the target number.
  EXPECT_EQ(Found[15], 0xFF);
  EXPECT_EQ(Lun, BootLun);
  // Another letter case is another name; a node without room for a name is no iSCSI node.
  reinterpret_cast<char*>(Node)[18] = 'I';
  EXPECT_EQ(PassThru().GetTargetLun(&PassThru(), Node, &Pointer, &Lun), EFI_UNSUPPORTED);
  // 18 bytes hold just the fixed part, without even the name's terminating zero.
  Node->Length[0] = 18;
  Node->Length[1] = 0;
  EXPECT_EQ(PassThru().GetTargetLun(&PassThru(), Node, &Pointer, &Lun), EFI_UNSUPPORTED);
  ReleasePool(Node);
}

TEST_F(PassThruTest, LogsInAgainAfterAFailureAndRunsTheRequestOnceMore) {
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  Target->Intercept = [this](const TargetPdu& Pdu) {
    if (Pdu.Opcode() != 0x01) return false;
    Target->Intercept = nullptr;
    Target->Tcp.Fail(EFI_CONNECTION_RESET);
    return true;
  };
  std::vector<UINT8> Buffer;
  // Received[Before] will be the command that meets the reset, which puts the fresh login at
  // Before + 1.
  const UINTN Before = Target->Received.size();
  ASSERT_EQ(Read(2, 2, Buffer), EFI_SUCCESS);
  EXPECT_EQ(Logins(), 2u);
  EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Target->Disk.begin() + 2 * 512));
  // The new login starts the session afresh.
  const TargetPdu& Login = Target->Received[Before + 1];
  ASSERT_EQ(Login.Opcode(), 0x03);
  // Bytes 14 and 15 are the session handle; zero asks for a new session instead of joining the old
  // one.
  EXPECT_EQ(Login.Header[14] | Login.Header[15], 0);
  EXPECT_EQ(Login.Field32(24), 1u);
  // The login carries number 1 without using it up, the repeated read takes 1, and 2 is next.
  EXPECT_EQ(Session.CmdSN, 2u);
}

// The portal redirects every login; the fresh login after a failed command follows it too and
// leaves the configured target in the attempt.
TEST_F(PassThruTest, TheFreshLoginFollowsARedirection) {
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  bool Failed = false;
  bool Redirected = false;
  Target->Intercept = [&](const TargetPdu& Pdu) {
    if (Pdu.Opcode() == 0x01 && !Failed) {
      Failed = true;
      Target->Tcp.Fail(EFI_CONNECTION_RESET);
      return true;
    }
    // The login that opened the session passes because Failed is still false, and the login at the
    // new address passes because Redirected is set by then.
    if (Pdu.Opcode() != 0x03 || !Failed || Redirected) return false;
    Redirected = true;
    Target->SendLoginResponse(Pdu, 0x00, {{"TargetAddress", "10.0.2.3:3261,1"}}, 1);
    return true;
  };
  std::vector<UINT8> Buffer;
  ASSERT_EQ(Read(1, 1, Buffer), EFI_SUCCESS);
  EXPECT_TRUE(Redirected);
  EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Target->Disk.begin() + 512));
  const ISCSI_SESSION_SETTINGS& Settings = Attempt.SessionConfigData;
  EXPECT_EQ(Settings.TargetIp.v4.Addr[3], 2);
  // Unary plus yields a plain value, so EXPECT_EQ's reference does not bind to the field itself.
  EXPECT_EQ(+Settings.TargetPort, 3260);
  EXPECT_EQ(Settings.Redirected, 0);
}

TEST_F(PassThruTest, ReturnsARaisedLengthWithoutLoggingInAgain) {
  ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
  Target->Intercept = [this](const TargetPdu& Pdu) {
    if (Pdu.Opcode() != 0x01) return false;
    Target->ExpCmdSN = Pdu.Field32(24) + 1;
    std::vector<UINT8> Header = Target->ResponseHeader(0x21, Pdu.Field32(16));
    // 0x84 is the final bit with the residual overflow bit. The residual count at byte 44 is then
    // what the buffer lacked: 512 + 4096 gives the 4608 expected below.
    Header[1] = 0x84;
    IScsiPut32(Header.data() + 24, Target->StatSN++);
    IScsiPut32(Header.data() + 44, 4096);
    Target->Send(Header, {});
    return true;
  };
  std::vector<UINT8> Buffer(512);
  UINT8 Cdb[10] = {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
  Packet.Cdb = Cdb;
  Packet.CdbLength = sizeof Cdb;
  Packet.InDataBuffer = Buffer.data();
  Packet.InTransferLength = 512;
  UINT8 Id[16] = {};
  EXPECT_EQ(PassThru().PassThru(&PassThru(), Id, BootLun, &Packet, nullptr), EFI_BAD_BUFFER_SIZE);
  EXPECT_EQ(Packet.InTransferLength, 4608u);
  EXPECT_EQ(Logins(), 1u);

  // A closed window is returned at once, too.
  Session.MaxCmdSN = Session.CmdSN - 1;
  EXPECT_EQ(PassThru().PassThru(&PassThru(), Id, BootLun, &Packet, nullptr), EFI_NOT_READY);
  EXPECT_EQ(Logins(), 1u);
  // The command window is still closed here, so EFI_INVALID_PARAMETER also shows that the target
  // is checked before the window.
  Id[0] = 1;
  EXPECT_EQ(PassThru().PassThru(&PassThru(), Id, BootLun, &Packet, nullptr), EFI_INVALID_PARAMETER);
}

}  // namespace

namespace {

TEST_F(PassThruTest, AnswersWithoutASession) {
  // Just the link is cut; the fixture's Session object stays. The empty Received at the end shows
  // that no call tried to log in by itself.
  Private.Session = nullptr;
  UINT8 Id[16] = {};
  UINT8* Pointer = Id;
  UINT64 Lun = 0;
  UINT8 Cdb[6] = {};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
  Packet.Cdb = Cdb;
  Packet.CdbLength = sizeof Cdb;
  EXPECT_EQ(PassThru().PassThru(&PassThru(), Id, 0, &Packet, nullptr), EFI_DEVICE_ERROR);
  EXPECT_EQ(PassThru().GetNextTargetLun(&PassThru(), &Pointer, &Lun), EFI_NOT_FOUND);
  EFI_DEVICE_PATH_PROTOCOL* Node = nullptr;
  EXPECT_EQ(PassThru().BuildDevicePath(&PassThru(), Id, 0, &Node), EFI_NOT_FOUND);
  EXPECT_TRUE(Target->Received.empty());
}

}  // namespace
