// SCSI commands of a logged-in session: reads through Data-In, writes through immediate,
// unsolicited and solicited data at the negotiated sizes, and what the target reports back.
#include "../IScsiPdu.h"
#include "IScsiFixture.h"

namespace {

constexpr UINT64 kLun = 0x0001000000000000ull;  // LUN 1 in the 8-byte format.

// Runs commands against the fixture's scripted target. A test logs in, builds a packet with
// Request and passes it to IScsiRunScsiCommand; Target->Received then holds the PDUs that were
// sent. Through Target->Intercept a test can answer a PDU itself: returning true replaces the
// target's own handling, false lets it go on.
class CommandTest : public IScsiFixture {
 public:
  void LogIn() {
    ASSERT_EQ(IScsiSessionOpen(Session), EFI_SUCCESS);
    // Drops the login PDUs, so that Received[0] is the first command of the test.
    Target->Received.clear();
  }

  // Builds a 10-byte CDB with the block number in bytes 2 to 5 and the block count in bytes 7 and
  // 8, high byte first: 16384 bytes are 32 blocks, stored as 0, 32. Operation 0x28 is a read, any
  // other a write. The packet points into Cdb, Buffer and Sense, so the next call invalidates an
  // earlier packet.
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Request(UINT8 Operation, UINT32 Block, UINT32 Bytes) {
    Cdb = {Operation,    0, UINT8(Block >> 24),      UINT8(Block >> 16), UINT8(Block >> 8),
           UINT8(Block), 0, UINT8(Bytes / 512 >> 8), UINT8(Bytes / 512), 0};
    Buffer.assign(Bytes, 0);
    EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
    Packet.Cdb = Cdb.data();
    Packet.CdbLength = UINT8(Cdb.size());
    Packet.SenseData = Sense;
    Packet.SenseDataLength = sizeof Sense;
    if (Operation == 0x28) {
      Packet.InDataBuffer = Buffer.data();
      Packet.InTransferLength = Bytes;
      Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_READ;
    } else {
      Packet.OutDataBuffer = Buffer.data();
      Packet.OutTransferLength = Bytes;
      Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_WRITE;
    }
    return Packet;
  }

  // Answers the next command with one PDU of the given header fields and data.
  void AnswerCommandWith(std::function<void(const TargetPdu&, std::vector<UINT8>&)> Edit,
                         std::vector<UINT8> Data = {}) {
    Target->Intercept = [this, Edit, Data](const TargetPdu& Pdu) {
      if (Pdu.Opcode() != 0x01) return false;
      // The target's own handling is skipped, so its command and status numbers have to be
      // advanced here, or the PDUs that follow would be out of sequence.
      Target->ExpCmdSN = Pdu.Field32(24) + 1;
      std::vector<UINT8> Header = Target->ResponseHeader(0x21, Pdu.Field32(16));
      Header[1] = 0x80;
      Put(Header, 24, Target->StatSN++);
      // Runs after the defaults are in place, so Edit can override any of them.
      Edit(Pdu, Header);
      Target->Send(Header, Data);
      return true;
    };
  }

  static void Put(std::vector<UINT8>& Bytes, UINTN Offset, UINT32 Value) {
    IScsiPut32(Bytes.data() + Offset, Value);
  }

  std::vector<UINT8> Cdb;
  std::vector<UINT8> Buffer;
  UINT8 Sense[18] = {};
};

TEST_F(CommandTest, ReadsDataInStraightIntoTheBuffer) {
  // Not a multiple of the 512-byte block, so pieces end inside blocks. 16384 bytes need at least
  // six PDUs, each placed by its offset.
  Target->DataInSegment = 3000;
  LogIn();
  auto Packet = Request(0x28, 4, 16384);
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_SUCCESS);
  EXPECT_EQ(Packet.InTransferLength, 16384u);
  EXPECT_EQ(Packet.TargetStatus, 0);
  EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Target->Disk.begin() + 4 * 512));
  ASSERT_EQ(Target->Received.size(), 1u);
  const TargetPdu& Command = Target->Received[0];
  EXPECT_EQ(Command.Header[0], 0x01);
  // Final bit, read bit and the simple task attribute.
  EXPECT_EQ(Command.Header[1], 0x80 | 0x40 | 1);
  EXPECT_EQ(Command.Field32(20), 16384u);
  EXPECT_EQ(std::memcmp(Command.Header.data() + 8, &kLun, 8), 0);
  EXPECT_EQ(Session.CmdSN, 2u);
  // The finished task must be unlinked from the session.
  EXPECT_TRUE(IsListEmpty(&Session.TcbList));
}

