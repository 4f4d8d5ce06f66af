// Dynamic settings of the configuration database. <Settings.h> has their tokens:
//
//   const UINT16 DeviceId = PcdGet(PcdHostBridgeDeviceId);
//
// PEI modules reach the database through its PPI, other images through its protocol; the absence of
// either is an assertion. The protocol lies outside SMRAM, so MM images use it only while they
// start.
#pragma once

#include <type_traits>

#include <Base/Status.h>

struct PCD_PPI;
struct PCD_PROTOCOL;

PCD_PPI* LocatePcdPpi();
PCD_PROTOCOL* LocatePcdProtocol();

UINT8 PcdGet8(UINTN TokenNumber);
UINT16 PcdGet16(UINTN TokenNumber);
UINT32 PcdGet32(UINTN TokenNumber);
UINT64 PcdGet64(UINTN TokenNumber);
bool PcdGetBool(UINTN TokenNumber);

EFI_STATUS PcdSet8(UINTN TokenNumber, UINT8 Value);
EFI_STATUS PcdSet16(UINTN TokenNumber, UINT16 Value);
EFI_STATUS PcdSet32(UINTN TokenNumber, UINT32 Value);
EFI_STATUS PcdSet64(UINTN TokenNumber, UINT64 Value);
EFI_STATUS PcdSetBool(UINTN TokenNumber, bool Value);

// A token that knows its setting's type.
template <typename T>
struct PcdToken {
  UINTN Number;
};

inline UINT8 PcdGet(PcdToken<UINT8> Token) { return PcdGet8(Token.Number); }
inline UINT16 PcdGet(PcdToken<UINT16> Token) { return PcdGet16(Token.Number); }
inline UINT32 PcdGet(PcdToken<UINT32> Token) { return PcdGet32(Token.Number); }
inline UINT64 PcdGet(PcdToken<UINT64> Token) { return PcdGet64(Token.Number); }
inline bool PcdGet(PcdToken<bool> Token) { return PcdGetBool(Token.Number); }

inline EFI_STATUS PcdSet(PcdToken<UINT8> Token, UINT8 Value) {
  return PcdSet8(Token.Number, Value);
}
inline EFI_STATUS PcdSet(PcdToken<UINT16> Token, UINT16 Value) {
  return PcdSet16(Token.Number, Value);
}
inline EFI_STATUS PcdSet(PcdToken<UINT32> Token, UINT32 Value) {
  return PcdSet32(Token.Number, Value);
}
inline EFI_STATUS PcdSet(PcdToken<UINT64> Token, UINT64 Value) {
  return PcdSet64(Token.Number, Value);
}
inline EFI_STATUS PcdSet(PcdToken<bool> Token, bool Value) {
  return PcdSetBool(Token.Number, Value);
}

// For a setting that the firmware cannot do without: a failure is an assertion.
void AssertPcdStatus(EFI_STATUS PcdStatus);
template <typename T>
void PcdSetOrAssert(PcdToken<T> Token, std::type_identity_t<T> Value) {
  AssertPcdStatus(PcdSet(Token, Value));
}
