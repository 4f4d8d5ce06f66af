// "Save Changes", the counters, and deleting and ordering attempts.
#include "IScsiConfigSave.h"

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolVector.h>

#include "IScsiAttemptStore.h"
#include "IScsiConfigEdit.h"
#include "IScsiDriver.h"

namespace {

using Data = ISCSI_CONFIG_IFR_NVDATA;

EFI_STATUS Refuse(const CHAR16* Message) {
  IScsiPopUp(Message);
  return EFI_INVALID_PARAMETER;
}

// Of a field of the packed record, which may be unaligned.
UINT32 Ip4Of(const void* Address) {
  UINT32 Value;
  CopyMem(&Value, Address, sizeof(Value));
  return Value;
}

EFI_STATUS CheckTarget(const Data& Page, const ISCSI_ATTEMPT_RECORD& Current) {
  const ISCSI_SESSION_SETTINGS& Session = Current.SessionConfigData;
  if (Session.TargetIsUrl != 0) {
    if (Session.TargetUrl[0] == 0) return Refuse(u"iSCSI target Url should not be NULL!");
  } else {
    EFI_IP_ADDRESS Target;
    CopyMem(&Target, &Session.TargetIp, sizeof(Target));
    if (!IScsiTargetIpIsUsable(Page.IpMode, Target)) return Refuse(u"Target IP is invalid!");
  }
  if (Session.TargetName[0] == 0) return Refuse(u"iSCSI target name is NULL!");
  return EFI_SUCCESS;
}

EFI_STATUS CheckPage(const Data& Page, const ISCSI_ATTEMPT_RECORD& Current) {
  const ISCSI_SESSION_SETTINGS& Session = Current.SessionConfigData;
  UINT16 Timeout;
  CopyMem(&Timeout, &Page.ConnectTimeout, sizeof(Timeout));
  if (Timeout < 100) {
    return Refuse(u"Connection Establishing Timeout is less than minimum value 100ms.");
  }
  UINT32 Mask, Gateway = Ip4Of(&Session.Gateway);
  CopyMem(&Mask, &Session.SubnetMask, sizeof(Mask));
  if (Page.InitiatorInfoFromDhcp == 0 && Gateway != 0) {
    if (Mask == 0) return Refuse(u"Gateway address is set but subnet mask is zero.");
    if ((Mask & (Gateway ^ Ip4Of(&Session.LocalIp))) != 0) {
      return Refuse(u"Local IP and Gateway are not in the same subnet.");
    }
  }
  if (Page.TargetInfoFromDhcp == 0 && Page.IpMode <= kIScsiIpMode6) {
    RETURN_IF_ERROR(CheckTarget(Page, Current));
  }
  if (Page.AuthenticationType == kIScsiAuthChap) {
    if (Page.CHAPName[0] == 0 || Page.CHAPSecret[0] == 0) {
      return Refuse(u"CHAP Name or CHAP Secret is invalid!");
    }
    if (Page.CHAPType == kIScsiChapMutual &&
        (Page.ReverseCHAPName[0] == 0 || Page.ReverseCHAPSecret[0] == 0)) {
      return Refuse(u"Reverse CHAP Name or Reverse CHAP Secret is invalid!");
    }
  }
  return EFI_SUCCESS;
}

void WarnSameNic(const ISCSI_ATTEMPT_RECORD& Current, UINT8 Enabled, const CHAR8* Format) {
  const ISCSI_ATTEMPT_RECORD* Other = IScsiFindAttemptOnSameNic(Current, Enabled);
  if (Other == nullptr) return;
  CHAR16 Mine[13], Theirs[13], Text[128];
  IScsiWiden(Current.AttemptName, sizeof(Current.AttemptName), Mine, 13);
  IScsiWiden(Other->AttemptName, sizeof(Other->AttemptName), Theirs, 13);
  UnicodeFormatFromAscii(Text, Format, Mine, Theirs);
  IScsiPopUp(Text);
}

void CopyPage(const Data& Page, ISCSI_ATTEMPT_RECORD& Current) {
  ISCSI_SESSION_SETTINGS& Session = Current.SessionConfigData;
  Session.ConnectRetryCount = Page.ConnectRetryCount;
  CopyMem(&Session.ConnectTimeout, &Page.ConnectTimeout, sizeof(UINT16));
  Session.IpMode = Page.IpMode;
  if (Page.IpMode <= kIScsiIpMode6) {
    Session.InitiatorInfoViaDhcp = Page.InitiatorInfoFromDhcp;
    UINT16 Port;
    CopyMem(&Port, &Page.TargetPort, sizeof(Port));
    Session.TargetPort = Port == 0 ? kIScsiDefaultPort : Port;
    Session.TargetInfoViaDhcp = Page.TargetInfoFromDhcp;
  }
  Current.AuthenticationType = Page.AuthenticationType;
  if (Page.AuthenticationType == kIScsiAuthChap) Current.AuthConfig.CHAPType = Page.CHAPType;
}

EFI_STATUS AddToList(ISCSI_ATTEMPT_RECORD& Current, UINT8 Enabled) {
  ISCSI_ATTEMPT_RECORD* Listed = IScsiFindAttemptByIndex(Current.AttemptConfigIndex);
  if (Listed != nullptr) {
    ASSERT(Listed == &Current);
    return IScsiCountEnabledChange(Current.SessionConfigData.Enabled, Enabled);
  }
  RETURN_IF_ERROR(IScsiAppendToOrder(Current.AttemptConfigIndex));
  IScsiLinkAttempt(&Current);
  RETURN_IF_ERROR(IScsiCountEnabledChange(kIScsiDisabled, Enabled));
  return IScsiRefreshAttemptList();
}

void RemoveFromOrder(PoolBytes& Order, UINTN& Count, UINT8 Number) {
  UINTN Kept = 0;
  for (UINTN Index = 0; Index < Count; ++Index) {
    if (Order.data()[Index] != Number) Order.data()[Kept++] = Order.data()[Index];
  }
  Count = Kept;
}

// Undoes the attempt's count; EFI_ABORTED when the counter is already 0.
EFI_STATUS DeleteOne(ISCSI_ATTEMPT_RECORD* Attempt, PoolBytes& Order, UINTN& Count) {
  RETURN_IF_ERROR(IScsiCountEnabledChange(Attempt->SessionConfigData.Enabled, kIScsiDisabled));
  UnlinkNode(&Attempt->Link);
  --mPrivate->AttemptCount;
  const UINT8 Number = Attempt->AttemptConfigIndex;
  if (mCallbackInfo->Current == Attempt) mCallbackInfo->Current = nullptr;
  IScsiReleaseAttempt(Attempt);
  RemoveFromOrder(Order, Count, Number);
  ISCSI_ATTEMPT_RECORD Fresh;
  IScsiDefaultAttempt(Number, Fresh);
  return IScsiWriteAttempt(Fresh);
}

EFI_STATUS WriteOrder(const UINT8* Order, UINTN Count) {
  return gRT->SetVariable(kIScsiAttemptOrder, &kIScsiConfigGuid, kVariableNvBs, Count,
                          const_cast<UINT8*>(Order));
}

}  // namespace

