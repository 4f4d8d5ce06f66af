// MMIs on host threads, one for each processor: the rendezvous, and the procedures that the BSP
// dispatches to the others through the MM MP protocol.
#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <Host/FakeHardware.h>
#include <Host/HostTest.h>
#include <Host/MmTest.h>
#include <Register/LocalApic.h>
#include <Register/Msr.h>

#include "MpProtocol.h"
#include "Rendezvous.h"
#include "SyncData.h"

namespace {

using testing::ElementsAre;
using testing::UnorderedElementsAre;

constexpr UINT64 kApicBaseEnabled = kDefaultLocalApicBase | Bit(11);
constexpr UINT16 kUnfoundTimerPort = 0;  // The timer library has looked for no port on the host.

thread_local UINT32 tApicId = 0;
std::atomic<UINT32> mBspFlags{1};  // The processors whose IA32_APIC_BASE has the BSP flag.
thread_local UINT32 tTicks = 0;

std::function<void()> mOnEntry;
std::mutex mIpiLock;
std::vector<UINT32> mSmiTargets;

void EFIAPI MmCoreEntry(const EFI_MM_ENTRY_CONTEXT*) { mOnEntry(); }

std::atomic<UINT32> mRanOn{0};
EFI_STATUS EFIAPI NoteProcessor(void* Argument) {
  mRanOn |= 1U << tApicId;
  return Argument != nullptr ? *static_cast<EFI_STATUS*>(Argument) : EFI_SUCCESS;
}

void EFIAPI Ignore(void*) {}
void EFIAPI NoteWithoutStatus(void*) { mRanOn |= 1U << tApicId; }

std::atomic<bool> mRelease{false};
EFI_STATUS EFIAPI WaitForRelease(void*) {
  while (!mRelease) std::this_thread::yield();
  return EFI_ABORTED;
}

class RendezvousTest : public MmTest {
 protected:
  void Start(UINTN Slots, UINTN Present, UINT64 Timeout = kPmTimerMaskTicks) {
    mMaxNumberOfCpus = Slots;
    mNumberOfCpus = Present;
    mInfo.resize(Slots);
    mOperations.assign(Slots, MmCpuOpNone);
    mWrappers.resize(Slots);
    mHotPlugApicIds.assign(Slots, INVALID_APIC_ID);
    for (UINTN Slot = 0; Slot < Slots; ++Slot) {
      mInfo[Slot].ProcessorId = Slot < Present ? Slot : INVALID_APIC_ID;
    }
    gSmmCpuPrivate.ProcessorInfo = mInfo.data();
    gSmmCpuPrivate.Operation = mOperations.data();
    gSmmCpuPrivate.ApWrapperFunc = mWrappers.data();
    gSmmCpuPrivate.SmmCoreEntryContext.NumberOfCpus = Slots;
    gSmmCpuPrivate.MmCoreEntry = MmCoreEntry;
    mCpuHotPlugData.ApicId = mHotPlugApicIds.data();
    mTimeout = Timeout;
    InitializeMpSyncData(kMmSyncModeTraditional);
    InitializeTokenPool();

    Machine().OnReadMsr = [](UINT32 Index) -> UINT64 {
      if (Index != MSR_IA32_APIC_BASE) return 0;
      return kApicBaseEnabled | ((mBspFlags >> tApicId & 1) != 0 ? kApicBaseBsp : 0);
    };
    Machine().Ports.push_back(
        {kUnfoundTimerPort, 4, [](UINT64, UINTN) { return UINT64{++tTicks}; }, {}});
    Machine().Mmio.push_back({kDefaultLocalApicBase, 0x1000,
                              [](UINT64 Address, UINTN) -> UINT64 {
                                return Address == kDefaultLocalApicBase + XAPIC_ID_OFFSET
                                           ? UINT64{tApicId} << 24
                                           : 0;
                              },
                              [this](UINT64 Address, UINTN, UINT64 Value) {
                                const std::lock_guard Guard{mIpiLock};
                                if (Address == kDefaultLocalApicBase + XAPIC_ICR_HIGH_OFFSET)
                                  mDestination = Value >> 24;
                                if (Address == kDefaultLocalApicBase + XAPIC_ICR_LOW_OFFSET &&
                                    (Value & kApicDeliveryModeMask) == kApicDeliverSmi) {
                                  mSmiTargets.push_back(mDestination);
                                }
                              }});
  }

