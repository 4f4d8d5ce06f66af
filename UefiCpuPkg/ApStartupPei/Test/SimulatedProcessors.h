// Processors for host tests of the MP code, on the scripted machine. Each has its own CPUID, MSRs,
// control registers and local APIC; the one that runs owns Machine(). An application processor
// runs as a coroutine of the test's thread: a start-up IPI creates one, which does what the
// real-mode start-up code would do from the exchange record, calls the processor's entry and runs
// until it first pauses or halts. After that it runs a little whenever the boot processor pauses;
// INIT ends it. So the boot processor finds a request done when its IPI returns, unless the
// processor waits for something.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <ucontext.h>

#include <Host/FakeHardware.h>

struct SimulatedProcessor {
  UINT32 ApicId = 0;
  UINT32 Bist = 0;
  bool Present = true;  // An absent one never answers.
  UINT32 Signature = 0x000806EC;
  UINT8 PlatformId = 1;
  UINT32 MicrocodeRevision = 0;

  // What the test can check.
  UINTN Inits = 0;
  UINTN Starts = 0;
  bool WaitingForStartup = false;
  // Under SEV-ES: held by the hypervisor until a start-up IPI, and each way back to real mode with
  // its code selectors and stack.
  bool Held = false;
  UINTN Holds = 0;
  struct RealModeReturn {
    UINT16 Code32, Code16;
    UINT64 Stack;
  };
  std::vector<RealModeReturn> Returns;

  struct State {
    std::map<std::pair<UINT32, UINT32>, CPUID_RESULT> CpuidLeaves;
    std::map<UINT32, UINT64> Msrs;
    UINT64 Cr0 = 0, Cr3 = 0, Cr4 = 0;
    UINT64 DebugRegisters[8] = {};
    UINT64 Flags = 0;
    DESCRIPTOR_REGISTER Gdtr = {}, Idtr = {};
    UINT16 TaskRegister = 0, CodeSegment = 0, DataSegment = 0;
  } Saved;
  std::map<UINTN, UINT32> Apic;  // xAPIC registers by offset.
};

// Thrown out of a procedure to leave its processor busy for ever.
struct ProcessorHangs {};

class SimulatedMachine {
 public:
  // The first processor is the boot processor, and runs now. Vendor "GenuineIntel" unless Amd.
  void Start(std::vector<SimulatedProcessor> Processors, bool Amd = false);

  SimulatedProcessor& operator[](UINTN Index) { return mProcessors[Index]; }
  UINTN Running() const { return mRunning; }
  UINTN Count() const { return mProcessors.size(); }

  // Runs Action as processor Index, and comes back.
  void RunAs(UINTN Index, auto Action) {
    const UINTN Before = mRunning;
    SwitchTo(Index);
    try {
      Action();
    } catch (...) {
      SwitchTo(Before);
      throw;
    }
    SwitchTo(Before);
  }

  // The microcode update that the simulated processors load from MSR 0x79, by address.
  std::map<UINT64, UINT32> MicrocodeRevisions;

 private:
  void SwitchTo(UINTN Index);
  void SetCpuid(SimulatedProcessor& Processor, bool Amd);
  UINT64 ReadApic(UINT64 Address);
  void WriteApic(UINT64 Address, UINT64 Value);
  void OnWriteMsr(UINT32 Index, UINT64 Value);
  void Deliver(UINT32 Command, UINT32 Destination, bool Broadcast);
  void RunStartupCode(UINTN Index, UINT64 Base);
  void EmulateStartupCode(UINTN Index, UINT64 Base);

  // A thread of execution, on the processor that it runs as.
  struct Coroutine {
    ucontext_t Context;
    std::vector<UINT8> Stack;
    UINTN Processor = 0;
    bool Live = true;
    std::function<void()> Body;
    std::exception_ptr Failure;
  };
  static void Enter();
  void Resume(Coroutine& Thread);
  void Yield();
  void OnPause();
  void OnExchangeRoles();
  friend void IssueVmgExit();
  void OnVmgExit();
  void OnReturnToRealMode(UINT64 Base, UINT16 Code32, UINT16 Code16, UINT64 Stack);

  std::vector<SimulatedProcessor> mProcessors;
  UINTN mRunning = 0;
  Coroutine mMain;
  std::vector<std::unique_ptr<Coroutine>> mThreads;
  Coroutine* mCurrent = &mMain;
  Coroutine* mFirstToExchange = nullptr;
};