EFI_STATUS IScsiCountEnabledChange(UINT8 Old, UINT8 New) {
  if (Old == New) return EFI_SUCCESS;
  if ((Old == kIScsiEnabled && mPrivate->SinglePathCount == 0) ||
      (Old == kIScsiEnabledForMpio && mPrivate->MpioCount == 0)) {
    return EFI_ABORTED;
  }
  if (Old == kIScsiEnabled) --mPrivate->SinglePathCount;
  if (Old == kIScsiEnabledForMpio && --mPrivate->MpioCount == 0) mPrivate->MpioEnabled = 0;
  if (New == kIScsiEnabled) ++mPrivate->SinglePathCount;
  if (New == kIScsiEnabledForMpio) {
    ++mPrivate->MpioCount;
    mPrivate->MpioEnabled = 1;
  }
  return EFI_SUCCESS;
}

EFI_STATUS IScsiReadAttempt(UINT8 Number, PoolPtr<ISCSI_ATTEMPT_RECORD>& Record) {
  CHAR16 Name[16];
  UnicodeFormatFromAscii(Name, "Attempt %d", UINTN{Number});
  PoolBytes Stored;
  if (EFI_ERROR(GetVariableAllocated(Name, kIScsiAttemptVendor, Stored)) ||
      Stored.size() != sizeof(ISCSI_ATTEMPT_RECORD)) {
    return EFI_NOT_FOUND;
  }
  Record = MakePool<ISCSI_ATTEMPT_RECORD>();
  if (!Record) return EFI_OUT_OF_RESOURCES;
  CopyMem(Record.Get(), Stored.data(), sizeof(ISCSI_ATTEMPT_RECORD));
  ZeroMem(&Record->Link, sizeof(Record->Link));
  return Record->AttemptConfigIndex == Number ? EFI_SUCCESS : EFI_NOT_FOUND;
}