TEST_F(CommandTest, WritesAtTheNegotiatedSizes) {
  // Lets the initiator send data before the target asks for it. The keys have to be set before
  // LogIn, which negotiates them.
  SetKey("InitialR2T", "No");
  SetKey("MaxRecvDataSegmentLength", "8192");
  Target->Disk.resize(512 * 1024);
  Target->MaxBurst = 16384;
  SetKey("MaxBurstLength", "16384");
  LogIn();
  ASSERT_EQ(Session.InitialR2T, 0);
  ASSERT_EQ(Session.FirstBurstLength, 65536u);
  constexpr UINT32 kBytes = 196 * 512;  // 100352
  auto Packet = Request(0x2A, 8, kBytes);
  // Index * 13 alone repeats every 256 bytes; Index / 251 shifts the pattern as it goes on, so a
  // piece written at the wrong offset shows.
  for (UINTN Index = 0; Index < kBytes; ++Index) Buffer[Index] = UINT8(Index * 13 + Index / 251);
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_SUCCESS);
  EXPECT_TRUE(std::equal(Buffer.begin(), Buffer.end(), Target->Disk.begin() + 8 * 512));

  const TargetPdu& Command = Target->Received[0];
  EXPECT_EQ(Command.Data.size(), 8192u);  // Immediate data.
  // The final bit is clear because unsolicited Data-Out PDUs follow the command.
  EXPECT_EQ(Command.Header[1] & 0x80, 0);
  // Seven unsolicited PDUs fill the first burst, then R2Ts of at most MaxBurstLength.
  std::vector<UINT32> Expected(7, 8192);
  // 8192 immediate and 7 * 8192 unsolicited bytes make up the first burst of 65536. The remaining
  // 34816 are requested as 16384, 16384 and 2048.
  for (UINT32 Left = kBytes - 65536; Left > 0;) {
    for (UINT32 Burst = std::min(Left, 16384u); Burst > 0;) {
      const UINT32 Part = std::min(Burst, 8192u);
      Expected.push_back(Part);
      Burst -= Part;
      Left -= Part;
    }
  }
  EXPECT_EQ(Target->DataOutSizes, Expected);
  EXPECT_EQ(Target->R2TLengths, (std::vector<UINT32>{16384, 16384, 2048}));
  // The final bit ends each sequence, and DataSN starts again at 0 for each.
  std::vector<UINT32> Finals;
  for (const TargetPdu& Pdu : Target->Received) {
    if (Pdu.Opcode() != 0x05) continue;
    if (Pdu.Header[1] & 0x80) Finals.push_back(Pdu.Field32(36));
  }
  // The unsolicited sequence has seven PDUs and ends at DataSN 6, the two full bursts have two
  // each and end at 1, and the last is a single PDU numbered 0.
  EXPECT_EQ(Finals, (std::vector<UINT32>{6, 1, 1, 0}));
}

