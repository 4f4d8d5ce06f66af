// Loading the stored attempts of an interface when a controller starts: which attempts belong to
// it, their DHCP, their help lines on the form, and the counters of single-path and multi-path use.
#include <Library/AllocationLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/List.h>
#include <Support/PoolPtr.h>

#include "IScsiAttempt.h"
#include "IScsiAttemptStore.h"
#include "IScsiConfig.h"
#include "IScsiConfigEdit.h"
#include "IScsiConfigSave.h"
#include "IScsiDhcp.h"
#include "IScsiInitiatorName.h"
#include "IScsiStart.h"

namespace {

// The family of this start, as AutoConfigFamily names it.
UINT8 StartFamily() { return mPrivate->UsingIpv6 ? kIScsiFamily6 : kIScsiFamily4; }

// A stored string that fills its field has no NUL, and reading it as a C string would run into the
// next field; a 12-byte AttemptName therefore holds at most 11 characters.
bool Terminated(const CHAR8* Text, UINTN Size) {
  for (UINTN Index = 0; Index < Size; ++Index) {
    if (Text[Index] == '\0') return true;
  }
  return false;
}

// A stored record that a start can use as it stands; anything else is skipped, never a stop.
bool IsSound(const ISCSI_ATTEMPT_RECORD& Attempt) {
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  const ISCSI_CHAP_SETTINGS& Chap = Attempt.AuthConfig;
  return Session.IpMode <= kIScsiIpModeAutoconfig &&
         Terminated(Attempt.AttemptName, sizeof Attempt.AttemptName) &&
         Terminated(Attempt.MacString, sizeof Attempt.MacString) &&
         Terminated(Session.TargetName, sizeof Session.TargetName) &&
         Terminated(Session.TargetUrl, sizeof Session.TargetUrl) &&
         Terminated(Chap.CHAPName, sizeof Chap.CHAPName) &&
         Terminated(Chap.CHAPSecret, sizeof Chap.CHAPSecret) &&
         Terminated(Chap.ReverseCHAPName, sizeof Chap.ReverseCHAPName) &&
         Terminated(Chap.ReverseCHAPSecret, sizeof Chap.ReverseCHAPSecret);
}

// Compares as text, since the record keeps its interface as MacString: the VLAN id and address of
// Nic are formatted, the stored string is widened to CHAR16, and the two must be equal.
bool BelongsTo(const ISCSI_ATTEMPT_RECORD& Attempt, const ISCSI_NIC_RECORD& Nic) {
  CHAR16 Mine[kIScsiKeywordTextLength];
  CHAR16 Stored[kIScsiKeywordTextLength];
  IScsiMacToText(Mine, kIScsiKeywordTextLength, Nic.VlanId, Nic.HwAddressSize, Nic.MacAddress.Addr);
  IScsiWiden(Attempt.MacString, sizeof Attempt.MacString, Stored, kIScsiKeywordTextLength);
  return StrCompare(Mine, Stored) == 0;
}

// DHCP of the given family for the attempt; DhcpSucceeded tells how it went.
void RunDhcp(const ISCSI_CONTROLLER_RECORD& Private, ISCSI_ATTEMPT_RECORD& Attempt, bool Ipv6) {
  Attempt.DhcpSucceeded = 0;
  const EFI_STATUS Status = Ipv6 ? IScsiRunDhcp6(Private.Image, Private.Controller, Attempt)
                                 : IScsiRunDhcp4(Private.Image, Private.Controller, Attempt);
  if (!EFI_ERROR(Status)) Attempt.DhcpSucceeded = 1;
}

// An attempt loaded by an earlier start, of this interface or of the other IP version.
void RefreshLoaded(const ISCSI_CONTROLLER_RECORD& Private, ISCSI_ATTEMPT_RECORD& Attempt) {
  ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  const bool Ipv6 = mPrivate->UsingIpv6 != 0;
  if (Session.Enabled == kIScsiDisabled) return;
  if (Session.IpMode == kIScsiIpModeAutoconfig && !Attempt.AutoConfigSucceeded) {
    // This family has already had its try. An attempt marked 3 by an IPv4 start, for example, gets
    // past this line only on an IPv6 start, which marks it 4 and runs DHCPv6.
    if (Attempt.AutoConfigFamily == StartFamily()) return;
    Attempt.AutoConfigFamily = StartFamily();
    Session.InitiatorInfoViaDhcp = 1;
    Session.TargetInfoViaDhcp = 1;
    RunDhcp(Private, Attempt, Ipv6);
  } else {
    // DHCP is repeated only for an attempt that uses it, has not logged in and belongs to the
    // interface now starting.
    if (!Session.InitiatorInfoViaDhcp || Attempt.LoginSucceeded ||
        Attempt.NicIndex != mPrivate->CurrentNicIndex) {
      return;
    }
    Attempt.DhcpSucceeded = 0;
    if (!Ipv6 && Session.IpMode == kIScsiIpMode4) RunDhcp(Private, Attempt, false);
    if (Ipv6 && Session.IpMode == kIScsiIpMode6) RunDhcp(Private, Attempt, true);
  }
  IScsiWriteAttempt(Attempt);
}

// Prepares a record read from its variable for this start.
void PrepareStored(const ISCSI_CONTROLLER_RECORD& Private, ISCSI_ATTEMPT_RECORD& Attempt) {
  ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  const bool Ipv6 = mPrivate->UsingIpv6 != 0;
  // The variable holds results of an earlier start, so the fields that describe the current one
  // are set afresh.
  Attempt.NicIndex = mPrivate->CurrentNicIndex;
  Attempt.DhcpSucceeded = 0;
  Attempt.IbftEligible = mPrivate->MpioEnabled;
  Attempt.LoginSucceeded = 0;
  if (Session.IpMode == kIScsiIpModeAutoconfig) {
    Session.InitiatorInfoViaDhcp = 1;
    Session.TargetInfoViaDhcp = 1;
    Attempt.AutoConfigSucceeded = 0;
    Attempt.AutoConfigFamily = StartFamily();
  }
  if (Session.Enabled == kIScsiDisabled || !Session.InitiatorInfoViaDhcp) return;
  const bool Auto = Session.IpMode == kIScsiIpModeAutoconfig;
  // Autoconfig follows the IP version of the start, while a fixed mode runs DHCP only when its own
  // version is starting.
  if (!Ipv6 && (Session.IpMode == kIScsiIpMode4 || Auto)) RunDhcp(Private, Attempt, false);
  if (Ipv6 && (Session.IpMode == kIScsiIpMode6 || Auto)) RunDhcp(Private, Attempt, true);
  IScsiWriteAttempt(Attempt);
}

// Runs when a record is first loaded; RefreshLoaded does not count it again. One multi-path
// attempt is enough to set MpioEnabled, which IScsiLoadAttempts checks before the single-path
// count.
void CountLoaded(const ISCSI_ATTEMPT_RECORD& Attempt) {
  switch (Attempt.SessionConfigData.Enabled) {
    case kIScsiEnabledForMpio:
      ++mPrivate->MpioCount;
      mPrivate->MpioEnabled = 1;
      if (Attempt.AuthenticationType == kIScsiAuthKerberos) ++mPrivate->KerberosMpioCount;
      break;
    case kIScsiEnabled:
      ++mPrivate->SinglePathCount;
      break;
    default:
      break;
  }
}

// Reads "Attempt %d" of Number and adds it when it is active on the current interface.
EFI_STATUS LoadStored(const ISCSI_CONTROLLER_RECORD& Private, const ISCSI_NIC_RECORD& Nic,
                      UINT8 Number) {
  PoolPtr<ISCSI_ATTEMPT_RECORD> Attempt;
  // The order of the tests matters: the record exists only after a successful read, and BelongsTo
  // needs the MacString that IsSound has found terminated. A record that fails one of them is
  // passed over with success.
  if (EFI_ERROR(IScsiReadAttempt(Number, Attempt)) || !IsSound(*Attempt) || !Attempt->Active ||
      !BelongsTo(*Attempt, Nic)) {
    return EFI_SUCCESS;
  }
  PrepareStored(Private, *Attempt);
  Attempt->HelpStringId =
      IScsiStoreAttemptHelp(*Attempt, Nic, Attempt->SessionConfigData.Enabled, true, 0);
  // Unlike an unsuitable record, this ends the whole load; the attempt is freed by its PoolPtr
  // before it is counted or linked.
  if (Attempt->HelpStringId == 0) return EFI_OUT_OF_RESOURCES;
  CountLoaded(*Attempt);
  // Release hands the record over to the list, so this must be the last use of Attempt here.
  IScsiLinkAttempt(Attempt.Release());
  return EFI_SUCCESS;
}

// Moves each listed attempt to the tail in turn. With order 3, 1 and a list 1, 2, 3 the steps give
// 1, 2, 3 and then 2, 3, 1; attempts missing from the order end up in front.
void SortByOrder(const UINT8* Order, UINTN Count) {
  for (UINTN Index = 0; Index < Count; ++Index) {
    ISCSI_ATTEMPT_RECORD* Attempt = IScsiFindAttemptByIndex(Order[Index]);
    if (Attempt == nullptr) continue;
    UnlinkNode(&Attempt->Link);
    InsertNodeAtTail(&mPrivate->AttemptConfigs, &Attempt->Link);
  }
}

EFI_STATUS ReadInitiatorName() {
  UINTN Size = sizeof mPrivate->InitiatorName;
  RETURN_IF_ERROR(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, mPrivate->InitiatorName));
  mPrivate->InitiatorNameLength = Size;
  return EFI_SUCCESS;
}

