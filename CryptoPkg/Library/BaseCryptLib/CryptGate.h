// The one way into the crypto library. OpenSSL nests deeply enough to take most of an MM stack and
// keeps state that one processor at a time may touch: the gate gives it a stack of its own with
// interrupts off for the length of one operation.
#pragma once

#include <type_traits>

#include <Base/Types.h>

using CRYPT_GATE_ROUTINE = void (*)(void* Context);

// Runs Routine(Context) inside the gate. The first call starts the crypto library; if that fails,
// Routine never runs and every operation keeps its failure result. After Routine, the library's
// error queue is cleared. A call from inside the gate (the entropy source, say) runs directly.
void CryptGateRun(CRYPT_GATE_ROUTINE Routine, void* Context);

// Whether the caller runs inside the gate: allocation must then keep interrupts off.
bool CryptGateIsActive();

// Runs Step inside the gate and returns its result, or Failure when the library cannot start.
template <typename Step>
auto InCryptGate(std::invoke_result_t<Step&> Failure, Step&& Body) {
  using Result = std::invoke_result_t<Step&>;
  struct Frame {
    std::remove_reference_t<Step>* Body;
    Result Value;
  } Call{&Body, Failure};
  CryptGateRun(
      [](void* Context) {
        auto& Current = *static_cast<Frame*>(Context);
        Current.Value = (*Current.Body)();
      },
      &Call);
  return Call.Value;
}

// --- Between the common gate and the phase's half of it -----------------------------------------

// Runs Routine(Context) on the phase's terms: in firmware on the private stack with interrupts
// off; on the host as a plain call.
void CryptGateSwitch(CRYPT_GATE_ROUTINE Routine, void* Context);

// Prepares the phase once, before the crypto library starts: the host routes the library's
// allocations to the pool here. FALSE stops the start.
bool CryptPlatformPrepare();

// The deepest the private stack went, in bytes, in the last operation and in any; 0 on the host.
UINTN CryptGateLastStackDepth();
UINTN CryptGatePeakStackDepth();
