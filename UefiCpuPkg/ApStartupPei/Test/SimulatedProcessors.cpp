#include "SimulatedProcessors.h"

#include <cstring>

#include <sanitizer/common_interface_defs.h>

#include <Base/Address.h>
#include <Host/HostTest.h>
#include <Library/VmgExitLib.h>

namespace {

constexpr UINT64 kApicBase = 0xFEE00000;
constexpr UINT32 kApicBaseMsr = 0x1B;
constexpr UINT64 kApicEnabled = 1U << 11, kX2Apic = 1U << 10, kBspFlag = 1U << 8;
constexpr UINTN kIdRegister = 0x20, kIcrLow = 0x300, kIcrHigh = 0x310;
constexpr UINT32 kX2ApicIcrMsr = 0x830, kX2ApicIdMsr = 0x802;
constexpr UINT32 kMicrocodeTriggerMsr = 0x79, kMicrocodeRevisionMsr = 0x8B;
constexpr UINT32 kDeliverInit = 5, kDeliverStartup = 6;

// The exchange record's layout, written from the format and not from the firmware's header.
constexpr UINTN kExchange = 0x30C;
enum : UINTN {
  kGdtr = 0x20,
  kIdtr = 0x2A,
  kStackBase = 0x08,
  kStackSlotSize = 0x10,
  kApEntryFunction = 0x18,
  kNextApIndex = 0x44,
  kDataSelector = 0x54,
  kPageTableRoot = 0x64,
  kInitFlag = 0x6C,
  kCpuInfoTable = 0x74,
  kApsExecuting = 0x7C,
  kMpData = 0x84,
  kFpuInitFunction = 0x8C,
  kLongModeSelector = 0x9E,
  kSevEsActive = 0xA1,
  kGhcbArea = 0xA2,
};
constexpr UINT32 kGhcbMsr = 0xC0010130;

template <typename T>
T Read(UINT64 Address) {
  T Value;
  std::memcpy(&Value, Hardware::Map(Address), sizeof Value);
  return Value;
}
template <typename T>
void Write(UINT64 Address, T Value) {
  std::memcpy(Hardware::Map(Address), &Value, sizeof Value);
}

}  // namespace

void SimulatedMachine::SetCpuid(SimulatedProcessor& Processor, bool Amd) {
  auto& Leaves = Processor.Saved.CpuidLeaves;
  // "GenuineIntel" or "AuthenticAMD", in EBX, EDX, ECX.
  Leaves[{0, 0}] = Amd ? CPUID_RESULT{0xD, 0x68747541, 0x444D4163, 0x69746E65}
                       : CPUID_RESULT{0xD, 0x756E6547, 0x6C65746E, 0x49656E69};
  Leaves[{1, 0}] = {Processor.Signature, Processor.ApicId << 24, 0, 1U << 6};  // PAE.
  Processor.Saved.Msrs[kApicBaseMsr] = kApicBase | kApicEnabled;
  Processor.Saved.Msrs[0x17] = UINT64{Processor.PlatformId} << 50;
  Processor.Saved.Msrs[kMicrocodeRevisionMsr] = UINT64{Processor.MicrocodeRevision} << 32;
}

void SimulatedMachine::Start(std::vector<SimulatedProcessor> Processors, bool Amd) {
  mProcessors = std::move(Processors);
  mThreads.clear();
  mMain.Processor = 0;
  for (SimulatedProcessor& Processor : mProcessors) SetCpuid(Processor, Amd);
  mProcessors[0].Saved.Msrs[kApicBaseMsr] |= kBspFlag;
  FakeHardware& Live = Machine();
  // The boot processor starts with what the test has set up, and its own identity.
  for (const auto& [Key, Value] : mProcessors[0].Saved.CpuidLeaves) Live.CpuidLeaves[Key] = Value;
  for (const auto& [Key, Value] : mProcessors[0].Saved.Msrs) Live.Msrs[Key] = Value;
  mRunning = 0;
  Live.Mmio.push_back({kApicBase, 0x1000,
                       [this](UINT64 Address, UINTN) { return ReadApic(Address); },
                       [this](UINT64 Address, UINTN, UINT64 Value) { WriteApic(Address, Value); }});
  Live.OnWriteMsr = [this](UINT32 Index, UINT64 Value) { OnWriteMsr(Index, Value); };
  Live.OnPause = [this] { OnPause(); };
  Live.OnExchangeRoles = [this] { OnExchangeRoles(); };
  Live.OnReturnToRealMode = [this](UINT64 Base, UINT16 Code32, UINT16 Code16, UINT64 Stack) {
    OnReturnToRealMode(Base, Code32, Code16, Stack);
  };
}