EFI_STATUS LoadEach(const ISCSI_CONTROLLER_RECORD& Private, const UINT8* Order, UINTN Count) {
  const ISCSI_NIC_RECORD* Nic = IScsiFindNicByIndex(mPrivate->CurrentNicIndex);
  if (Nic == nullptr) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < Count; ++Index) {
    ISCSI_ATTEMPT_RECORD* Loaded = IScsiFindAttemptByIndex(Order[Index]);
    // A number already in the list is refreshed in place; reading it again would link a second
    // record for the same attempt.
    if (Loaded != nullptr) {
      RefreshLoaded(Private, *Loaded);
    } else {
      RETURN_IF_ERROR(LoadStored(Private, *Nic, Order[Index]));
    }
  }
  SortByOrder(Order, Count);
  return IScsiRefreshAttemptList();
}

}  // namespace

// Leaves Buffer null and Size 0 when the variable is missing or memory runs out. If only the
// second read fails, Buffer is set while Size stays 0, so the caller must decide by Buffer, not
// Size, whether to free.
void IScsiReadConfigVariable(const CHAR16* Name, void** Buffer, UINTN* Size) {
  *Buffer = nullptr;
  *Size = 0;
  UINTN Needed = 0;
  if (gRT->GetVariable(Name, &kIScsiConfigGuid, nullptr, &Needed, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return;
  }
  void* Data = AllocZeroPool(Needed);
  if (Data == nullptr) return;
  *Buffer = Data;
  if (!EFI_ERROR(gRT->GetVariable(Name, &kIScsiConfigGuid, nullptr, &Needed, Data))) *Size = Needed;
}

// Each byte of the order variable is one attempt number, so its size in bytes is also the count.
EFI_STATUS IScsiLoadAttempts(ISCSI_CONTROLLER_RECORD& Private) {
  void* Order = nullptr;
  UINTN Count = 0;
  IScsiReadConfigVariable(kIScsiAttemptOrder, &Order, &Count);
  if (Count == 0) {
    if (Order != nullptr) ReleasePool(Order);
    return EFI_NOT_FOUND;
  }
  EFI_STATUS Status = ReadInitiatorName();
  if (!EFI_ERROR(Status)) Status = LoadEach(Private, static_cast<const UINT8*>(Order), Count);
  ReleasePool(Order);
  RETURN_IF_ERROR(Status);
  // Multi-path use needs no single-path attempt, and ValidSinglePathCount is then left as it was.
  if (mPrivate->MpioEnabled) return EFI_SUCCESS;
  if (mPrivate->SinglePathCount == 0) return EFI_NOT_FOUND;
  mPrivate->ValidSinglePathCount = mPrivate->SinglePathCount;
  return EFI_SUCCESS;
}
