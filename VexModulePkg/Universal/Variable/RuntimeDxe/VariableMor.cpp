// The memory-overwrite request and its lock. This module owns every write of both variables: the
// lock, and its key, live in SMRAM only; on flash the lock variable holds 0 unlocked, 1 locked or
// 2 locked with a key. Without a TPM the scheme is not offered, and both variables are removed and
// locked at the end of DXE.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

#include "Variable.h"

namespace {

constexpr EFI_GUID kMorControlGuid = "E20939BE-32D4-41BE-A150-897F85D49829"_guid;
constexpr EFI_GUID kMorLockGuid = "BB983CCF-151D-40E1-A07B-4A17BE168292"_guid;
constexpr CHAR16 kMorControlName[] = u"MemoryOverwriteRequestControl";
constexpr CHAR16 kMorLockName[] = u"MemoryOverwriteRequestControlLock";
constexpr EFI_GUID kTcg2ProtocolGuid = "607F766C-7455-42BE-930B-E4D76DB2720F"_guid;
constexpr EFI_GUID kTcgProtocolGuid = "F541796D-A62E-4954-A775-9584F61B9CDD"_guid;
constexpr UINT32 kMorAttributes = kVariableNvBsRt;
constexpr UINTN kKeySize = 8;

// What the lock variable holds, and the lock's own state.
enum : UINT8 { kUnlocked = 0, kLockedWithoutKey = 1, kLockedWithKey = 2 };
enum : UINT32 { kStateUnlocked = 0, kStateLocked = 1 };

struct MorState {
  bool MorLockInitializationRequired;
  UINT32 MorLockState = kStateUnlocked;
  UINT8 MorLockKey[kKeySize];
  bool MorLockKeyEmpty = true;
  bool MorLockPassThru;  // The module writes the lock variable itself.
  bool MorPassThru;      // The module deletes the control variable itself.
};

constinit MorState mMor{};

bool IsVariable(const CHAR16* Name, const EFI_GUID& Guid, const CHAR16* Expected,
                const EFI_GUID& ExpectedGuid) {
  return Guid == ExpectedGuid && StrCompare(Name, Expected) == 0;
}

// Compares in a time that does not depend on where the bytes differ.
bool SameKey(const UINT8* Left, const UINT8* Right) {
  UINT8 Difference = 0;
  for (UINTN Index = 0; Index < kKeySize; ++Index) Difference |= Left[Index] ^ Right[Index];
  return Difference == 0;
}

void ForgetKey() {
  SetMem(mMor.MorLockKey, sizeof mMor.MorLockKey, 0);
  mMor.MorLockKeyEmpty = true;
}

EFI_STATUS SetMorLockVariable(UINT8 Value) {
  mMor.MorLockPassThru = true;
  const EFI_STATUS Status =
      VariableServiceSetVariable(kMorLockName, &kMorLockGuid, kMorAttributes, 1, &Value);
  mMor.MorLockPassThru = false;
  return Status;
}

std::optional<EFI_STATUS> CheckLockWrite(UINT32 Attributes, UINTN PayloadSize,
                                         const UINT8* Payload) {
  if (Payload == nullptr || PayloadSize == 0 || Attributes == 0) {
    if (mMor.MorLockPassThru) return std::nullopt;
    return EFI_WRITE_PROTECTED;
  }
  if (Attributes != kMorAttributes || (PayloadSize != 1 && PayloadSize != kKeySize))
    return EFI_INVALID_PARAMETER;
  if (mMor.MorLockPassThru) return std::nullopt;
  if (mMor.MorLockState == kStateUnlocked) {
    if (PayloadSize == 1) {
      if (Payload[0] != kUnlocked && Payload[0] != kLockedWithoutKey) return EFI_INVALID_PARAMETER;
      RETURN_IF_ERROR(SetMorLockVariable(Payload[0]));
      if (Payload[0] == kLockedWithoutKey) mMor.MorLockState = kStateLocked;
      return EFI_SUCCESS;
    }
    RETURN_IF_ERROR(SetMorLockVariable(kLockedWithKey));
    CopyMem(mMor.MorLockKey, Payload, kKeySize);
    mMor.MorLockKeyEmpty = false;
    mMor.MorLockState = kStateLocked;
    return EFI_SUCCESS;
  }
  if (mMor.MorLockKeyEmpty || PayloadSize != kKeySize) return EFI_ACCESS_DENIED;
  if (SameKey(Payload, mMor.MorLockKey)) {
    RETURN_IF_ERROR(SetMorLockVariable(kUnlocked));
    mMor.MorLockState = kStateUnlocked;
    ForgetKey();
    return EFI_SUCCESS;
  }
  // One wrong key keeps the lock until the next boot.
  ForgetKey();
  return EFI_ACCESS_DENIED;
}

std::optional<EFI_STATUS> CheckControlWrite(UINT32 Attributes, UINTN PayloadSize,
                                            const UINT8* Payload) {
  if ((Attributes == 0 || PayloadSize == 0) && mMor.MorPassThru) return std::nullopt;
  if (Attributes != kMorAttributes || Payload == nullptr || PayloadSize != 1)
    return EFI_INVALID_PARAMETER;
  if (mMor.MorLockState == kStateLocked) return EFI_ACCESS_DENIED;
  return std::nullopt;
}

}  // namespace