TEST_F(CommandTest, AppliesResidualsAndSense) {
  struct Case {
    const char* Name;
    UINT8 Flags;
    UINT32 Residual;
    EFI_STATUS Expected;
    UINT32 Length;
  };
  // The flags are the final bit with 2 for underflow or 4 for overflow. Of 4096 requested bytes,
  // an underflow of 512 leaves 3584 and an overflow of 512 reports 4608. A residual is refused
  // when it exceeds the length, when the sum passes 32 bits, or when both flags are set.
  const Case kCases[] = {{"underflow", 0x82, 512, EFI_SUCCESS, 3584},
                         {"overflow", 0x84, 512, EFI_BAD_BUFFER_SIZE, 4608},
                         {"underflow past the length", 0x82, 4097, EFI_PROTOCOL_ERROR, 0},
                         {"overflow past 32 bits", 0x84, 0xFFFFFFFF, EFI_PROTOCOL_ERROR, 0},
                         {"both", 0x86, 1, EFI_PROTOCOL_ERROR, 0}};
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    LogIn();
    AnswerCommandWith(
        [&](const TargetPdu&, std::vector<UINT8>& Header) {
          // The data of this response begins with a 2-byte sense length, here 20, and the sense
          // bytes follow it. The caller's buffer takes 18 of them.
          Header[1] = Each.Flags;
          Header[3] = 2;  // Check condition.
          Put(Header, 44, Each.Residual);
        },
        {0, 20, 0x70, 0, 6, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x29, 0, 0, 0, 0, 0, 0, 0});
    auto Packet = Request(0x28, 0, 4096);
    EXPECT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), Each.Expected);
    // An overflow is reported as an error but still fills in the packet, so its fields are checked
    // too; after a protocol error they are not.
    if (EFI_ERROR(Each.Expected) && Each.Expected != EFI_BAD_BUFFER_SIZE) continue;
    EXPECT_EQ(Packet.InTransferLength, Each.Length);
    EXPECT_EQ(Packet.TargetStatus, 2);
    // The sense data is cut to what the caller has room for.
    EXPECT_EQ(Packet.SenseDataLength, 18);
    EXPECT_EQ(Sense[0], 0x70);
    EXPECT_EQ(Sense[12], 0x29);
  }
}

TEST_F(CommandTest, RefusesHostilePdus) {
  struct Case {
    const char* Name;
    UINT8 Opcode;
    std::function<void(std::vector<UINT8>&)> Edit;
    UINT32 DataLength;
  };
  // Each edit breaks one otherwise plausible PDU. Header offsets: 19 is the last byte of the task
  // tag, 24 StatSN, 36 DataSN, 40 the buffer offset, 44 the desired length. The wrapping offsets
  // matter because 0xFFFFFF00 + 512 is 0x100 in 32 bits, which would pass a check made on the
  // 32-bit sum.
  const Case kCases[] = {
      {"status without final", 0x25, [](auto& H) { H[1] = 0x01; }, 0},
      {"Data-In past the buffer", 0x25, [](auto& H) { IScsiPut32(H.data() + 40, 4000); }, 512},
      {"Data-In offset wraps", 0x25, [](auto& H) { IScsiPut32(H.data() + 40, 0xFFFFFF00); }, 512},
      {"Data-In of another task", 0x25, [](auto& H) { H[19] ^= 1; }, 0},
      {"Data-In out of order", 0x25, [](auto& H) { IScsiPut32(H.data() + 36, 3); }, 0},
      {"R2T of nothing", 0x31, [](auto& H) { IScsiPut32(H.data() + 44, 0); }, 0},
      {"R2T past the data", 0x31, [](auto& H) { IScsiPut32(H.data() + 40, 4000); }, 0},
      {"R2T wraps", 0x31, [](auto& H) { IScsiPut32(H.data() + 40, 0xFFFFFF00); }, 0},
      {"R2T above MaxBurstLength", 0x31, [](auto& H) { IScsiPut32(H.data() + 44, 262145); }, 0},
      {"R2T with a new StatSN", 0x31, [](auto& H) { IScsiPut32(H.data() + 24, 0x5000); }, 0},
      {"response of another task", 0x21, [](auto& H) { H[19] ^= 1; }, 0},
      {"response out of order", 0x21, [](auto& H) { IScsiPut32(H.data() + 24, 0x5000); }, 0},
      {"unknown opcode", 0x3A, [](auto&) {}, 0},
      {"data where none belongs", 0x31, [](auto&) {}, 8},
  };
  for (const Case& Each : kCases) {
    SCOPED_TRACE(Each.Name);
    Fresh();
    LogIn();
    Target->Intercept = [&](const TargetPdu& Pdu) {
      if (Pdu.Opcode() != 0x01) return false;
      std::vector<UINT8> Header = Target->ResponseHeader(Each.Opcode, Pdu.Field32(16));
      // A Data-In gets the final bit and the status bit, so that it could end the command by
      // itself.
      Header[1] = Each.Opcode == 0x25 ? 0x81 : 0x80;
      Put(Header, 24, Target->StatSN);
      // A length that would be acceptable, so that an R2T is refused for its edited field; the
      // edit therefore comes after it.
      if (Each.Opcode == 0x31) Put(Header, 44, 512);
      Each.Edit(Header);
      Target->Send(Header, std::vector<UINT8>(Each.DataLength, 0xAB));
      return true;
    };
    const bool Write = Each.Opcode == 0x31;
    // R2T belongs to a write, so those cases send one; the others read.
    auto Packet = Request(Write ? 0x2A : 0x28, 0, 4096);
    Packet.Timeout = 10000000;  // A fault shows as a time-out, not as a hang.
    EXPECT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_PROTOCOL_ERROR);
    // A failed command, too, must leave no task in the session's list.
    EXPECT_TRUE(IsListEmpty(&Session.TcbList));
  }
}