void SimulatedMachine::SwitchTo(UINTN Index) {
  if (Index == mRunning) return;
  FakeHardware& Live = Machine();
  const auto Exchange = [&Live](SimulatedProcessor::State& State) {
    std::swap(Live.CpuidLeaves, State.CpuidLeaves);
    std::swap(Live.Msrs, State.Msrs);
    std::swap(Live.Cr0, State.Cr0);
    std::swap(Live.Cr3, State.Cr3);
    std::swap(Live.Cr4, State.Cr4);
    std::swap(Live.DebugRegisters, State.DebugRegisters);
    std::swap(Live.Flags, State.Flags);
    std::swap(Live.Gdtr, State.Gdtr);
    std::swap(Live.Idtr, State.Idtr);
    std::swap(Live.TaskRegister, State.TaskRegister);
    std::swap(Live.CodeSegment, State.CodeSegment);
    std::swap(Live.DataSegment, State.DataSegment);
  };
  Exchange(mProcessors[mRunning].Saved);
  Exchange(mProcessors[Index].Saved);
  mRunning = Index;
}

UINT64 SimulatedMachine::ReadApic(UINT64 Address) {
  const UINTN Offset = Address - kApicBase;
  SimulatedProcessor& Self = mProcessors[mRunning];
  if (Offset == kIdRegister) return Self.ApicId << 24;
  return Self.Apic[Offset];
}

void SimulatedMachine::WriteApic(UINT64 Address, UINT64 Value) {
  const UINTN Offset = Address - kApicBase;
  SimulatedProcessor& Self = mProcessors[mRunning];
  Self.Apic[Offset] = static_cast<UINT32>(Value);
  if (Offset != kIcrLow) return;
  const auto Command = static_cast<UINT32>(Value);
  Deliver(Command, Self.Apic[kIcrHigh] >> 24, (Command >> 18 & 3) == 3);
}

void SimulatedMachine::OnWriteMsr(UINT32 Index, UINT64 Value) {
  FakeHardware& Live = Machine();
  SimulatedProcessor& Self = mProcessors[mRunning];
  if (Index == kApicBaseMsr && (Value & kX2Apic) != 0) {
    // The registers keep their values; from now on they are MSRs.
    for (const auto& [Offset, Register] : Self.Apic) Live.Msrs[0x800 + Offset / 16] = Register;
    Live.Msrs[kX2ApicIdMsr] = Self.ApicId;
  }
  if (Index == kX2ApicIcrMsr) {
    const auto Command = static_cast<UINT32>(Value);
    Deliver(Command, static_cast<UINT32>(Value >> 32), (Command >> 18 & 3) == 3);
  }
  if (Index == kMicrocodeTriggerMsr) {
    // The update's address is its data's, 48 bytes on.
    const auto Found = MicrocodeRevisions.find(Value - 48);
    if (Found != MicrocodeRevisions.end()) Self.MicrocodeRevision = Found->second;
  }
  if (Index == kMicrocodeRevisionMsr) {
    Live.Msrs[kMicrocodeRevisionMsr] = UINT64{Self.MicrocodeRevision} << 32;
  }
}

