// SafeWriteMm: its start, its members and its handler.
#include <cstring>
#include <functional>
#include <random>

#include <Guid/MmFtwCommunication.h>
#include <Protocol/MmSwapAddressRange.h>

#include "FtwFixture.h"

namespace {

using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::Not;

// The tests run the service on the fake flash and judge it by what it leaves there: the journal's
// state bytes, the spare area, the target blocks and the count of flash operations. Interrupted or
// damaged states are made by editing the journal, or by stopping after an allocation, and then
// booting again. One group calls the protocol's members directly, with a fake chipset switch for
// boot block updates. The other sends messages to the communication handler and reads the status
// that it writes back into the same buffer.
constexpr UINTN kFirstHeader = 32;
constexpr UINTN kFirstRecord = kFirstHeader + sizeof(FTW_WRITE_HEADER);
constexpr EFI_GUID kCaller = "6C1F0A11-0000-4000-8000-0000000000FE"_guid;

std::vector<UINT8> Pattern(UINTN Size, UINT8 Seed) {
  std::vector<UINT8> Bytes(Size);
  // Steps of 7 modulo 256 do not repeat within 256 bytes, so shifted data is noticed. Seed 1 gives
  // 1, 8, 15 and so on.
  for (UINTN Index = 0; Index < Size; ++Index) Bytes[Index] = static_cast<UINT8>(Seed + Index * 7);
  return Bytes;
}

class SafeWriteMmTest : public FtwTest {
 protected:
  // The first start on blank flash formats the journal, so each test begins with an empty, valid
  // one.
  void SetUp() override { Boot(); }
};

TEST_F(SafeWriteMmTest, BlankFlashStartsAnEmptyJournal) {
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Ftw: Both working and spare blocks are invalid, init workspace"));
  EXPECT_THAT(Journal().first(32), ElementsAreArray(kExpectedHeaderBytes));
  EXPECT_TRUE(IsErasedFlash(Journal().subspan(32)));
  EXPECT_TRUE(IsErasedFlash(Spare()));
  EXPECT_EQ(HandlerCount(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid), 1U);
  void* Marker = nullptr;
  EXPECT_EQ(gBS->LocateProtocol(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, nullptr, &Marker),
            EFI_SUCCESS);
}

TEST_F(SafeWriteMmTest, ValidEmptyJournalIsNotWrittenAtStart) {
  // A start that finds nothing to repair must not wear the flash, so neither a program nor an
  // erase may be counted.
  const UINTN Before = Flash.Operations();
  Boot();
  EXPECT_EQ(Flash.Operations(), Before);
}

TEST_F(SafeWriteMmTest, WriteWithoutAllocateTakesAHeaderOfItsOwn) {
  const auto Data = Pattern(0x30, 1);
  // Without a preceding Allocate, Write makes a series of one write under the service's own caller
  // id.
  ASSERT_EQ(Write(2, 0x10, Data), EFI_SUCCESS);
  EXPECT_THAT(Flash.Block(2).subspan(0x10, Data.size()), ElementsAreArray(Data));
  EXPECT_EQ(HeaderState(kFirstHeader), 0xF8);
  EXPECT_EQ(HeaderState(kFirstRecord), 0xF9);
  EXPECT_TRUE(IsErasedFlash(Spare()));

  ASSERT_EQ(Write(3, 0, Data), EFI_SUCCESS);
  // A header and one record without private data take 80 bytes together, so the second series
  // starts at 32 + 80 = 112.
  EXPECT_EQ(HeaderState(kFirstHeader + 80), 0xF8);
  FTW_WRITE_HEADER Header;
  std::memcpy(&Header, &Journal()[kFirstHeader + 80], sizeof Header);
  EXPECT_EQ(Header.CallerId, kFtwOwnCallerId);
  EXPECT_EQ(Header.NumberOfWrites, 1U);
}

TEST_F(SafeWriteMmTest, SpareAreaContentsSurviveAWrite) {
  Spare()[5] = 0x12;
  Flash.PowerOn();
  ASSERT_EQ(Write(1, 0, Pattern(8, 3)), EFI_SUCCESS);
  // The write stages its data in the spare area and afterwards puts back what was there before.
  EXPECT_EQ(Spare()[5], 0x12);
}

TEST_F(SafeWriteMmTest, WriteCoversTheBlocksThatItsEndReaches) {
  struct Case {
    UINTN Offset;
    UINTN Erases;  // The spare area twice, and the target.
  };
  // The byte at 0xFFF ends exactly at the block's end, so one target block is erased: 2 * 16 + 1 =
  // 33. At 0x1000 the range from the start of block 2 reaches into block 3, which makes it 34.
  for (const Case& Each : {Case{0xFFF, 2 * kSpareBlocks + 1}, Case{0x1000, 2 * kSpareBlocks + 2}}) {
    SCOPED_TRACE(Each.Offset);
    const UINTN Before = Flash.Erases();
    const UINT8 Byte[1] = {0x42};
    ASSERT_EQ(Write(2, Each.Offset, Byte), EFI_SUCCESS);
    EXPECT_EQ(Flash.Erases() - Before, Each.Erases);
    EXPECT_EQ(Flash.Cells()[2 * FakePflash::kBlockSize + Each.Offset], 0x42);
  }
}

TEST_F(SafeWriteMmTest, WriteThatCannotBeStagedWritesNoRecord) {
  struct Case {
    const char* Name;
    EFI_LBA Lba;
    UINTN Offset;
    UINTN Length;
  };
  const auto Data = Pattern(0x11000, 0);
  // The spare area holds 0x10000 bytes, so the first case is one too long. In the second, offset
  // and length add up to 7 after wrapping, which would look harmless. Block 31 is the last one, so
  // offset 0x1000 in it is the first byte behind the volume.
  for (const Case& Each : {Case{"larger than the spare area", 0, 0, 0x10001},
                           Case{"offset and length wrap", 0, UINT64_MAX - 8, 0x10},
                           Case{"past the volume's end", 31, 0x1000, 1},
                           Case{"block number wraps", UINT64_MAX, 0, 1}}) {
    SCOPED_TRACE(Each.Name);
    EXPECT_EQ(Ftw->Write(Ftw, Each.Lba, Each.Offset, Each.Length, nullptr, FvbHandle, Data.data()),
              EFI_BAD_BUFFER_SIZE);
    // The check begins at the first record because the header in front of it has been allocated by
    // then.
    EXPECT_TRUE(IsErasedFlash(Journal().subspan(kFirstRecord)));
  }
  // The header that the first one allocated stays, and takes the next write.
  EXPECT_EQ(HeaderState(kFirstHeader), 0xFC);
  ASSERT_EQ(Write(4, 0, Pattern(4, 9)), EFI_SUCCESS);
  EXPECT_EQ(HeaderState(kFirstHeader), 0xF8);
}

TEST_F(SafeWriteMmTest, SeriesNeedsAnAllocationForItsPrivateData) {
  const UINT8 Private[4] = {1, 2, 3, 4};
  // Without an allocated series there is no agreed size for private data, so the write is refused
  // before anything reaches the journal.
  EXPECT_EQ(Write(1, 0, Pattern(4, 1), Private), EFI_NOT_READY);
  EXPECT_TRUE(IsErasedFlash(Journal().subspan(kFirstHeader)));

  ASSERT_EQ(Ftw->Allocate(Ftw, &kCaller, sizeof Private, 2), EFI_SUCCESS);
  // Only one series can be open, and the one of two writes is still waiting for both.
  EXPECT_EQ(Ftw->Allocate(Ftw, &kCaller, 0, 1), EFI_ACCESS_DENIED);
  ASSERT_EQ(Write(1, 0, Pattern(4, 1), Private), EFI_SUCCESS);

  EFI_GUID Caller{};
  EFI_LBA Lba = 0;
  UINTN Offset = 0;
  UINTN Length = 0;
  // Too small for the four bytes on purpose. The call then fails but still reports the needed size
  // and the other values, and the second call succeeds with the size it left here.
  UINTN PrivateSize = 1;
  UINT8 Back[4] = {};
  BOOLEAN Complete = false;
  EXPECT_EQ(Ftw->GetLastWrite(Ftw, &Caller, &Lba, &Offset, &Length, &PrivateSize, Back, &Complete),
            EFI_BUFFER_TOO_SMALL);
  EXPECT_EQ(PrivateSize, sizeof Private);
  EXPECT_EQ(Caller, kCaller);
  EXPECT_EQ(Lba, 1U);
  EXPECT_EQ(Length, 4U);
  // This speaks of the last write, not of the series, which still has one write to come.
  EXPECT_TRUE(Complete);
  EXPECT_EQ(Ftw->GetLastWrite(Ftw, &Caller, &Lba, &Offset, &Length, &PrivateSize, Back, &Complete),
            EFI_SUCCESS);
  EXPECT_THAT(Back, ElementsAreArray(Private));

  ASSERT_EQ(Write(2, 0, Pattern(4, 1), Private), EFI_SUCCESS);
  // The second of two writes completes the series, so its header is closed and a third write with
  // private data needs a new allocation.
  EXPECT_EQ(HeaderState(kFirstHeader), 0xF8);
  EXPECT_EQ(Write(3, 0, Pattern(4, 1), Private), EFI_NOT_READY);
}

TEST_F(SafeWriteMmTest, AllocationsThatDoNotFitOrHaveNoRecord) {
  // The journal has 0x1000 bytes, of which the block header takes 32 and a header with one record
  // 80, so 0xF90 bytes of private data are the most that fit.
  EXPECT_EQ(Ftw->Allocate(Ftw, &kCaller, 0xF91, 1), EFI_BUFFER_TOO_SMALL);
  // Adding the size of a record to this number wraps to a small one, which must not pass as
  // fitting.
  EXPECT_EQ(Ftw->Allocate(Ftw, &kCaller, UINT64_MAX - 20, 2), EFI_BUFFER_TOO_SMALL);
  ASSERT_EQ(Ftw->Allocate(Ftw, &kCaller, 0xF90, 1), EFI_SUCCESS);
  EXPECT_EQ(Ftw->Abort(Ftw), EFI_SUCCESS);
  // The first Abort closed the series, so no open one is left to find.
  EXPECT_EQ(Ftw->Abort(Ftw), EFI_NOT_FOUND);

  // The allocation before filled the journal to its last byte, so this one only fits once the
  // journal has been compacted. A series of no writes is accepted, but each write to it is
  // refused.
  ASSERT_EQ(Ftw->Allocate(Ftw, &kCaller, 0, 0), EFI_SUCCESS);
  EXPECT_EQ(Write(1, 0, Pattern(4, 1)), EFI_ACCESS_DENIED);
}

TEST_F(SafeWriteMmTest, RestartNeedsStagedData) {
  ASSERT_EQ(Ftw->Allocate(Ftw, &kCaller, 0, 1), EFI_SUCCESS);
  const UINTN Before = Flash.Operations();
  // The series is open but nothing has been staged, so the restart has to stop before it touches
  // the flash.
  EXPECT_EQ(Ftw->Restart(Ftw, FvbHandle), EFI_ABORTED);
  EXPECT_EQ(Flash.Operations(), Before);
}

// A header torn by a power cut claims records that the work space cannot hold.
TEST_F(SafeWriteMmTest, TornHeaderIsDroppedAtStart) {
  FTW_WRITE_HEADER Torn{};
  // Fields that are not set below keep the value of erased flash, as in a header that was only
  // partly programmed.
  std::memset(&Torn, 0xFF, sizeof Torn);
  Torn.State.Bits = 0xFC;
  // Together with the private size of 2^64 - 40, this count makes plain size arithmetic wrap, so a
  // torn header could seem to fit.
  Torn.NumberOfWrites = 0x4000000000000001;
  Torn.PrivateDataSize = 0xFFFFFFFFFFFFFFD8;
  std::memcpy(&Journal()[kFirstHeader], &Torn, sizeof Torn);
  Boot();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Ftw: start to reclaim work space"));
  EXPECT_THAT(Journal().first(32), ElementsAreArray(kExpectedHeaderBytes));
  // The torn header is gone altogether and not merely marked complete, so its slot is free again.
  EXPECT_TRUE(IsErasedFlash(Journal().subspan(32)));
  ASSERT_EQ(Write(1, 0, Pattern(4, 1)), EFI_SUCCESS);
}

TEST_F(SafeWriteMmTest, GarbageAfterTheLastHeaderIsCompactedAway) {
  // The only header slot is the free one at 32, so this byte lies in space that should be erased.
  Journal()[0x800] = 0x00;
  Boot();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Ftw: reclaim work space successfully"));
  EXPECT_TRUE(IsErasedFlash(Journal().subspan(32)));
}

TEST_F(SafeWriteMmTest, SupersededWorkingBlockIsRestoredFromItsCopy) {
  ASSERT_EQ(Write(1, 0, Pattern(4, 1)), EFI_SUCCESS);
  // Here the working block is just the journal's block, so its copy begins at the start of the
  // spare area.
  std::ranges::copy(Journal(), Spare().begin());
  // Byte 20 of the header is 0xFE in a valid journal. Clearing one more bit makes the header
  // invalid, so the start turns to the copy.
  Journal()[20] = 0xFC;
  Boot();
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Ftw: Restart working block update in InitFtwProtocol() - Success"));
  EXPECT_THAT(Journal().first(32), ElementsAreArray(kExpectedHeaderBytes));
  // The completed series was part of the copy, so it is back in the journal too.
  EXPECT_EQ(HeaderState(kFirstHeader), 0xF8);
}

TEST_F(SafeWriteMmTest, UnstagedWriteIsAbandonedAtStart) {
  const auto Old = std::vector<UINT8>(Flash.Block(3).begin(), Flash.Block(3).end());
  // The series is opened and never written, as if the power had failed before any data was staged.
  ASSERT_EQ(Ftw->Allocate(Ftw, &kCaller, 0, 1), EFI_SUCCESS);
  Boot();
  EXPECT_THAT(Machine().DebugLog, HasSubstr("find first record not SpareCompleted, abort()"));
  // The header is closed like that of a finished series, so the slot after it can take the next
  // one.
  EXPECT_EQ(HeaderState(kFirstHeader), 0xF8);
  EXPECT_THAT(Flash.Block(3), ElementsAreArray(Old));
}

// A platform whose boot block is the flash's volume, behind a chipset switch that swaps it with a
// backup at 0xFFE20000 in the address map. While it is set, the spare area stands for the boot
// block: this flash does not move, so the test looks at the spare area when the switch goes back.
struct FakeSwitch {
  static EFI_STATUS EFIAPI GetRangeLocation(MM_SWAP_ADDRESS_RANGE_PROTOCOL*,
                                            EFI_PHYSICAL_ADDRESS* BootBase, UINTN* BootSize,
                                            EFI_PHYSICAL_ADDRESS* BackupBase, UINTN* BackupSize) {
    *BootBase = Swapped ? kFlashBackup : PlatformLayout().VariableVolume.Base;
    *BackupBase = Swapped ? PlatformLayout().VariableVolume.Base : kFlashBackup;
    *BootSize = *BackupSize = PlatformLayout().SpareArea.Size;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI GetSwapState(MM_SWAP_ADDRESS_RANGE_PROTOCOL*, BOOLEAN* IsSwapped) {
    *IsSwapped = Swapped;
    return EFI_SUCCESS;
  }
  static EFI_STATUS EFIAPI SetSwapState(MM_SWAP_ADDRESS_RANGE_PROTOCOL*, BOOLEAN IsSwapped) {
    // The callback runs before the state changes, so the test sees the spare area as it was while
    // the switch was still set.
    if (!IsSwapped && OnSwapBack) OnSwapBack();
    Swapped = IsSwapped;
    Changes.push_back(IsSwapped);
    return EFI_SUCCESS;
  }
  static constexpr UINT64 kFlashBackup = 0xFFE20000;
  static inline bool Swapped = false;
  static inline std::vector<bool> Changes;
  static inline std::function<void()> OnSwapBack;
  static inline MM_SWAP_ADDRESS_RANGE_PROTOCOL Protocol{GetRangeLocation, GetSwapState,
                                                        SetSwapState};
};

TEST_F(SafeWriteMmTest, ABootBlockUpdateIsCopiedWhileTheSwitchIsSet) {
  HostMm::Install(MM_SWAP_ADDRESS_RANGE_PROTOCOL::kGuid, &FakeSwitch::Protocol);
  const auto Old = std::vector<UINT8>(Store().begin(), Store().end());
  const auto OldSpare = std::vector<UINT8>(Spare().begin(), Spare().end());
  // The write covers the whole size that the switch exchanges, 16 blocks from the start of the
  // volume.
  const auto Data = Pattern(kSpareBlocks * FakePflash::kBlockSize, 7);
  std::vector<UINT8> BootBlock;
  FakeSwitch::OnSwapBack = [&] { BootBlock.assign(Spare().begin(), Spare().end()); };
  ASSERT_EQ(Write(0, 0, Data), EFI_SUCCESS);
  // The new boot block went in while the switch was set; the target and the spare area stay.
  EXPECT_THAT(FakeSwitch::Changes, testing::ElementsAre(true, false));
  EXPECT_THAT(BootBlock, ElementsAreArray(Data));
  EXPECT_THAT(Spare(), ElementsAreArray(OldSpare));
  EXPECT_THAT(Store(), ElementsAreArray(Old));
  // An ordinary finished write leaves 0xF9; the boot block mark clears the lowest bit as well.
  EXPECT_EQ(HeaderState(kFirstRecord), 0xF8) << "staged, written and marked a boot block update";

  // Swapped, the backup is the volume that follows the spare area, which this flash lacks.
  FakeSwitch::Swapped = true;
  FakeSwitch::Changes.clear();
  EXPECT_EQ(Write(0, 0, Data), EFI_ABORTED);
  // The write gives up before it touches the switch, which stays as it was found.
  EXPECT_THAT(FakeSwitch::Changes, testing::IsEmpty());
}

// The handler's requests: the header, then the function's record and its data.
struct Message {
  explicit Message(MmFtwFunction Function, UINTN PayloadSize = 0)
      : Bytes(sizeof(MM_FTW_COMM_HEADER) + PayloadSize) {
    Header().Function = Function;
    // A request that the handler drops keeps this value, which tells it apart from one that was
    // answered with an error.
    Header().ReturnStatus = kUntouched;
  }
  static constexpr EFI_STATUS kUntouched = 0x5A5A5A5A;
  MM_FTW_COMM_HEADER& Header() { return *reinterpret_cast<MM_FTW_COMM_HEADER*>(Bytes.data()); }
  template <typename T>
  T& Payload(UINTN Offset = 0) {
    // The reference points into Bytes and holds only while the vector keeps its size.
    return *reinterpret_cast<T*>(Bytes.data() + sizeof(MM_FTW_COMM_HEADER) + Offset);
  }
  std::vector<UINT8> Bytes;
};

class SafeWriteMmHandlerTest : public SafeWriteMmTest {
 protected:
  EFI_STATUS Send(Message& Request, std::optional<UINTN> Size = std::nullopt) {
    // A test can announce fewer bytes than the buffer really has; by default the length is that of
    // the buffer.
    UINTN Length = Size.value_or(Request.Bytes.size());
    Communicate(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, Request.Bytes.data(), Length);
    return Request.Header().ReturnStatus;
  }
  MM_FTW_WRITE_RECORD WriteRecord(UINTN Length, UINTN PrivateSize = 0) {
    UINT32 Attributes = 0;
    auto* Volume = static_cast<MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*>(Fvb);
    // The attributes come from the flash driver itself, so that together with the base address
    // they match the installed volume.
    Volume->GetAttributes(Volume, &Attributes);
    return {.Lba = 5,
            .Offset = 0,
            .PrivateDataSize = PrivateSize,
            .FvbBaseAddress = FakePflash::kBase,
            .FvbAttributes = Attributes,
            .Length = Length};
  }
};

TEST_F(SafeWriteMmHandlerTest, MalformedRequestsGetNoStatus) {
  struct Case {
    MmFtwFunction Function;
    UINTN PayloadSize;
  };
  // Each payload is too short for its function's record, for example 7 bytes where the maximum
  // block size needs 8.
  for (const Case& Each :
       {Case{MmFtwFunction::GetMaxBlockSize, 7}, Case{MmFtwFunction::Allocate, 31},
        Case{MmFtwFunction::Write, 47}, Case{MmFtwFunction::Restart, 15},
        Case{MmFtwFunction::GetLastWrite, 48}}) {
    SCOPED_TRACE(static_cast<UINT64>(Each.Function));
    Message Request{Each.Function, Each.PayloadSize};
    EXPECT_EQ(Send(Request), Message::kUntouched);
  }
  Message Short{MmFtwFunction::Abort};
  // One byte less than the header, so not even the function may be read and no status written.
  EXPECT_EQ(Send(Short, 15), Message::kUntouched);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("SmmFtwHandler: SMM communication buffer size invalid!"));