TEST_F(CommandTest, AcceptsUnsolicitedNopInWithoutAnswering) {
  LogIn();
  const UINT32 StatSN = Connection().ExpStatSN;
  Target->Intercept = [this](const TargetPdu& Pdu) {
    if (Pdu.Opcode() != 0x01) return false;
    // A task tag of 0xFFFFFFFF marks a NOP-In that the target sent on its own account and not in
    // reply to a NOP-Out.
    std::vector<UINT8> Nop = Target->ResponseHeader(0x20, 0xFFFFFFFF);
    Nop[1] = 0x80;
    // StatSN is sent but not advanced, so the command's response carries the same number; an
    // initiator that counted this PDU would then refuse the response.
    Put(Nop, 24, Target->StatSN);
    Target->Send(Nop, {1, 2, 3, 4, 5});
    // One NOP-In is enough. Clearing Intercept can destroy this lambda, so its captures must not
    // be used afterwards; returning false then lets the target serve the command as usual.
    Target->Intercept = nullptr;
    return false;
  };
  auto Packet = Request(0x28, 0, 512);
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_SUCCESS);
  EXPECT_EQ(Connection().ExpStatSN, StatSN + 1);  // Only the command's status counted.
  EXPECT_EQ(Target->Received.size(), 1u);
}

TEST_F(CommandTest, RefusesCommandsOutsideTheWindowOrTheSession) {
  auto Packet = Request(0x28, 0, 512);
  // Without a login the command is refused at once, and the same packet can be used again below.
  EXPECT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_DEVICE_ERROR);
  Target->CmdWindow = 0;  // MaxCmdSN = ExpCmdSN: one command fits.
  LogIn();
  // A MaxCmdSN just before CmdSN closes the window. The command is turned away before anything is
  // sent, which the empty Received confirms.
  Session.MaxCmdSN = Session.CmdSN - 1;
  EXPECT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_NOT_READY);
  EXPECT_TRUE(Target->Received.empty());
}