void SimulatedMachine::Deliver(UINT32 Command, UINT32 Destination, bool Broadcast) {
  const UINT32 Mode = Command >> 8 & 7;
  for (UINTN Index = 0; Index < mProcessors.size(); ++Index) {
    SimulatedProcessor& Target = mProcessors[Index];
    if (Index == mRunning || !Target.Present) continue;
    if (!Broadcast && Target.ApicId != Destination) continue;
    if (Target.Held) {
      // A processor that the hypervisor holds ignores INIT; the start-up IPI lets it go.
      Target.Inits += Mode == kDeliverInit;
      if (Mode == kDeliverStartup) ++Target.Starts, Target.Held = false;
    } else if (Mode == kDeliverInit) {
      ++Target.Inits;
      for (auto& Thread : mThreads) {
        if (Thread->Processor == Index) Thread->Live = false;
      }
      Target.WaitingForStartup = true;
      // INIT puts the processor into its reset state, with the caches off.
      Target.Saved.Cr0 = 0x60000010;
      Target.Saved.Cr3 = Target.Saved.Cr4 = 0;
      Target.Saved.Msrs[0xC0000080] = 0;
      Target.Apic.clear();
    } else if (Mode == kDeliverStartup && Target.WaitingForStartup) {
      Target.WaitingForStartup = false;
      ++Target.Starts;
      RunStartupCode(Index, UINT64{Command & 0xFF} << 12);
    }
  }
}

void SimulatedMachine::RunStartupCode(UINTN Index, UINT64 Base) {
  constexpr UINTN kStackSize = 512 * 1024;
  auto& Thread = *mThreads.emplace_back(std::make_unique<Coroutine>());
  Thread.Processor = Index;
  Thread.Stack.resize(kStackSize);
  Thread.Body = [this, Index, Base] { EmulateStartupCode(Index, Base); };
  getcontext(&Thread.Context);
  Thread.Context.uc_stack = {.ss_sp = Thread.Stack.data(), .ss_flags = 0, .ss_size = kStackSize};
  Thread.Context.uc_link = &mMain.Context;
  makecontext(&Thread.Context, Enter, 0);
  Resume(Thread);
}

namespace {

SimulatedMachine* gMachine;

// The sanitizer follows the switches of stack, so that it knows which stack an exception unwinds.
const void* gMainStackBottom;
size_t gMainStackSize;

}  // namespace

void SimulatedMachine::Enter() {
  __sanitizer_finish_switch_fiber(nullptr, &gMainStackBottom, &gMainStackSize);
  SimulatedMachine& Self = *gMachine;
  Coroutine& Thread = *Self.mCurrent;
  try {
    Thread.Body();
  } catch (ProcessorHangs) {
  } catch (...) {
    Thread.Failure = std::current_exception();
  }
  Thread.Live = false;
  // Returning resumes uc_link, the main thread at its last switch; this stack is done with.
  __sanitizer_start_switch_fiber(nullptr, gMainStackBottom, gMainStackSize);
}

void SimulatedMachine::Resume(Coroutine& Thread) {
  EXPECT_EQ(mCurrent, &mMain);
  gMachine = this;
  SwitchTo(Thread.Processor);
  mCurrent = &Thread;
  void* FakeStack = nullptr;
  __sanitizer_start_switch_fiber(&FakeStack, Thread.Stack.data(), Thread.Stack.size());
  swapcontext(&mMain.Context, &Thread.Context);
  __sanitizer_finish_switch_fiber(FakeStack, nullptr, nullptr);
  mCurrent = &mMain;
  SwitchTo(mMain.Processor);
  if (Thread.Failure) std::rethrow_exception(std::exchange(Thread.Failure, nullptr));
}

void SimulatedMachine::Yield() {
  Coroutine& Self = *mCurrent;
  void* FakeStack = nullptr;
  __sanitizer_start_switch_fiber(&FakeStack, gMainStackBottom, gMainStackSize);
  swapcontext(&Self.Context, &mMain.Context);
  __sanitizer_finish_switch_fiber(FakeStack, nullptr, nullptr);
}

// The hypervisor's side of the GHCB: only the reset hold is asked for here.
void SimulatedMachine::OnVmgExit() {
  SimulatedProcessor& Self = mProcessors[mRunning];
  auto* const Ghcb = static_cast<GHCB*>(Hardware::Map(Machine().Msrs[kGhcbMsr]));
  EXPECT_EQ(Ghcb->Get(GhcbField::SwExitCode), SVM_EXIT_AP_RESET_HOLD);
  Self.Held = true;
  ++Self.Holds;
  while (Self.Held) Yield();
  Ghcb->Set(GhcbField::SwExitInfo1, 0);
  Ghcb->Set(GhcbField::SwExitInfo2, 1);
}