  Message InSmram{MmFtwFunction::Abort};
  // A single byte of SMRAM inside the message is enough for it to be dropped.
  Smram.push_back({ToAddress(InSmram.Bytes.data()) + 8, 1});
  EXPECT_EQ(Send(InSmram), Message::kUntouched);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("SMM communication buffer in SMRAM or overflow!"));
}

TEST_F(SafeWriteMmHandlerTest, RequestsThatAnnounceMoreThanTheyHoldAreRefused) {
  struct Case {
    const char* Name;
    UINTN Length;
    UINTN PrivateSize;
    UINTN Payload;
  };
  // The record takes 48 bytes. In the first case 48 plus the length wraps to 32, and in the second
  // 48 + 16 plus the private size wraps to 23; both would seem to fit. The last two need 65 bytes
  // where 64 are there.
  for (const Case& Each :
       {Case{"length wraps", 0xFFFFFFFFFFFFFFF0, 0, 48},
        Case{"private size wraps", 16, UINT64_MAX - 40, 64}, Case{"data past the end", 17, 0, 64},
        Case{"private data past the end", 8, 9, 64}}) {
    SCOPED_TRACE(Each.Name);
    Message Request{MmFtwFunction::Write, Each.Payload};
    Request.Payload<MM_FTW_WRITE_RECORD>() = WriteRecord(Each.Length, Each.PrivateSize);
    EXPECT_EQ(Send(Request), EFI_ACCESS_DENIED);
  }
  EXPECT_TRUE(IsErasedFlash(Journal().subspan(kFirstHeader)));

  Message Exact{MmFtwFunction::GetLastWrite, sizeof(MM_FTW_LAST_WRITE_RECORD)};
  // The message has just enough room, so the request passes the size check and fails only because
  // no write has been recorded.
  EXPECT_EQ(Send(Exact), EFI_NOT_FOUND);
  Exact.Payload<MM_FTW_LAST_WRITE_RECORD>().PrivateDataSize = 1;
  // One byte of private data no longer fits behind the record, and the reply would run past the
  // message.
  EXPECT_EQ(Send(Exact), EFI_ACCESS_DENIED);
  EXPECT_THAT(Machine().DebugLog, HasSubstr("Data size exceed communication buffer size limit!"));
}

