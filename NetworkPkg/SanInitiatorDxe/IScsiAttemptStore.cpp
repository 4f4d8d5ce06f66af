// Attempt variables made at first load.
#include "IScsiAttemptStore.h"

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolVector.h>

namespace {

constexpr UINTN kVariableNameSize = 16;

bool Lists(const PoolBytes& Order, UINT8 Index) {
  for (const UINT8 Listed : Order) {
    if (Listed == Index) return true;
  }
  return false;
}

EFI_STATUS StoreAttempt(UINT8 Index) {
  ISCSI_ATTEMPT_RECORD Attempt;
  IScsiDefaultAttempt(Index, Attempt);
  CHAR16 Name[kVariableNameSize];
  UnicodeFormatFromAscii(Name, "Attempt %d", UINTN{Index});
  const EFI_STATUS Status =
      gRT->SetVariable(Name, &kIScsiAttemptVendor, kVariableNvBs, sizeof Attempt, &Attempt);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR,
                      "%a: Failed to set variable (mPrivate->PortString) with Guid (%g): %r\n",
                      "IScsiCreateAttempts", &kIScsiAttemptVendor, Status);
  }
  return Status;
}

EFI_STATUS StoreOrder(PoolBytes& Order) {
  const EFI_STATUS Status = gRT->SetVariable(kIScsiInitialAttemptOrder, &kIScsiConfigGuid,
                                             kVariableNvBs, Order.size(), Order.data());
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "%a: Failed to set 'InitialAttemptOrder' with Guid (%g): %r\n",
                      "IScsiCreateAttempts", &kIScsiConfigGuid, Status);
  }
  return Status;
}

}  // namespace

void IScsiDefaultAttempt(UINT8 Index, ISCSI_ATTEMPT_RECORD& Attempt) {
  ZeroMem(&Attempt, sizeof Attempt);
  Attempt.AttemptConfigIndex = Index;
  Attempt.SessionConfigData.TargetPort = kIScsiDefaultPort;
  Attempt.SessionConfigData.ConnectTimeout = kIScsiDefaultConnectTimeout;
  Attempt.SessionConfigData.ConnectRetryCount = 0;
  Attempt.AuthenticationType = kIScsiAuthChap;
  Attempt.AuthConfig.CHAPType = kIScsiChapOneWay;
  AsciiFormat(Attempt.AttemptName, sizeof Attempt.AttemptName, "Attempt %d", UINTN{Index});
  Attempt.Active = 0;
}

EFI_STATUS IScsiCreateAttempts() {
  PoolBytes Order;
  const EFI_STATUS Read = GetVariableAllocated(kIScsiInitialAttemptOrder, kIScsiConfigGuid, Order);
  if (EFI_ERROR(Read) && Read != EFI_NOT_FOUND) return Read;
  for (UINT8 Index = 1; Index <= kIScsiMaxAttempts; ++Index) {
    if (Lists(Order, Index)) continue;
    RETURN_IF_ERROR(StoreAttempt(Index));
    RETURN_IF_ERROR(Order.Append(Index));
    RETURN_IF_ERROR(StoreOrder(Order));
  }
  return EFI_SUCCESS;
}

UINT8 IScsiPrefixLengthOfMask(const EFI_IPv4_ADDRESS& Mask) {
  const UINT32 Bits = (UINT32{Mask.Addr[0]} << 24) | (UINT32{Mask.Addr[1]} << 16) |
                      (UINT32{Mask.Addr[2]} << 8) | Mask.Addr[3];
  const UINT32 Ones = static_cast<UINT32>(__builtin_popcount(Bits));
  const UINT32 Contiguous = Ones == 0 ? 0 : ~UINT32{0} << (32 - Ones);
  return Bits == Contiguous ? static_cast<UINT8>(Ones) : 0;
}
