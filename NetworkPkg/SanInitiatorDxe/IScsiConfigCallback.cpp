// The browser's calls on the form set: opening attempts and interfaces, the checks of single
// fields, and the order and delete pages.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>
#include <Support/Record.h>

#include "IScsiAttemptStore.h"
#include "IScsiConfig.h"
#include "IScsiConfigEdit.h"
#include "IScsiConfigSave.h"
#include "IScsiDriver.h"
#include "IScsiInitiatorName.h"
#include "IScsiLogin.h"

namespace {

namespace Q = IScsiQuestion;
using Data = ISCSI_CONFIG_IFR_NVDATA;

// What the order and delete pages held when they were opened, for their discard actions.
UINT8 mKeptOrder[kIScsiMaxAttempts];
UINT8 mKeptMarks[kIScsiMaxAttempts];

constexpr UINT8 kUniqueSet = 0x01;

EFI_STATUS ReadInitiatorName() {
  UINTN Size = sizeof(mPrivate->InitiatorName);
  const EFI_STATUS Status =
      gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, mPrivate->InitiatorName);
  if (EFI_ERROR(Status)) {
    IScsiPopUp(u"Error: please configure iSCSI initiator name first!");
    return Status;
  }
  mPrivate->InitiatorNameLength = Size;
  return EFI_SUCCESS;
}