TEST_F(CommandTest, LongAndBidirectionalCommandsCarryAdditionalHeaders) {
  LogIn();
  Target->Intercept = [this](const TargetPdu& Pdu) {
    Target->ExpCmdSN = Pdu.Field32(24) + 1;
    std::vector<UINT8> Header = Target->ResponseHeader(0x21, Pdu.Field32(16));
    Header[1] = 0x80;
    Put(Header, 24, Target->StatSN++);
    Target->Send(Header, {});
    return true;
  };
  std::vector<UINT8> Long(32);
  // Byte n holds n + 1, so each value tells which CDB byte it came from.
  for (UINTN Index = 0; Index < Long.size(); ++Index) Long[Index] = UINT8(Index + 1);
  UINT8 In[8], Out[8] = {};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
  Packet.Cdb = Long.data();
  Packet.CdbLength = 32;
  Packet.InDataBuffer = In;
  Packet.InTransferLength = sizeof In;
  Packet.OutDataBuffer = Out;
  Packet.OutTransferLength = sizeof Out;
  Packet.DataDirection = EFI_EXT_SCSI_DATA_DIRECTION_BIDIRECTIONAL;
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_SUCCESS);
  const TargetPdu& Command = Target->Received[0];
  // Counted in 4-byte words: 28 / 4 = 7. The first additional header is 8 bytes and holds the read
  // length; the second is 4 bytes and the last 16 CDB bytes.
  EXPECT_EQ(Command.Header[4], 7);  // 8 + 20 bytes.
  ASSERT_EQ(Command.Header.size(), 48u + 28u);
  // The read and write bits are both set.
  EXPECT_EQ(Command.Header[1] & 0x60, 0x60);
  const UINT8* const Ahs = Command.Header.data() + 48;
  // An additional header's length leaves out its first three bytes: 5 is one reserved byte and a
  // 4-byte read length, and 17 below is one reserved byte and 16 CDB bytes.
  EXPECT_EQ(IScsiGet16(Ahs), 5u);
  EXPECT_EQ(Ahs[2], 2);
  EXPECT_EQ(IScsiGet32(Ahs + 4), 8u);
  EXPECT_EQ(IScsiGet16(Ahs + 8), 17u);
  EXPECT_EQ(Ahs[10], 1);
  // The first 16 CDB bytes fill the basic header from 32 to 47, so the additional header goes on
  // with byte 16, whose value is 17.
  EXPECT_EQ(Ahs[12], 17);
  EXPECT_EQ(Command.Header[32], 1);
  EXPECT_EQ(Command.Header[47], 16);
}

TEST_F(CommandTest, ShortCdbLeavesTheRestZero) {
  LogIn();
  // No edits: a plain response with good status and no data.
  AnswerCommandWith([](const TargetPdu&, std::vector<UINT8>&) {});
  std::vector<UINT8> Six = {0x00, 1, 2, 3, 4, 5};
  EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET Packet{};
  Packet.Cdb = Six.data();
  Packet.CdbLength = 6;
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Packet), EFI_SUCCESS);
  const TargetPdu& Command = Target->Received[0];
  EXPECT_EQ(Command.Header[4], 0);
  // The CDB field starts at 32, so the sixth byte lands at 37. The field is always 16 bytes wide,
  // and the unused ones must be zero and not left from earlier use of the memory.
  EXPECT_EQ(Command.Header[37], 5);
  for (UINTN Index = 38; Index < 48; ++Index) EXPECT_EQ(Command.Header[Index], 0) << Index;
  EXPECT_EQ(Packet.SenseDataLength, 0);
}

}  // namespace

namespace {

TEST_F(CommandTest, LeavesNoPoolBehind) {
  // Taken before the login, so that the session's own allocations count as well as those of the
  // two commands.
  const UINTN Before = Memory.LiveCount();
  LogIn();
  auto Read = Request(0x28, 0, 8192);
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Read), EFI_SUCCESS);
  auto Write = Request(0x2A, 0, 8192);
  ASSERT_EQ(IScsiRunScsiCommand(Private, kLun, Write), EFI_SUCCESS);
  // The session keeps memory for as long as it is open, so the count can match again only after
  // the teardown.
  IScsiSessionTearDown(Session);
  EXPECT_EQ(Memory.LiveCount(), Before);
}

}  // namespace
