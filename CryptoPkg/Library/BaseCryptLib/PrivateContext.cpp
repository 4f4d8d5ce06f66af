// The firmware's half of the gate: a private stack and no interrupts.
//
// The library nests more deeply than the callers' stacks are meant to hold: a SignedData nested 40
// deep, of under 2 KB, takes 13 KB, most of an MM stack. Its allocations go to the phase's pool,
// which in DXE may turn interrupts on again; the C library below keeps them off inside the gate.
#include <algorithm>

#include <Library/CpuLib.h>
#include <Library/DebugLib.h>

#include "CryptGate.h"

extern "C" void CryptCallOnStack(CRYPT_GATE_ROUTINE Routine, void* Context, void* StackTop);

namespace {

constexpr UINTN kGateStackSize = 64 * 1024;
constexpr UINT64 kUnusedStackPattern = 0x5AFE57AC5AFE57AC;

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

bool CryptPlatformPrepare() { return true; }

void CryptGateSwitch(CRYPT_GATE_ROUTINE Routine, void* Context) {
  InterruptGuard NoInterrupts;
  FillStack();
  CryptCallOnStack(Routine, Context, std::end(mGateStack));
  mLastDepth = MeasureStack();
  mPeakDepth = std::max(mPeakDepth, mLastDepth);
  // Too late to undo, but a full stack must not pass unnoticed.
  ASSERT_TEXT(mLastDepth < kGateStackSize, "the crypto library overran its stack");
}

UINTN CryptGateLastStackDepth() { return mLastDepth; }
UINTN CryptGatePeakStackDepth() { return mPeakDepth; }