EFI_STATUS ListInterfaces() {
  RETURN_IF_ERROR(ReadInitiatorName());
  HiiFormUpdate Update{kIScsiMacListLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  for (LIST_NODE* Node = mPrivate->NicInfoList.ForwardLink; Node != &mPrivate->NicInfoList;
       Node = Node->ForwardLink) {
    const auto* Nic = reinterpret_cast<const ISCSI_NIC_RECORD*>(Node);
    CHAR16 Mac[kIScsiKeywordTextLength], Text[128];
    IScsiMacToText(Mac, kIScsiKeywordTextLength, Nic->VlanId, Nic->HwAddressSize,
                   Nic->MacAddress.Addr);
    UnicodeFormatFromAscii(Text, "MAC %s", Mac);
    const EFI_STRING_ID Prompt = HiiStoreString(mCallbackInfo->HiiHandle, 0, Text);
    UnicodeFormatFromAscii(Text, "PFA: Bus %d | Dev %d | Func %d", Nic->BusNumber,
                           Nic->DeviceNumber, Nic->FunctionNumber);
    const EFI_STRING_ID Help = HiiStoreString(mCallbackInfo->HiiHandle, 0, Text);
    if (Prompt == 0 || Help == 0) return EFI_INVALID_PARAMETER;
    HiiAppendGotoOpCode(
        *Update, kIScsiAttemptForm,
        {static_cast<EFI_QUESTION_ID>(Q::NicBase + Nic->NicIndex), Prompt, Help, Ifr::kCallback});
  }
  return Update.Apply(mCallbackInfo->HiiHandle, kIScsiConfigGuid, kIScsiMacForm);
}

// A record that is on no list is the page's alone.
void ForgetCurrent() {
  ISCSI_ATTEMPT_RECORD* Current = mCallbackInfo->Current;
  mCallbackInfo->Current = nullptr;
  if (Current != nullptr && IScsiFindAttemptByIndex(Current->AttemptConfigIndex) != Current) {
    ReleasePool(Current);
  }
}

void ShowAttempt(Data& Page, ISCSI_ATTEMPT_RECORD* Attempt) {
  if (Page.AuthenticationType == kIScsiAuthChap) {
    ZeroMem(Page.CHAPName, sizeof(Page.CHAPName));
    ZeroMem(Page.CHAPSecret, sizeof(Page.CHAPSecret));
    ZeroMem(Page.ReverseCHAPName, sizeof(Page.ReverseCHAPName));
    ZeroMem(Page.ReverseCHAPSecret, sizeof(Page.ReverseCHAPSecret));
  }
  IScsiAttemptToForm(Page, *Attempt);
  if (mCallbackInfo->Current != Attempt) ForgetCurrent();
  mCallbackInfo->Current = Attempt;
}

// The first attempt of "InitialAttemptOrder" that is not active yet.
EFI_STATUS TakeFreeAttempt(PoolPtr<ISCSI_ATTEMPT_RECORD>& Taken) {
  PoolBytes Order;
  if (EFI_ERROR(GetVariableAllocated(kIScsiInitialAttemptOrder, kIScsiConfigGuid, Order))) {
    return EFI_NOT_FOUND;
  }
  for (const UINT8 Number : Order) {
    if (IScsiFindAttemptByIndex(Number) != nullptr) continue;
    PoolPtr<ISCSI_ATTEMPT_RECORD> Record;
    if (EFI_ERROR(IScsiReadAttempt(Number, Record)) || Record->Active == 1) continue;
    Taken = static_cast<PoolPtr<ISCSI_ATTEMPT_RECORD>&&>(Record);
    return EFI_SUCCESS;
  }
  IScsiPopUp(
      u"Can not create more attempts, Please configure the PcdMaxIScsiAttemptNumber if needed!");
  return EFI_UNSUPPORTED;
}

EFI_STATUS PickInterface(Data& Page, UINT8 NicIndex) {
  const ISCSI_NIC_RECORD* Nic = IScsiFindNicByIndex(NicIndex);
  if (Nic == nullptr) return EFI_NOT_FOUND;
  PoolPtr<ISCSI_ATTEMPT_RECORD> Record;
  RETURN_IF_ERROR(TakeFreeAttempt(Record));
  IScsiTakeInterface(*Record, *Nic);
  Record->HelpStringId = IScsiStoreAttemptHelp(*Record, *Nic, 0, false, 0);
  if (Record->HelpStringId == 0) return EFI_OUT_OF_RESOURCES;
  ShowAttempt(Page, Record.Release());
  return EFI_SUCCESS;
}

EFI_STATUS ListOrder() {
  HiiFormUpdate Update{kIScsiOrderLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  if (mPrivate->AttemptCount != 0) {
    EFI_IFR_ORDERED_LIST List{};
    List.Question = Ifr::Question{Q::OrderList,
                                  IScsiStr::ChangeOrder,
                                  IScsiStr::ChangeOrder,
                                  0,
                                  {kIScsiConfigVarstoreId, offsetof(Data, NewOrder)}}
                        .Header();
    List.MaxContainers = kIScsiMaxAttempts;
    List.Flags = kUniqueSet;
    HiiAppendOpCodeExtended(*Update, &List, EFI_IFR_ORDERED_LIST_OP, sizeof(List), 0, true);
    UINTN Count = 0;
    for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink; Node != &mPrivate->AttemptConfigs;
         Node = Node->ForwardLink, ++Count) {
      const auto* Attempt = reinterpret_cast<const ISCSI_ATTEMPT_RECORD*>(Node);
      HiiAppendOneOfOptionOpCode(*Update, Attempt->TitleStringId, 0, EFI_IFR_TYPE_NUM_SIZE_8,
                                 Attempt->AttemptConfigIndex);
    }
    ASSERT(Count == mPrivate->AttemptCount);
    HiiAppendEndOpCode(*Update);
  }
  return Update.Apply(mCallbackInfo->HiiHandle, kIScsiConfigGuid, kIScsiOrderForm);
}

EFI_STATUS ListForDeletion(Data& Page) {
  HiiFormUpdate Update{kIScsiDeleteLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  PoolBytes Order;
  if (!EFI_ERROR(GetVariableAllocated(kIScsiAttemptOrder, kIScsiConfigGuid, Order))) {
    UINT16 Position = 0;
    for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink;
         Node != &mPrivate->AttemptConfigs && Position < kIScsiMaxAttempts;
         Node = Node->ForwardLink, ++Position) {
      const auto* Attempt = reinterpret_cast<const ISCSI_ATTEMPT_RECORD*>(Node);
      Page.DeleteMarks[Position] = 0;
      HiiAppendCheckBoxOpCode(
          *Update,
          {static_cast<EFI_QUESTION_ID>(Q::DeleteMarkBase + Position),
           Attempt->TitleStringId,
           Attempt->HelpStringId,
           0,
           {kIScsiConfigVarstoreId, static_cast<UINT16>(offsetof(Data, DeleteMarks) + Position)}});
    }
  }
  return Update.Apply(mCallbackInfo->HiiHandle, kIScsiConfigGuid, kIScsiDeleteForm);
}

EFI_STATUS Changing(Data& Page, EFI_QUESTION_ID Question) {
  if (Question == Q::AddAttempt) return ListInterfaces();
  if (Question > Q::NicBase && Question <= Q::NicBase + mPrivate->MaxNicIndex) {
    return PickInterface(Page, static_cast<UINT8>(Question & 0xFF));
  }
  if (Question > Q::AttemptBase && Question <= Q::AttemptBase + kIScsiMaxAttempts) {
    ISCSI_ATTEMPT_RECORD* Attempt =
        IScsiFindAttemptByIndex(static_cast<UINT8>(Question - Q::AttemptBase));
    if (Attempt == nullptr) {
      WriteDebugMessage(DEBUG_ERROR, "Corresponding configuration data can not be retrieved!\n");
      return EFI_NOT_FOUND;
    }
    ShowAttempt(Page, Attempt);
    return EFI_SUCCESS;
  }
  if (Question == Q::ChangeOrder) {
    CopyMem(mKeptOrder, Page.NewOrder, sizeof(mKeptOrder));
    return ListOrder();
  }
  if (Question == Q::DeleteAttempts) {
    CopyMem(mKeptMarks, Page.DeleteMarks, sizeof(mKeptMarks));
    return ListForDeletion(Page);
  }
  return EFI_SUCCESS;
}

EFI_STATUS SetInitiatorName(const Data& Page) {
  CHAR8 Name[kIScsiNameSize];
  IScsiNarrow(Page.InitiatorName, kIScsiNameSize, Name, sizeof(Name));
  UINTN Size = AsciiStrLen(Name) + 1;
  const EFI_STATUS Status = gIScsiInitiatorName.Set(&gIScsiInitiatorName, &Size, Name);
  if (EFI_ERROR(Status)) IScsiPopUp(u"Invalid iSCSI Name!");
  return Status;
}

void ChooseIpMode(Data& Page, ISCSI_ATTEMPT_RECORD& Current) {
  if (Page.IpMode == kIScsiIpMode6) {
    const ISCSI_NIC_RECORD* Nic = IScsiFindNicByIndex(Current.NicIndex);
    if (Nic == nullptr) return;
    if (!Nic->Ipv6Available) {
      Page.IpMode = kIScsiIpMode4;
      IScsiPopUp(u"Current NIC doesn't Support IPv6!");
    }
  }
  if (Page.IpMode > kIScsiIpMode6) return;
  ZeroMem(Page.LocalIp, sizeof(Page.LocalIp));
  ZeroMem(Page.SubnetMask, sizeof(Page.SubnetMask));
  ZeroMem(Page.Gateway, sizeof(Page.Gateway));
  ZeroMem(Page.TargetIp, sizeof(Page.TargetIp));
  ISCSI_SESSION_SETTINGS& Session = Current.SessionConfigData;
  Current.AutoConfigFamily = kIScsiFamilyNone;
  ZeroMem(&Session.LocalIp, sizeof(Session.LocalIp));
  ZeroMem(&Session.SubnetMask, sizeof(Session.SubnetMask));
  ZeroMem(&Session.Gateway, sizeof(Session.Gateway));
  ZeroMem(&Session.TargetIp, sizeof(Session.TargetIp));
}

template <UINTN kSize>
void SetChapText(const CHAR16 (&Text)[kSize], CHAR8 (&Stored)[kSize], bool Secret) {
  if (Secret && IScsiIsHiddenSecret(Text)) return;
  IScsiNarrow(Text, kSize, Stored, kSize);
}

EFI_STATUS SetAddress(const Data& Page, EFI_QUESTION_ID Question, ISCSI_ATTEMPT_RECORD& Current) {
  const IScsiAddressKind Kind = Question == Q::LocalIp      ? IScsiAddressKind::Local
                                : Question == Q::SubnetMask ? IScsiAddressKind::Mask
                                                            : IScsiAddressKind::Gateway;
  const CHAR16* Text = Question == Q::LocalIp      ? Page.LocalIp
                       : Question == Q::SubnetMask ? Page.SubnetMask
                                                   : Page.Gateway;
  EFI_IPv4_ADDRESS Address{};
  RETURN_IF_ERROR(IScsiCheckAddress(Kind, Text, Current, Address));
  IScsiStoreAddress(Kind, Address, Current);
  return EFI_SUCCESS;
}

EFI_STATUS SetTargetName(const Data& Page, ISCSI_ATTEMPT_RECORD& Current) {
  CHAR8 Name[kIScsiNameSize];
  IScsiNarrow(Page.TargetName, kIScsiNameSize, Name, sizeof(Name));
  if (EFI_ERROR(IScsiCheckIqnName(Name, AsciiStrLen(Name)))) {
    IScsiPopUp(u"Invalid iSCSI Name!");
    return EFI_INVALID_PARAMETER;
  }
  CopyMem(Current.SessionConfigData.TargetName, Name, sizeof(Name));
  return EFI_SUCCESS;
}

EFI_STATUS SetLun(const Data& Page, ISCSI_ATTEMPT_RECORD& Current) {
  CHAR8 Lun[21];
  IScsiNarrow(Page.BootLun, 21, Lun, sizeof(Lun));
  if (EFI_ERROR(IScsiTextToLun(Lun, Current.SessionConfigData.BootLun))) {
    IScsiPopUp(u"Invalid LUN string!");
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// The fields that change the attempt being edited.
EFI_STATUS ChangedField(Data& Page, EFI_QUESTION_ID Question, ISCSI_ATTEMPT_RECORD& Current) {
  ISCSI_CHAP_SETTINGS& Chap = Current.AuthConfig;
  switch (Question) {
    case Q::LocalIp:
    case Q::SubnetMask:
    case Q::Gateway:
      return SetAddress(Page, Question, Current);
    case Q::TargetIp:
      IScsiStoreTarget(Page.TargetIp, kIScsiHostNameSize, Page.IpMode, Current);
      return EFI_SUCCESS;
    case Q::ChapName:
      SetChapText(Page.CHAPName, Chap.CHAPName, false);
      return EFI_SUCCESS;
    case Q::ChapSecret:
      SetChapText(Page.CHAPSecret, Chap.CHAPSecret, true);
      return EFI_SUCCESS;
    case Q::ReverseChapName:
      SetChapText(Page.ReverseCHAPName, Chap.ReverseCHAPName, false);
      return EFI_SUCCESS;
    case Q::ReverseChapSecret:
      SetChapText(Page.ReverseCHAPSecret, Chap.ReverseCHAPSecret, true);
      return EFI_SUCCESS;
    case Q::TargetName:
      return SetTargetName(Page, Current);
    case Q::BootLun:
      return SetLun(Page, Current);
    case Q::IpMode:
      ChooseIpMode(Page, Current);
      return EFI_SUCCESS;
    case Q::Isid:
      IScsiParseIsid(Current.SessionConfigData.Isid, Page.IsidText);
      IScsiIsidToText(Page.IsidText, Current.SessionConfigData.Isid);
      return EFI_SUCCESS;
    default:
      return EFI_SUCCESS;
  }
}

bool ChangesCurrent(EFI_QUESTION_ID Question) {
  return (Question >= Q::LocalIp && Question <= Q::TargetName) || Question == Q::BootLun ||
         Question == Q::IpMode || Question == Q::Isid;
}

EFI_STATUS Changed(Data& Page, EFI_QUESTION_ID Question, EFI_BROWSER_ACTION_REQUEST& Request) {
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Question) {
    case Q::InitiatorName:
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      return SetInitiatorName(Page);
    case Q::EnableDhcp:
      if (Page.InitiatorInfoFromDhcp == 0) Page.TargetInfoFromDhcp = 0;
      return EFI_SUCCESS;
    case Q::AuthType:
      if (Page.AuthenticationType == kIScsiAuthChap) Page.CHAPType = kIScsiChapOneWay;
      return EFI_SUCCESS;
    case Q::SaveChanges:
      if (mCallbackInfo->Current == nullptr) return EFI_INVALID_PARAMETER;
      Status = IScsiSaveAttempt(Page, *mCallbackInfo->Current);
      if (!EFI_ERROR(Status)) Request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return Status;
    case Q::CommitOrder:
      RETURN_IF_ERROR(IScsiApplyAttemptOrder(Page));
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return IScsiRefreshAttemptList();
    case Q::DiscardOrder:
      CopyMem(Page.NewOrder, mKeptOrder, sizeof(mKeptOrder));
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return EFI_SUCCESS;
    case Q::CommitDelete:
      RETURN_IF_ERROR(IScsiDeleteMarkedAttempts(Page));
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
      return IScsiRefreshAttemptList();
    case Q::DiscardDelete:
      CopyMem(Page.DeleteMarks, mKeptMarks, sizeof(mKeptMarks));
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      return EFI_SUCCESS;
    default:
      break;
  }
  if (!ChangesCurrent(Question)) return EFI_SUCCESS;
  // Without an attempt on the page there is nothing to change.
  if (mCallbackInfo->Current == nullptr) return EFI_INVALID_PARAMETER;
  return ChangedField(Page, Question, *mCallbackInfo->Current);
}

EFI_STATUS CallbackWorker(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This, EFI_BROWSER_ACTION Action,
                          EFI_QUESTION_ID Question, EFI_BROWSER_ACTION_REQUEST& Request) {
  RecordOf<&ISCSI_FORM_CALLBACK_INFO::ConfigAccess>(This);
  PoolPtr<Data> Page = MakePool<Data>();
  if (!Page) return EFI_OUT_OF_RESOURCES;
  HiiGetBrowserDataBlock(&kIScsiConfigGuid, kIScsiVarstoreName, sizeof(Data), Page.Get());
  const EFI_STATUS Status = Action == EFI_BROWSER_ACTION_CHANGING
                                ? Changing(*Page, Question)
                                : Changed(*Page, Question, Request);
  if (EFI_ERROR(Status)) return Status;
  HiiSetBrowserDataBlock(&kIScsiConfigGuid, kIScsiVarstoreName, sizeof(Data), Page.Get());
  return Status;
}

}  // namespace

EFI_STATUS EFIAPI IScsiFormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId, UINT8,
                                    EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  return CallbackWorker(This, Action, QuestionId, *ActionRequest);
}