void IScsiTakeInterface(ISCSI_ATTEMPT_RECORD& Attempt, const ISCSI_NIC_RECORD& Nic) {
  CHAR16 Mac[kIScsiKeywordTextLength];
  IScsiMacToText(Mac, kIScsiKeywordTextLength, Nic.VlanId, Nic.HwAddressSize, Nic.MacAddress.Addr);
  IScsiNarrow(Mac, kIScsiKeywordTextLength, Attempt.MacString, sizeof(Attempt.MacString));
  Attempt.NicIndex = Nic.NicIndex;
  Attempt.Active = 1;
  CopyMem(Attempt.SessionConfigData.Isid, Nic.MacAddress.Addr, kIScsiIsidSize);
  Attempt.SessionConfigData.Isid[0] &= 0x3F;
}

EFI_STATUS IScsiSaveAttempt(const Data& Page, ISCSI_ATTEMPT_RECORD& Current) {
  CopyPage(Page, Current);
  if (Page.Enabled != kIScsiDisabled) {
    RETURN_IF_ERROR(CheckPage(Page, Current));
    WarnSameNic(Current, Page.Enabled, "Warning! Attempt \"%s\" uses same NIC as Attempt \"%s\".");
  }
  const ISCSI_NIC_RECORD* Nic = IScsiFindNicByIndex(Current.NicIndex);
  if (Nic == nullptr) return EFI_NOT_FOUND;
  Current.HelpStringId =
      IScsiStoreAttemptHelp(Current, *Nic, Page.Enabled, true, Current.HelpStringId);
  if (Current.HelpStringId == 0) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(AddToList(Current, Page.Enabled));
  Current.SessionConfigData.Enabled = Page.Enabled;
  return IScsiWriteAttempt(Current);
}

EFI_STATUS IScsiDeleteMarkedAttempts(Data& Page) {
  PoolBytes Order;
  if (EFI_ERROR(GetVariableAllocated(kIScsiAttemptOrder, kIScsiConfigGuid, Order)) ||
      Order.size() == 0) {
    return EFI_NOT_FOUND;
  }
  UINTN Count = Order.size();
  EFI_STATUS Status = EFI_SUCCESS;
  UINTN Position = 0;
  for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink;
       Node != &mPrivate->AttemptConfigs && Position < kIScsiMaxAttempts && !EFI_ERROR(Status);
       ++Position) {
    LIST_NODE* Next = Node->ForwardLink;
    if (Page.DeleteMarks[Position] != 0) {
      Status = DeleteOne(reinterpret_cast<ISCSI_ATTEMPT_RECORD*>(Node), Order, Count);
    }
    Node = Next;
  }
  const EFI_STATUS Written = WriteOrder(Order.data(), Count);
  return EFI_ERROR(Status) ? Status : Written;
}

EFI_STATUS IScsiApplyAttemptOrder(Data& Page) {
  PoolBytes Old;
  if (EFI_ERROR(GetVariableAllocated(kIScsiAttemptOrder, kIScsiConfigGuid, Old))) {
    return EFI_NOT_FOUND;
  }
  PoolBytes New;
  RETURN_IF_ERROR(New.Resize(Old.size() + kIScsiMaxAttempts));
  UINTN Count = 0, OldCount = Old.size();
  for (UINTN Index = 0; Index < kIScsiMaxAttempts && Page.NewOrder[Index] != 0; ++Index) {
    const UINT8 Number = Page.NewOrder[Index];
    ISCSI_ATTEMPT_RECORD* Attempt = IScsiFindAttemptByIndex(Number);
    if (Attempt == nullptr) return EFI_NOT_FOUND;
    UnlinkNode(&Attempt->Link);
    InsertNodeAtTail(&mPrivate->AttemptConfigs, &Attempt->Link);
    RemoveFromOrder(New, Count, Number);
    New.data()[Count++] = Number;
    RemoveFromOrder(Old, OldCount, Number);
  }
  for (UINTN Index = 0; Index < OldCount; ++Index) New.data()[Count++] = Old.data()[Index];
  return WriteOrder(New.data(), Count);
}