void ResetMor() { mMor = {}; }

void MorLockRequireInitialization() { mMor.MorLockInitializationRequired = true; }

std::optional<EFI_STATUS> SetVariableCheckHandlerMor(const CHAR16* Name, const EFI_GUID& Guid,
                                                     UINT32 Attributes, UINTN PayloadSize,
                                                     const void* Payload) {
  const auto* const Bytes = static_cast<const UINT8*>(Payload);
  if (IsVariable(Name, Guid, kMorLockName, kMorLockGuid))
    return CheckLockWrite(Attributes, PayloadSize, Bytes);
  if (IsVariable(Name, Guid, kMorControlName, kMorControlGuid))
    return CheckControlWrite(Attributes, PayloadSize, Bytes);
  return std::nullopt;
}

void MorLockInitAtEndOfDxe() {
  // Without the write service the boot goes on, with the variables as they are.
  if (!mMor.MorLockInitializationRequired) {
    WriteDebugMessage(DEBUG_ERROR, "%a: the variable write service did not start\n",
                      "MorLockInitAtEndOfDxe");
    return;
  }
  UINTN Size = 0;
  const EFI_STATUS Probe =
      VariableServiceGetVariable(kMorControlName, &kMorControlGuid, nullptr, &Size, nullptr);
  ASSERT_TEXT(EFI_ERROR(Probe), "(((INTN)(RETURN_STATUS)(MorStatus)) < 0)");
  if (Probe == EFI_BUFFER_TOO_SMALL) {
    void* Tpm = nullptr;
    if (gBS->LocateProtocol(&kTcg2ProtocolGuid, nullptr, &Tpm) == EFI_SUCCESS ||
        gBS->LocateProtocol(&kTcgProtocolGuid, nullptr, &Tpm) == EFI_SUCCESS) {
      SetMorLockVariable(kUnlocked);
      return;
    }
    WriteDebugMessage(DEBUG_WARN, "%a: deleting unexpected / unsupported variable %g:%s\n",
                      "MorLockInitAtEndOfDxe", &kMorControlGuid, kMorControlName);
    mMor.MorPassThru = true;
    VariableServiceSetVariable(kMorControlName, &kMorControlGuid, 0, 0, nullptr);
    mMor.MorPassThru = false;
  }
  LockVariableRequest(kMorControlName, &kMorControlGuid);
  mMor.MorLockPassThru = true;
  VariableServiceSetVariable(kMorLockName, &kMorLockGuid, 0, 0, nullptr);
  mMor.MorLockPassThru = false;
  LockVariableRequest(kMorLockName, &kMorLockGuid);
}