void IssueVmgExit() { gMachine->OnVmgExit(); }

void SimulatedMachine::OnReturnToRealMode(UINT64 Base, UINT16 Code32, UINT16 Code16, UINT64 Stack) {
  mProcessors[mRunning].Returns.push_back({Code32, Code16, Stack});
  EmulateStartupCode(mCurrent->Processor, Base);
  throw ProcessorHangs{};  // Parked by the start-up code.
}

// A pause of an application processor lets the others run; one of the boot processor runs each of
// them a little.
void SimulatedMachine::OnPause() {
  if (mCurrent != &mMain) return Yield();
  for (UINTN Index = 0; Index < mThreads.size(); ++Index) {
    if (mThreads[Index]->Live) Resume(*mThreads[Index]);
  }
}

// The second of the two takes the first's processor, and gives it its own.
void SimulatedMachine::OnExchangeRoles() {
  if (mFirstToExchange == nullptr) {
    Coroutine* const First = mFirstToExchange = mCurrent;
    while (mFirstToExchange == First) OnPause();
    return;
  }
  Coroutine& First = *mFirstToExchange;
  Coroutine& Second = *mCurrent;
  std::swap(First.Processor, Second.Processor);
  mFirstToExchange = nullptr;
  SwitchTo(Second.Processor);
}

void SimulatedMachine::EmulateStartupCode(UINTN Index, UINT64 Base) {
  const UINT64 Exchange = Base + kExchange;
  {
    FakeHardware& Live = Machine();
    Live.Gdtr = Read<DESCRIPTOR_REGISTER>(Exchange + kGdtr);
    Live.Idtr = Read<DESCRIPTOR_REGISTER>(Exchange + kIdtr);
    Live.DataSegment = static_cast<UINT16>(Read<UINT64>(Exchange + kDataSelector));
    Live.CodeSegment = Read<UINT16>(Exchange + kLongModeSelector);
    Live.Cr3 = Read<UINT64>(Exchange + kPageTableRoot);
    Live.Cr0 = (Live.Cr0 & ~UINT64{0x60000000}) | 0x80000003;
    Live.Cr4 |= 1U << 5;

    UINT64 Number = 0;
    UINT64 Top = 0;
    if (Read<UINT64>(Exchange + kInitFlag) == 1) {
      Write(Exchange + kApsExecuting, Read<UINT64>(Exchange + kApsExecuting) + 1);
      Number = Read<UINT64>(Exchange + kNextApIndex) + 1;
      Write(Exchange + kNextApIndex, Number);
      Top = Read<UINT64>(Exchange + kStackBase) +
            (Number + 1) * Read<UINT64>(Exchange + kStackSlotSize);
      if (Read<UINT8>(Exchange + kSevEsActive) != 0) {
        Live.Msrs[kGhcbMsr] = Read<UINT64>(Exchange + kGhcbArea) + Number * 0x2000;
      }
    } else {
      const UINT64 Table = Read<UINT64>(Exchange + kCpuInfoTable);
      const UINT32 Count = Read<UINT32>(Read<UINT64>(Exchange + kMpData) + 8);
      while (Number < Count && Read<UINT32>(Table + 20 * Number) != mProcessors[Index].ApicId) {
        ++Number;
      }
      if (Number == Count) return;  // The start-up code parks it.
      Top = Read<UINT64>(Table + 20 * Number + 12);
    }
    Write<UINT64>(Top - 8, mProcessors[Index].Bist);

    using Fpu = void(EFIAPI*)();
    using Entry = void(EFIAPI*)(UINT64, UINTN);
    reinterpret_cast<Fpu>(Read<UINT64>(Exchange + kFpuInitFunction))();
    // The guest's pages are identity-mapped; here the page is the test's memory.
    reinterpret_cast<Entry>(Read<UINT64>(Exchange + kApEntryFunction))(
        ToAddress(Hardware::Map(Exchange)), Number);
  }
}
