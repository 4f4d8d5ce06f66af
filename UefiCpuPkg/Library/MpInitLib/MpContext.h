// What the boot processor and the application processors share while PEI starts and drives them:
// the MP context, one slot per processor, and the exchange record of the start-up code.
#pragma once

#include <Base/Address.h>
#include <Library/HardwareLib.h>
#include <Library/MtrrLib.h>
#include <Library/SynchronizationLib.h>
#include <Pi/ApProcedure.h>

// Written into a processor's start signal to release it; the processor clears it to acknowledge.
inline constexpr UINT32 kApStartSignal = 0x50415453;  // "STAP"
inline constexpr UINTN kApStackSize = 0x8000;
inline constexpr UINTN kApResetStackSize = 128;  // For each possible processor, under SEV-ES.
inline constexpr UINT64 kNoWakeupBuffer = ~UINT64{0};

enum AP_INIT_STATE : UINT32 { ApInitConfig = 1, ApInitResync = 2, ApInitComplete = 3 };
enum CPU_STATE : UINT32 { ApIdle, ApReady, ApBusy, ApFinished, ApDisabled };
inline constexpr UINT8 kApLoopHalt = 1;

// Later phases read an array of these.
struct [[gnu::packed]] CPU_INFO_IN_HOB {
  UINT32 InitialApicId;
  UINT32 ApicId;
  UINT32 Health;  // The self-test result; 0 is healthy.
  UINT64 ApTopOfStack;
};
static_assert(sizeof(CPU_INFO_IN_HOB) == 20);

// Where the start-up code keeps its parts; the offsets are fixed by StartupCode.S.
struct MP_ADDRESS_MAP {
  UINT64 StartupCode;
  UINT64 LongModeEntryOffset;
  UINT64 StartupCodeSize;
  UINT64 ParkingCode;
  UINT64 ParkingCodeSize;
  UINT64 ProtectedModeEntryOffset;
  UINT64 RealModeSwitchSize;
  UINT64 RealModeSwitchOffset;
  UINT64 HighRealModeSwitchOffset;
  UINT64 RealModeSwitch16Offset;
  UINT64 RealModeSwitch16Size;
};

inline constexpr UINT64 kProtectedModeEntryOffset = 0x41;
inline constexpr UINT64 kLongModeEntryOffset = 0xA7;
inline constexpr UINT64 kStartupCodeSize = 0x274;
inline constexpr UINT64 kRealModeSwitchSize = 0x98;
inline constexpr UINT64 kExchangeOffset = kStartupCodeSize + kRealModeSwitchSize;  // 0x30C

// Filled by the boot processor behind the start-up code; the offsets are the start-up code's.
struct [[gnu::packed]] AP_WAKEUP_EXCHANGE {
  UINT64 SpinLock;  // APs take it with an exchange of 0xFF.
  UINT64 StackBase;
  UINT64 StackSlotSize;
  UINT64 ApEntryFunction;
  DESCRIPTOR_REGISTER Gdtr;
  DESCRIPTOR_REGISTER Idtr;
  UINT64 WakeupBufferBase;
  UINT64 LongModeEntryOffset;
  UINT64 NextApIndex;
  UINT64 CodeSelector;
  UINT64 DataSelector;
  UINT64 NxEnable;
  UINT64 PageTableRoot;
  UINT64 InitFlag;
  UINT64 CpuInfoTable;
  UINT64 ApsExecuting;  // Changed only atomically; the start-up code keeps it 8-byte aligned.
  UINT64 MpData;
  UINT64 FpuInitFunction;
  UINT32 ProtectedModeEntry;  // With the selector, a far pointer.
  UINT16 ProtectedModeSelector;
  UINT32 LongModeEntry;
  UINT16 LongModeSelector;
  UINT8 Use5LevelPaging;
  UINT8 SevEsActive;
  UINT64 GhcbArea;
};
static_assert(sizeof(AP_WAKEUP_EXCHANGE) == 170);
static_assert(offsetof(AP_WAKEUP_EXCHANGE, Idtr) == 0x2A);
static_assert(offsetof(AP_WAKEUP_EXCHANGE, ApsExecuting) == 0x7C);
static_assert(offsetof(AP_WAKEUP_EXCHANGE, ProtectedModeEntry) == 0x94);
static_assert(offsetof(AP_WAKEUP_EXCHANGE, LongModeEntry) == 0x9A);
static_assert(offsetof(AP_WAKEUP_EXCHANGE, GhcbArea) == 0xA2);
static_assert((kExchangeOffset + offsetof(AP_WAKEUP_EXCHANGE, ApsExecuting)) % 8 == 0);