  // One MMI, in which the processors of these APIC IDs take part; the BSP enters first.
  void RunMmi(std::vector<UINT32> ApicIds) {
    std::vector<std::thread> Processors;
    for (const UINT32 ApicId : ApicIds) {
      Processors.emplace_back([ApicId] {
        tApicId = ApicId;
        SmiProcessorEntry(ApicId);
      });
    }
    for (std::thread& Processor : Processors) Processor.join();
    EXPECT_EQ(*mSmmMpSyncData->Counter, 0U);
    EXPECT_EQ(mSmmMpSyncData->BspIndex, kNoBsp);
    EXPECT_FALSE(*mSmmMpSyncData->AllCpusInSync);
  }

  static constexpr UINT64 kPmTimerMaskTicks = 0xFFFFFF;

  std::vector<EFI_PROCESSOR_INFORMATION> mInfo;
  std::vector<MM_CPU_OPERATION> mOperations;
  std::vector<AP_PROCEDURE_WRAPPER> mWrappers;
  std::vector<UINT64> mHotPlugApicIds;
  UINT64 mDestination = 0;
};

TEST_F(RendezvousTest, TheBspBroadcastsToEveryProcessorThatArrived) {
  Start(4, 4);
  std::vector<EFI_STATUS> Statuses(4, EFI_NOT_READY);
  EFI_STATUS Broadcast = EFI_NOT_READY;
  const EFI_STATUS Failure = EFI_DEVICE_ERROR;
  mOnEntry = [&] {
    EXPECT_EQ(gSmmCpuPrivate.SmmCoreEntryContext.CurrentlyExecutingCpu, 0U);
    Broadcast = mSmmMp.BroadcastProcedure(
        &mSmmMp, NoteProcessor, 0, const_cast<EFI_STATUS*>(&Failure), nullptr, Statuses.data());
  };
  RunMmi({0, 1, 2, 3});
  EXPECT_EQ(Broadcast, EFI_SUCCESS);
  EXPECT_EQ(mRanOn, 0b1110U);
  EXPECT_THAT(Statuses, ElementsAre(EFI_NOT_STARTED, Failure, Failure, Failure));
  EXPECT_THAT(mSmiTargets, testing::IsEmpty());
}

TEST_F(RendezvousTest, AMissingProcessorGetsAnSmiAndIsLeftOut) {
  Start(4, 4, 200'000);
  EFI_STATUS ToMissing = EFI_SUCCESS;
  mOnEntry = [&] {
    ToMissing = mSmmMp.DispatchProcedure(&mSmmMp, NoteProcessor, 3, 0, nullptr, nullptr, nullptr);
    EXPECT_EQ(mSmmMp.BroadcastProcedure(&mSmmMp, NoteProcessor, 0, nullptr, nullptr, nullptr),
              EFI_SUCCESS);
  };
  RunMmi({0, 1, 2});
  EXPECT_THAT(mSmiTargets, ElementsAre(3U));
  EXPECT_EQ(ToMissing, EFI_INVALID_PARAMETER);
  EXPECT_THAT(Machine().DebugLog, testing::HasSubstr("!mSmmMpSyncData->CpuData[3].Present"));
  EXPECT_EQ(mRanOn, 0b0110U);
}

TEST_F(RendezvousTest, TokensFinishWithTheirProceduresAndAreFreedWithTheMmi) {
  Start(3, 3);
  mOnEntry = [&] {
    MM_COMPLETION Token = nullptr;
    EFI_STATUS Status = EFI_SUCCESS;
    ASSERT_EQ(mSmmMp.DispatchProcedure(&mSmmMp, WaitForRelease, 2, 0, nullptr, &Token, &Status),
              EFI_SUCCESS);
    EXPECT_EQ(mSmmMp.CheckForProcedure(&mSmmMp, Token), EFI_NOT_READY);
    EXPECT_EQ(Status, EFI_NOT_READY);
    EXPECT_EQ(mSmmMp.BroadcastProcedure(&mSmmMp, NoteProcessor, 0, nullptr, nullptr, nullptr),
              EFI_NOT_READY)
        << "processor 2 is busy";
    mRelease = true;
    EXPECT_EQ(mSmmMp.WaitForProcedure(&mSmmMp, Token), EFI_SUCCESS);
    EXPECT_EQ(Status, EFI_ABORTED);

    // Sixty-five tokens need a second chunk.
    for (int Index = 0; Index < 65; ++Index) {
      ASSERT_EQ(mSmmMp.DispatchProcedure(&mSmmMp, NoteProcessor, 1, 0, nullptr, &Token, nullptr),
                EFI_SUCCESS);
    }
    EXPECT_EQ(mSmmMp.WaitForProcedure(&mSmmMp, Token), EFI_SUCCESS);
    EXPECT_EQ(gSmmCpuPrivate.TokenPool.Count(), 128U);
  };
  RunMmi({0, 1, 2});
  EXPECT_EQ(gSmmCpuPrivate.NextFreeToken, gSmmCpuPrivate.TokenPool.First());

  mOnEntry = [&] {
    EXPECT_EQ(mSmmMp.CheckForProcedure(
                  &mSmmMp, const_cast<UINTN*>(gSmmCpuPrivate.TokenPool.First()->SpinLock)),
              EFI_NOT_FOUND)
        << "tokens of the last MMI are gone";
  };
  RunMmi({0, 1, 2});
}

TEST_F(RendezvousTest, DispatchRefusesWhatCannotRun) {
  Start(4, 3);
  mOnEntry = [&] {
    struct Case {
      EFI_AP_PROCEDURE2 Procedure;
      UINTN Cpu;
      UINTN Timeout;
    };
    for (const Case& Each :
         {Case{NoteProcessor, 0, 0}, Case{NoteProcessor, 3, 0}, Case{NoteProcessor, 4, 0},
          Case{NoteProcessor, 1, 10}, Case{nullptr, 1, 0}}) {
      EXPECT_EQ(mSmmMp.DispatchProcedure(&mSmmMp, Each.Procedure, Each.Cpu, Each.Timeout, nullptr,
                                         nullptr, nullptr),
                EFI_INVALID_PARAMETER)
          << Each.Cpu;
    }
    EXPECT_EQ(MmStartupThisAp(nullptr, 1, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(MmStartupThisAp(Ignore, 9, nullptr), EFI_INVALID_PARAMETER);
    EXPECT_EQ(mWrappers[1].Procedure, nullptr) << "a refused call writes no wrapper";
    EXPECT_EQ(MmStartupThisAp(NoteWithoutStatus, 2, nullptr), EFI_SUCCESS);
  };
  RunMmi({0, 1, 2});
  EXPECT_THAT(Machine().DebugLog,
              testing::HasSubstr(
                  "CpuIndex(0) == gSmmCpuPrivate->SmmCoreEntryContext.CurrentlyExecutingCpu"));
  EXPECT_EQ(mRanOn, 0b100U) << "the MMI waits for what MmStartupThisAp started";
}

TEST_F(RendezvousTest, ProcessorChangesTakeEffectAtTheEndOfTheMmi) {
  Start(4, 3);
  mHotPlugApicIds[3] = 7;
  mOnEntry = [&] {
    UINTN Slot = 0;
    EXPECT_EQ(AddProcessor(nullptr, 1, &Slot), EFI_ALREADY_STARTED);
    EXPECT_EQ(AddProcessor(nullptr, 8, &Slot), EFI_INVALID_PARAMETER);
    ASSERT_EQ(AddProcessor(nullptr, 7, &Slot), EFI_SUCCESS);
    EXPECT_EQ(Slot, 3U);
    EXPECT_EQ(RemoveProcessor(nullptr, 0), EFI_UNSUPPORTED);
    EXPECT_EQ(RemoveProcessor(nullptr, 3), EFI_UNSUPPORTED) << "pending";
    ASSERT_EQ(RemoveProcessor(nullptr, 2), EFI_SUCCESS);
    EXPECT_EQ(mNumberOfCpus, 3U);
    EXPECT_EQ(mSmmMp.BroadcastProcedure(&mSmmMp, NoteProcessor, 0, nullptr, nullptr, nullptr),
              EFI_INVALID_PARAMETER)
        << "processor 2 is being removed";
    EFI_PROCESSOR_INFORMATION Info{};
    EXPECT_EQ(GetProcessorInfo(nullptr, 2, &Info), EFI_NOT_FOUND);
    ASSERT_EQ(GetProcessorInfo(nullptr, 3, &Info), EFI_SUCCESS);
    EXPECT_EQ(Info.ProcessorId, 7U);
  };
  RunMmi({0, 1, 2});
  EXPECT_EQ(mNumberOfCpus, 3U) << "one added, one removed";
  EXPECT_THAT(mOperations, ElementsAre(MmCpuOpNone, MmCpuOpNone, MmCpuOpNone, MmCpuOpNone));
  EXPECT_EQ(mHotPlugApicIds[2], INVALID_APIC_ID);
}

TEST_F(RendezvousTest, ABspSwitchElectsOnlyTheCandidateFromTheNextMmi) {
  Start(3, 3);
  mOnEntry = [&] {
    EXPECT_EQ(SwitchBsp(nullptr, 0), EFI_UNSUPPORTED) << "it runs the MM entry now";
    EXPECT_EQ(SwitchBsp(nullptr, 5), EFI_INVALID_PARAMETER);
    EXPECT_EQ(SwitchBsp(nullptr, 2), EFI_SUCCESS);
    EXPECT_EQ(SwitchBsp(nullptr, 2), EFI_UNSUPPORTED) << "already pending";
  };
  RunMmi({0, 1, 2});

  // Both have the BSP flag now, but only the candidate may become the BSP.
  mBspFlags = 0b101;
  std::vector<UINTN> Elected;
  mOnEntry = [&] { Elected.push_back(gSmmCpuPrivate.SmmCoreEntryContext.CurrentlyExecutingCpu); };
  RunMmi({0, 1, 2});
  mBspFlags = 0b100;
  RunMmi({2, 0, 1});
  EXPECT_THAT(Elected, ElementsAre(2U, 2U));
}

TEST_F(RendezvousTest, OneProcessorAloneNeedsNoWaiting) {
  Start(1, 1);
  int Entries = 0;
  mOnEntry = [&] {
    ++Entries;
    EXPECT_EQ(mSmmMp.BroadcastProcedure(&mSmmMp, NoteProcessor, 0, nullptr, nullptr, nullptr),
              EFI_NOT_STARTED);
  };
  RunMmi({0});
  RunMmi({0});
  EXPECT_EQ(Entries, 2);
}

// An AP that gave up waiting for the BSP may find, when it takes its arrival back, that the BSP
// came in meanwhile, counted it and locked the door. Taking 1 from the lock would unlock it for
// latecomers and leave the BSP waiting for a processor that left.
TEST_F(RendezvousTest, AnArrivalIsTakenBackOnlyBeforeTheDoorIsLocked) {
  Start(2, 2);
  volatile UINT32* const Counter = mSmmMpSyncData->Counter;
  *Counter = 2;
  EXPECT_TRUE(WithdrawFromSemaphore(Counter));
  EXPECT_EQ(*Counter, 1U);
  EXPECT_EQ(LockdownSemaphore(Counter), 1U);
  EXPECT_FALSE(WithdrawFromSemaphore(Counter));
  EXPECT_EQ(*Counter, UINT32_MAX);
  EXPECT_EQ(ReleaseSemaphore(Counter), 0U);
  *Counter = 0;
}

}  // namespace

namespace {

// A small deterministic generator for each host thread, so that every processor stalls on its own
// schedule.
UINT32 NextRandom() {
  thread_local UINT32 State = 0x9E3779B9U * (tApicId + 1);
  State = State * 1103515245U + 12345U;
  return State >> 8;
}

// Now and then a processor stops for longer than a time-out, as a virtual processor does on a
// busy host.
void MaybeStall(UINT32 OneIn) {
  const UINT32 Draw = NextRandom();
  if (Draw % OneIn == 0) std::this_thread::sleep_for(std::chrono::microseconds(Draw % 1500));
}

// Processors that take MMIs as the hardware delivers them: each holds at most one pending SMI and
// takes it once it is outside MM, so an SMI that arrives in MM comes back right after RSM. Time
// is the host's clock, the time-out a fraction of a millisecond, and processors stall at random,
// so late processors, latched second MMIs, withdrawals and arrivals after lock-down all happen.
// Through all of it, every broadcast MMI that the BSP raises must run the MM entry with its
// request, and no SMI may reach the BSP outside MM (it would run an MMI in the middle of the
// caller's code).
TEST_F(RendezvousTest, EveryBroadcastMmiIsServedWhateverProcessorsStall) {
  constexpr UINT32 kCpus = 4;
  constexpr UINT32 kMmis = 1500;
  constexpr UINT64 kShortTimeout = 600;  // About 170 us.
  Start(kCpus, kCpus, kShortTimeout);
  static std::array<std::atomic<bool>, kCpus> Pending;
  for (auto& Flag : Pending) Flag = false;

  Machine().Ports.back().Read = [](UINT64, UINTN) {
    MaybeStall(200);
    const auto Micro = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now().time_since_epoch());
    return (static_cast<UINT64>(Micro.count()) * 3579545 / 1000000) & kPmTimerMaskTicks;
  };
  Machine().Mmio.back().Write = [](UINT64 Address, UINTN, UINT64 Value) {
    thread_local UINT32 Destination = 0;  // Each processor has its own ICR.
    if (Address == kDefaultLocalApicBase + XAPIC_ICR_HIGH_OFFSET) Destination = Value >> 24;
    if (Address == kDefaultLocalApicBase + XAPIC_ICR_LOW_OFFSET &&
        (Value & kApicDeliveryModeMask) == kApicDeliverSmi) {
      Pending[Destination] = true;
    }
  };
  auto ReadMsr = Machine().OnReadMsr;
  Machine().OnReadMsr = [ReadMsr](UINT32 Index) {
    MaybeStall(4);  // Among others, between the check-in and the election.
    return ReadMsr(Index);
  };
  Machine().OnPause = [] { MaybeStall(60); };

  std::atomic<UINT32> Request{0};
  mOnEntry = [&] { Request = 0; };
  std::atomic<bool> Stop{false};
  std::vector<std::thread> Aps;
  for (UINT32 Id = 1; Id < kCpus; ++Id) {
    Aps.emplace_back([Id, &Stop] {
      tApicId = Id;
      while (!Stop) {
        if (Pending[Id].exchange(false)) {
          SmiProcessorEntry(Id);
        } else {
          std::this_thread::yield();
        }
      }
    });
  }

  std::vector<UINT32> Unserved;
  UINT32 StrayMmis = 0;
  for (UINT32 Mmi = 1; Mmi <= kMmis; ++Mmi) {
    // The caller's own work between MMIs: sometimes longer than the time-outs.
    if (Mmi % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(Mmi * 37 % 700));
    if (Pending[0].exchange(false)) {
      ++StrayMmis;
      SmiProcessorEntry(0);
    }
    Request = Mmi;
    for (auto& Flag : Pending) Flag = true;
    while (Pending[0].exchange(false)) SmiProcessorEntry(0);
    if (Request != 0) Unserved.push_back(Mmi);
  }
  Stop = true;
  for (std::thread& Ap : Aps) Ap.join();

  EXPECT_THAT(Unserved, testing::IsEmpty());
  EXPECT_EQ(StrayMmis, 0U);
  EXPECT_THAT(Machine().DebugLog, testing::Not(testing::HasSubstr("ASSERT")));
  EXPECT_THAT(Machine().DebugLog, testing::Not(testing::HasSubstr("CPU 0 came after")));
}

}  // namespace
