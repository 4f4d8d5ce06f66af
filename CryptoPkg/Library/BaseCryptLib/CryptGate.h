// The one way into the crypto library. OpenSSL nests deeply enough to take most of an MM stack and
// keeps state that one processor at a time may touch: the gate gives it a stack of its own with
// interrupts off for the length of one operation.
//
// The gate has two doors. The low-level calls (the digests, one AES block) need nothing started
// and report no errors, so they go through the plain gate, and an image that calls only them links
// nothing more. Everything else (DER templates, PKCS#7, keys, the random generator) needs the
// library started with its providers, and its error queue cleared afterwards: that door links the
// library's start-up, and with it every algorithm that the configuration keeps.
#pragma once

#include <type_traits>
#include <utility>

#include <Base/Types.h>

using CRYPT_GATE_ROUTINE = void (*)(void* Context);

// Runs Routine(Context) inside the gate, without starting the library. A call from inside the
// gate (the entropy source, say) runs directly.
void CryptGateRun(CRYPT_GATE_ROUTINE Routine, void* Context);

// Runs Routine(Context) inside the gate with the library started. The first call starts it; if
// that fails, Routine never runs and every operation keeps its failure result. After Routine, the
// library's error queue is cleared.
void CryptLibraryRun(CRYPT_GATE_ROUTINE Routine, void* Context);

// Whether the caller runs inside the gate: allocation must then keep interrupts off.
bool CryptGateIsActive();

// Runs Body through Door and returns its result, or Failure when Body did not run.
template <typename Step>
auto CryptGateCall(void (*Door)(CRYPT_GATE_ROUTINE, void*), std::invoke_result_t<Step&> Failure,
                   Step&& Body) {
  using Result = std::invoke_result_t<Step&>;
  struct Frame {
    std::remove_reference_t<Step>* Body;
    Result Value;
  } Call{&Body, Failure};
  Door(
      [](void* Context) {
        auto& Current = *static_cast<Frame*>(Context);
        Current.Value = (*Current.Body)();
      },
      &Call);
  return Call.Value;
}

// Runs Body inside the plain gate: for the library's low-level calls only.
template <typename Step>
auto InCryptGate(std::invoke_result_t<Step&> Failure, Step&& Body) {
  return CryptGateCall(CryptGateRun, Failure, std::forward<Step>(Body));
}

// Runs Body with the library started, or returns Failure when it cannot start.
template <typename Step>
auto InCryptLibrary(std::invoke_result_t<Step&> Failure, Step&& Body) {
  return CryptGateCall(CryptLibraryRun, Failure, std::forward<Step>(Body));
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