TEST_F(SafeWriteMmHandlerTest, WriteThroughTheHandler) {
  const auto Data = Pattern(16, 5);
  Message Request{MmFtwFunction::Write, sizeof(MM_FTW_WRITE_RECORD) + Data.size()};
  Request.Payload<MM_FTW_WRITE_RECORD>() = WriteRecord(Data.size());
  std::ranges::copy(Data, &Request.Payload<UINT8>(sizeof(MM_FTW_WRITE_RECORD)));
  EXPECT_EQ(Send(Request), EFI_SUCCESS);
  EXPECT_THAT(Flash.Block(5).first(Data.size()), ElementsAreArray(Data));

  Message Elsewhere{MmFtwFunction::Restart, sizeof(MM_FTW_RESTART_RECORD)};
  // One block above the volume's base, so no volume matches the address and there is nothing to
  // restart on.
  Elsewhere.Payload<MM_FTW_RESTART_RECORD>() = {FakePflash::kBase + 0x1000, 0};
  EXPECT_EQ(Send(Elsewhere), EFI_ABORTED);

  Message MaxBlock{MmFtwFunction::GetMaxBlockSize, 8};
  EXPECT_EQ(Send(MaxBlock), EFI_SUCCESS);
  EXPECT_EQ(MaxBlock.Payload<UINT64>(), PlatformLayout().SpareArea.Size);

  // The numbers just below and just above the range of known functions.
  for (const UINT64 Function : {0, 7}) {
    Message Unknown{static_cast<MmFtwFunction>(Function)};
    EXPECT_EQ(Send(Unknown), EFI_UNSUPPORTED);
  }
  Message Abort{MmFtwFunction::Abort};
  // The write above completed its series, so nothing is open.
  EXPECT_EQ(Send(Abort), EFI_NOT_FOUND);
}