// ALIGN_UP(code and exchange, 16), then a reset stack for each possible processor.
constexpr UINTN ApResetVectorSize(UINTN PossibleProcessors) {
  return AlignUp(kExchangeOffset + sizeof(AP_WAKEUP_EXCHANGE), 16) +
         kApResetStackSize * PossibleProcessors;
}

struct CPU_VOLATILE_REGISTERS {
  UINT64 Cr0;
  UINT64 Cr3;
  UINT64 Cr4;
  UINT64 Dr0, Dr1, Dr2, Dr3, Dr6, Dr7;
  DESCRIPTOR_REGISTER Gdtr;
  DESCRIPTOR_REGISTER Idtr;
  UINT16 Tr;
};

struct CPU_AP_ENTRY {
  SPIN_LOCK ApLock;  // Taken for every change of State.
  volatile UINT32* StartSignal;
  volatile EFI_AP_PROCEDURE ApFunction;
  void* volatile ApFunctionArgument;
  bool CpuHealthy;
  volatile CPU_STATE State;
  CPU_VOLATILE_REGISTERS VolatileRegisters;
  bool Waiting;
  volatile bool* Finished;  // Always null in PEI.
  UINT64 ExpectedTime, CurrentTime, TotalTime;
  UINT32 ProcessorSignature;
  UINT8 PlatformId;
  UINT64 MicrocodeEntryAddr;
};

// Its layout is that of ExchangeProcessorRole.
struct CPU_EXCHANGE_ROLE_INFO {
  volatile UINT8 State;
  UINT64 StackPointer;
  DESCRIPTOR_REGISTER Gdtr;
  DESCRIPTOR_REGISTER Idtr;
};
static_assert(offsetof(CPU_EXCHANGE_ROLE_INFO, Gdtr) == 16);
static_assert(offsetof(CPU_EXCHANGE_ROLE_INFO, Idtr) == 26);

// One per image. The first three fields are read by later phases; the rest is this library's.
struct MP_CONTEXT {
  UINT64 CpuInfoInHob;
  volatile UINT32 CpuCount;
  volatile UINT32 BspNumber;

  SPIN_LOCK MpLock;  // Serialises the messages of application processors.
  UINT64 StackArea;
  UINT64 StackSlotSize;
  MP_ADDRESS_MAP AddressMap;
  UINT64 WakeupBuffer;  // kNoWakeupBuffer until one is chosen.
  UINT64 WakeupBufferHigh;
  UINT64 BackupBuffer;
  UINT64 BackupBufferSize;
  volatile UINT32 FinishedCount;
  UINT32 RunningCount;
  bool SingleThread;
  EFI_AP_PROCEDURE Procedure;
  void* ProcedureArgument;
  UINT64 ExpectedTime, CurrentTime, TotalTime;
  UINT64 FailedCpuList;
  volatile UINT32 InitFlag;
  volatile bool SwitchBspFlag;
  UINT64 NewBspNumber;
  CPU_EXCHANGE_ROLE_INFO BspRole;
  CPU_EXCHANGE_ROLE_INFO ApRole;
  MTRR_FULL_SETTINGS MtrrTable;
  UINT8 ApLoopMode;
  UINT8 ApTargetCState;
  CPU_AP_ENTRY* Slots;
  AP_WAKEUP_EXCHANGE* Exchange;
  UINT32 TimerCount;
  UINTN TimerDivisor;
  UINT8 TimerVector;
  bool TimerPeriodic;
  bool TimerEnabled;
  UINT64 MicrocodePatchAddress;
  UINT64 MicrocodePatchRegionSize;
  bool WakeByInitSipiSipi;
  bool SevEsActive;
  UINT64 SevEsApBuffer;
  UINT64 SevEsResetStackTop;
  MP_CONTEXT* volatile NextContext;
  UINT64 GhcbBase;
  // The settings that the wake-up needs, read once on the boot processor.
  UINT32 BootCpuCount;
  UINT32 PossibleCpuCount;

