// Configuration routed to the form set: the initiator name, the attempt lists of the keywords, and
// each per-attempt keyword field.
#include <Library/AllocationLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>

#include "IScsiAttemptStore.h"
#include "IScsiConfig.h"
#include "IScsiConfigEdit.h"
#include "IScsiConfigFields.h"
#include "IScsiConfigSave.h"
#include "IScsiDriver.h"
#include "IScsiInitiatorName.h"

namespace {

using Data = ISCSI_CONFIG_IFR_NVDATA;

EFI_STATUS Refuse(const CHAR16* Message) {
  IScsiPopUp(Message);
  return EFI_INVALID_PARAMETER;
}

// The hexadecimal value after the first "&OFFSET="; false when there is none.
bool RoutedOffset(const CHAR16* Configuration, UINTN& Offset) {
  const CHAR16* At = StrStr(Configuration, u"&OFFSET=");
  if (At == nullptr) return false;
  At += 8;
  if (!IsHexDigitChar16(*At)) return false;
  Offset = 0;
  for (; IsHexDigitChar16(*At); ++At) {
    if (Offset > 0xFFFFFF) return false;
    Offset = (Offset << 4) | HexCharToValue(*At);
  }
  return true;
}

EFI_STATUS AddOne(UINT8 Number, const ISCSI_NIC_RECORD& Nic) {
  PoolPtr<ISCSI_ATTEMPT_RECORD> Record;
  if (EFI_ERROR(IScsiReadAttempt(Number, Record)) || Record->Active == 1) {
    return EFI_INVALID_PARAMETER;
  }
  IScsiTakeInterface(*Record, Nic);
  Record->HelpStringId = IScsiStoreAttemptHelp(*Record, Nic, kIScsiDisabled, true, 0);
  if (Record->HelpStringId == 0) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(IScsiAppendToOrder(Number));
  ISCSI_ATTEMPT_RECORD* Added = Record.Release();
  IScsiLinkAttempt(Added);
  return IScsiWriteAttempt(*Added);
}

EFI_STATUS AddAttempts(Data& Page) {
  if (EFI_ERROR(
          IScsiParseAttemptList(Page.iSCSIAddAttempts, IScsiListMode::New, Page.AddIndexes))) {
    return Refuse(u"Error: The add attempt list is invalid");
  }
  const ISCSI_NIC_RECORD* Nic = IScsiFindNicByIndex(mPrivate->CurrentNicIndex);
  if (Nic == nullptr) return EFI_NOT_FOUND;
  for (UINTN Index = 0; Index < kIScsiMaxAttempts && Page.AddIndexes[Index] != 0; ++Index) {
    RETURN_IF_ERROR(AddOne(Page.AddIndexes[Index], *Nic));
  }
  return IScsiRefreshAttemptList();
}

EFI_STATUS DeleteAttempts(Data& Page) {
  UINT8 Numbers[kIScsiMaxAttempts];
  if (EFI_ERROR(
          IScsiParseAttemptList(Page.iSCSIDeleteAttempts, IScsiListMode::Existing, Numbers))) {
    return Refuse(u"Error: The delete attempt list is invalid");
  }
  ZeroMem(Page.DeleteMarks, sizeof(Page.DeleteMarks));
  UINTN Position = 0;
  for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink;
       Node != &mPrivate->AttemptConfigs && Position < kIScsiMaxAttempts;
       Node = Node->ForwardLink, ++Position) {
    const UINT8 Number = reinterpret_cast<ISCSI_ATTEMPT_RECORD*>(Node)->AttemptConfigIndex;
    for (const UINT8 Listed : Numbers) {
      if (Listed == Number) Page.DeleteMarks[Position] = 1;
    }
  }
  RETURN_IF_ERROR(IScsiDeleteMarkedAttempts(Page));
  return IScsiRefreshAttemptList();
}

EFI_STATUS OrderAttempts(Data& Page) {
  if (EFI_ERROR(
          IScsiParseAttemptList(Page.iSCSIAttemptOrder, IScsiListMode::Existing, Page.NewOrder))) {
    return Refuse(u"Error: The new attempt order list is invalid");
  }
  RETURN_IF_ERROR(IScsiApplyAttemptOrder(Page));
  return IScsiRefreshAttemptList();
}

EFI_STATUS SelectInterface(const Data& Page) {
  if (IsListEmpty(&mPrivate->NicInfoList)) return EFI_NOT_FOUND;
  for (LIST_NODE* Node = mPrivate->NicInfoList.ForwardLink; Node != &mPrivate->NicInfoList;
       Node = Node->ForwardLink) {
    const auto* Nic = reinterpret_cast<const ISCSI_NIC_RECORD*>(Node);
    CHAR16 Mac[kIScsiKeywordTextLength];
    IScsiMacToText(Mac, kIScsiKeywordTextLength, Nic->VlanId, Nic->HwAddressSize,
                   Nic->MacAddress.Addr);
    if (StrnCompare(Mac, Page.iSCSIMacAddr, kIScsiKeywordTextLength) == 0) {
      mPrivate->CurrentNicIndex = Nic->NicIndex;
      break;
    }
  }
  return EFI_SUCCESS;
}

EFI_STATUS RouteNameOrLists(Data& Page, UINTN Offset) {
  CHAR8 Name[kIScsiNameSize];
  UINTN Size = sizeof(Name);
  const EFI_STATUS Status = gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Name);
  if (EFI_ERROR(Status)) {
    IScsiPopUp(u"Error: please configure iSCSI initiator name first!");
    return Status;
  }
  if (Page.iSCSIAddAttempts[0] != 0) return AddAttempts(Page);
  if (Page.iSCSIDeleteAttempts[0] != 0) return DeleteAttempts(Page);
  if (Page.iSCSIAttemptOrder[0] != 0) return OrderAttempts(Page);
  if (Page.iSCSIMacAddr[0] != 0) return SelectInterface(Page);
  return IScsiRouteKeywords(Page, Offset);
}

EFI_STATUS RouteName(const Data& Page) {
  CHAR8 Name[kIScsiNameSize];
  IScsiNarrow(Page.InitiatorName, kIScsiNameSize, Name, sizeof(Name));
  UINTN Size = AsciiStrLen(Name) + 1;
  const EFI_STATUS Status = gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, Name);
  if (EFI_ERROR(Status)) {
    IScsiPopUp(u"Invalid iSCSI Name!");
    return Status;
  }
  return IScsiRefreshAttemptList();
}

}  // namespace

EFI_STATUS EFIAPI IScsiFormRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                       const CHAR16* Configuration, const CHAR16** Progress) {
  if (This == nullptr || Configuration == nullptr || Progress == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, kIScsiConfigGuid, kIScsiVarstoreName)) {
    return EFI_NOT_FOUND;
  }
  PoolPtr<Data> Page = MakePool<Data>();
  if (!Page) return EFI_OUT_OF_RESOURCES;
  UINTN Size = sizeof(Data);
  RETURN_IF_ERROR(gHiiConfigRouting->ConfigToBlock(gHiiConfigRouting, Configuration, Page.Get(),
                                                   &Size, Progress));
  if (Page->InitiatorName[0] != 0) return RouteName(*Page);
  UINTN Offset = 0;
  if (!RoutedOffset(Configuration, Offset)) return EFI_INVALID_PARAMETER;
  if (Offset < offsetof(Data, iSCSIMacAddr)) return EFI_SUCCESS;
  return RouteNameOrLists(*Page, Offset);
}