// The series keeps more private data with each record than the request brings along.
TEST_F(SafeWriteMmHandlerTest, PrivateDataShorterThanTheSeriesKeepsIsRefused) {
  // The write would take 32 bytes of private data from a message that carries one, and so would
  // read past its end.
  ASSERT_EQ(Ftw->Allocate(Ftw, &kCaller, 32, 1), EFI_SUCCESS);
  Message Request{MmFtwFunction::Write, sizeof(MM_FTW_WRITE_RECORD) + 4 + 1};
  Request.Payload<MM_FTW_WRITE_RECORD>() = WriteRecord(4, 1);
  EXPECT_EQ(Send(Request), EFI_ACCESS_DENIED);
  EXPECT_TRUE(IsErasedFlash(Journal().subspan(kFirstRecord)));
}

TEST_F(SafeWriteMmHandlerTest, EveryFunctionIsRefusedAfterTheEndOfDxe) {
  SignalEndOfDxe();
  // Abort has no payload and is function 5, the number that the message in the log names.
  Message Request{MmFtwFunction::Abort};
  EXPECT_EQ(Send(Request), EFI_ACCESS_DENIED);
  EXPECT_THAT(Machine().DebugLog,
              HasSubstr("Not safe to do the operation: 5 after End Of Dxe, so access denied!"));
}

