// The firmware's half of the gate: a private stack, a private thread block and no interrupts.
//
// The library's functions check a stack guard at %fs:0x28. With the FS base left as the firmware
// has it (0), that is page 0, which may be unmapped once the OS owns low memory; so FS points at a
// block of our own for the length of the call. The library also writes below the stack pointer
// (the red zone), which an interrupt would overwrite, and nests more deeply than an MM stack
// allows: a nested SignedData of under 2 KB takes 16 KB.
#include <algorithm>
#include <cstddef>

#include <Base/Address.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>

#include "CryptGate.h"

extern "C" void CryptCallOnStack(CRYPT_GATE_ROUTINE Routine, void* Context, void* StackTop);

namespace {

constexpr UINT32 kFsBaseMsr = 0xC0000100;
constexpr UINTN kGateStackSize = 64 * 1024;
constexpr UINT64 kUnusedStackPattern = 0x5AFE57AC5AFE57AC;

// What the library finds through FS: a pointer to the block itself first, the guard at 0x28.
struct THREAD_BLOCK {
  THREAD_BLOCK* Self;
  UINT64 Reserved[4];
  UINT64 StackGuard;
  UINT64 Spare[10];
};
static_assert(offsetof(THREAD_BLOCK, StackGuard) == 0x28);

alignas(64) THREAD_BLOCK mThreadBlock;
alignas(16) UINT64 mGateStack[kGateStackSize / sizeof(UINT64)];
UINTN mLastDepth = 0;
UINTN mPeakDepth = 0;

void FillStack() { std::fill(std::begin(mGateStack), std::end(mGateStack), kUnusedStackPattern); }

// The stack grows down from its end, so the first word that changed marks the depth.
UINTN MeasureStack() {
  const auto* const Used = std::find_if(std::begin(mGateStack), std::end(mGateStack),
                                        [](UINT64 Word) { return Word != kUnusedStackPattern; });
  return static_cast<UINTN>(std::end(mGateStack) - Used) * sizeof(UINT64);
}

}  // namespace

bool CryptPlatformPrepare() {
  mThreadBlock.Self = &mThreadBlock;
  // The guard only has to be unlikely for an overflow to reproduce.
  mThreadBlock.StackGuard = ReadTsc() * 0x9E3779B97F4A7C15 | 0xFF;
  return true;
}

void CryptGateSwitch(CRYPT_GATE_ROUTINE Routine, void* Context) {
  InterruptGuard NoInterrupts;
  const UINT64 SavedFsBase = ReadMsr(kFsBaseMsr);
  WriteMsr(kFsBaseMsr, ToAddress(&mThreadBlock));
  FillStack();
  CryptCallOnStack(Routine, Context, std::end(mGateStack));
  WriteMsr(kFsBaseMsr, SavedFsBase);
  mLastDepth = MeasureStack();
  mPeakDepth = std::max(mPeakDepth, mLastDepth);
  // Too late to undo, but a full stack must not pass unnoticed.
  ASSERT_TEXT(mLastDepth < kGateStackSize, "the crypto library overran its stack");
}

UINTN CryptGateLastStackDepth() { return mLastDepth; }
UINTN CryptGatePeakStackDepth() { return mPeakDepth; }