  CPU_INFO_IN_HOB* CpuInfo() const { return ToPointer<CPU_INFO_IN_HOB>(CpuInfoInHob); }
  CPU_AP_ENTRY& Slot(UINTN Number) const { return Slots[Number]; }
};
static_assert(offsetof(MP_CONTEXT, CpuCount) == 8 && offsetof(MP_CONTEXT, BspNumber) == 12);

// --- The processors' states (ApMain.cpp) ---

CPU_STATE GetApState(CPU_AP_ENTRY& Slot);
void SetApState(CPU_AP_ENTRY& Slot, CPU_STATE State);

void SaveVolatileRegisters(CPU_VOLATILE_REGISTERS& Registers);
void RestoreVolatileRegisters(const CPU_VOLATILE_REGISTERS& Registers, bool DebugRegisters);

// Fills the processor's CPU_INFO_IN_HOB and slot from the running processor.
void InitializeApSlot(MP_CONTEXT& Context, UINTN Number, UINT32 Bist, UINT64 ApTopOfStack);

// The slot whose current APIC ID is the running processor's.
EFI_STATUS GetProcessorNumberByApicId(const MP_CONTEXT& Context, UINTN& Number);

// On the boot processor from its HOB, on the others from behind their IDT.
MP_CONTEXT& GetMpContext();

// An application processor no longer runs in the wake-up buffer.
void DecrementApsExecuting(AP_WAKEUP_EXCHANGE* Exchange);

// Under SEV-ES, where an application processor waits between requests: held by the hypervisor
// until a start-up IPI, then back through the start-up code.
[[noreturn]] void HoldUntilWoken(MP_CONTEXT& Context, AP_WAKEUP_EXCHANGE* Exchange, UINTN Number);

// Calls the buffer's way back to real mode, which enters the start-up code at its beginning with
// these code selectors and stack.
[[noreturn]] void ReturnToStartupCode(UINT64 WakeupBuffer, UINT16 Code32, UINT16 Code16,
                                      UINT64 Stack);

// Entered by every application processor from the start-up code; never returns.
extern "C" [[noreturn]] void EFIAPI ApMainProcedure(AP_WAKEUP_EXCHANGE* Exchange, UINTN ApIndex);
// Called by the start-up code before anything else that uses SSE.
extern "C" void EFIAPI InitializeApFpu();

// --- Waking them (Wakeup.cpp) ---

// Broadcast, or to ProcessorNumber alone. Disabled processors stay asleep unless WakeDisabledAps.
void WakeApplicationProcessors(MP_CONTEXT& Context, bool Broadcast, UINTN ProcessorNumber,
                               EFI_AP_PROCEDURE Procedure, void* Argument, bool WakeDisabledAps);
void TimedWaitForApFinish(MP_CONTEXT& Context, UINT32 FinishedApLimit,
                          UINT32 TimeLimitMicroseconds);
void ResetProcessorToIdle(MP_CONTEXT& Context, UINTN Number);

// A time-out of 0 ticks never expires.
UINT64 CalculateTimeout(UINTN Microseconds, UINT64& CurrentTime);
bool CheckTimeout(UINT64& CurrentTime, UINT64& TotalTime, UINT64 Timeout);

// The highest 4 KiB-aligned range of usable RAM below 1 MiB that no allocation covers, or
// kNoWakeupBuffer.
UINT64 ChooseWakeupBuffer(UINTN Size);

// --- Microcode and MTRRs (Microcode.cpp) ---

void FindMicrocodeRegion(MP_CONTEXT& Context);
void MicrocodeDetect(MP_CONTEXT& Context, UINTN ProcessorNumber);
void EFIAPI ApInitializeSync(void* Context);

// --- The start-up code (StartupCode.S) and the role exchange (RoleExchange.S) ---

extern "C" const UINT8 ApStartupCode[];
extern "C" const UINT8 ApStartupCodeEnd[];
extern "C" const UINT8 ApParkingCode[];
extern "C" void EFIAPI ExchangeProcessorRole(CPU_EXCHANGE_ROLE_INFO* MyInfo,
                                             CPU_EXCHANGE_ROLE_INFO* OthersInfo);