// Hostile buffers of any size and content: each gets an error or is dropped, and the service
// still works afterwards. The sanitizers watch every access.
TEST_F(SafeWriteMmHandlerTest, RandomRequestsLeaveTheServiceWorking) {
  // The seed is fixed, so a failing round can be repeated.
  std::mt19937_64 Random{7};
  for (int Round = 0; Round < 3000; ++Round) {
    const UINTN Size = Random() % 128;
    std::vector<UINT8> Bytes(Size);
    for (UINT8& Byte : Bytes) Byte = static_cast<UINT8>(Random());
    // The eight bytes of the function number are forced into 0 to 7, since fully random ones would
    // almost never name a function. Shorter messages stay as they are.
    if (Size >= 8) Bytes[0] = static_cast<UINT8>(Random() % 8), std::fill_n(&Bytes[1], 7, 0);
    UINTN Length = Size;
    Communicate(&MM_FAULT_TOLERANT_WRITE_PROTOCOL::kGuid, Bytes.data(), Length);
  }
  // One of the random requests may have left a series open, and it would get in the way of the
  // write below.
  Ftw->Abort(Ftw);
  ASSERT_EQ(Write(6, 0, Pattern(4, 2)), EFI_SUCCESS);
  EXPECT_THAT(Journal().first(32), ElementsAreArray(kExpectedHeaderBytes));
}

}  // namespace
