// The form set's installation, its dynamic parts, and the varstore as the browser and the
// keywords read it.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiServicesLib.h>
#include <Library/MemoryLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/SimpleTextInput.h>
#include <Support/PoolPtr.h>
#include <Support/PoolVector.h>
#include <Support/Record.h>

#include "IScsiAttemptStore.h"
#include "IScsiConfig.h"
#include "IScsiConfigFields.h"
#include "IScsiDriver.h"
#include "IScsiInitiatorName.h"

ISCSI_FORM_CALLBACK_INFO* mCallbackInfo = nullptr;

namespace {

constexpr UINTN kPopUpAttribute = 0x17;

struct [[gnu::packed]] FormPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
constexpr FormPath kFormPath{
    {kNodeHeader<VENDOR_DEVICE_PATH>, kIScsiConfigGuid},
    {END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}}};

void Widen(const CHAR8* Source, UINTN SourceSize, CHAR16* Target, UINTN TargetLength) {
  UINTN Index = 0;
  for (; Index + 1 < TargetLength && Index < SourceSize && Source[Index] != 0; ++Index) {
    Target[Index] = static_cast<UINT8>(Source[Index]);
  }
  Target[Index] = 0;
}

void ShowSecret(const CHAR8* Secret, CHAR16* Target) {
  ZeroMem(Target, kIScsiChapSecretSize * sizeof(CHAR16));
  if (Secret[0] != 0) StrCpyS(Target, kIScsiChapSecretSize, kIScsiHiddenSecret);
}

void FillAddresses(const ISCSI_ATTEMPT_RECORD& Attempt, const IScsiAttemptFields& Fields) {
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  ZeroMem(Fields.TargetIp, kIScsiHostNameSize * sizeof(CHAR16));
  if (Session.IpMode == kIScsiIpMode4) {
    EFI_IP_ADDRESS Address{};
    CopyMem(&Address, &Session.LocalIp, sizeof(Address));
    IScsiIpToText(Address, false, Fields.LocalIp, 16);
    Address = {};
    CopyMem(&Address.v4, &Session.SubnetMask, sizeof(Address.v4));
    IScsiIpToText(Address, false, Fields.SubnetMask, 16);
    CopyMem(&Address, &Session.Gateway, sizeof(Address));
    IScsiIpToText(Address, false, Fields.Gateway, 16);
  }
  if (Session.IpMode <= kIScsiIpMode6 && Session.TargetIp.v4.Addr[0] != 0) {
    EFI_IP_ADDRESS Target;
    CopyMem(&Target, &Session.TargetIp, sizeof(Target));
    IScsiIpToText(Target, Session.IpMode == kIScsiIpMode6, Fields.TargetIp, kIScsiHostNameSize);
  }
  if (Session.TargetIsUrl != 0) {
    Widen(Session.TargetUrl, kIScsiHostNameSize, Fields.TargetIp, kIScsiHostNameSize);
  }
}

void FillFields(const ISCSI_ATTEMPT_RECORD& Attempt, const IScsiAttemptFields& Fields) {
  const ISCSI_SESSION_SETTINGS& Session = Attempt.SessionConfigData;
  *Fields.Enabled = Session.Enabled;
  *Fields.IpMode = Session.IpMode;
  *Fields.InitiatorDhcp = Session.InitiatorInfoViaDhcp;
  *Fields.TargetDhcp = Session.TargetInfoViaDhcp;
  CopyMem(Fields.TargetPort, &Session.TargetPort, sizeof(UINT16));
  FillAddresses(Attempt, Fields);
  Widen(Session.TargetName, kIScsiNameSize, Fields.TargetName, kIScsiNameSize);
  IScsiLunToText(Session.BootLun, *reinterpret_cast<CHAR16(*)[21]>(Fields.BootLun));
  IScsiIsidToText(*reinterpret_cast<CHAR16(*)[13]>(Fields.Isid), Session.Isid);
  *Fields.RetryCount = Session.ConnectRetryCount;
  CopyMem(Fields.Timeout, &Session.ConnectTimeout, sizeof(UINT16));
  *Fields.AuthType = Attempt.AuthenticationType;
  if (Attempt.AuthenticationType == kIScsiAuthChap) {
    const ISCSI_CHAP_SETTINGS& Chap = Attempt.AuthConfig;
    *Fields.ChapType = Chap.CHAPType;
    Widen(Chap.CHAPName, kIScsiChapNameSize, Fields.ChapName, kIScsiChapNameSize);
    ShowSecret(Chap.CHAPSecret, Fields.ChapSecret);
    Widen(Chap.ReverseCHAPName, kIScsiChapNameSize, Fields.ReverseChapName, kIScsiChapNameSize);
    ShowSecret(Chap.ReverseCHAPSecret, Fields.ReverseChapSecret);
  }
  Widen(Attempt.AttemptName, sizeof(Attempt.AttemptName), Fields.AttemptName, 12);
}

// "Attempt 1" followed by "Attempt 2" becomes "Attempt:1 Attempt:2 ".
void AppendDisplayName(CHAR16 (&Display)[kIScsiKeywordTextLength], const ISCSI_ATTEMPT_RECORD& A) {
  CHAR16 Name[13];
  Widen(A.AttemptName, sizeof(A.AttemptName), Name, 13);
  StrnCatS(Display, kIScsiKeywordTextLength, Name, 12);
  const UINTN Length = StrLen(Display);
  ASSERT(Length > 2);
  if (Length < 2) return;
  Display[Length - 2] = u':';
  StrCatS(Display, kIScsiKeywordTextLength, u" ");
}

void FillMacList(ISCSI_CONFIG_IFR_NVDATA& Data) {
  ZeroMem(Data.iSCSIMacAddr, sizeof(Data.iSCSIMacAddr));
  for (LIST_NODE* Node = mPrivate->NicInfoList.ForwardLink; Node != &mPrivate->NicInfoList;
       Node = Node->ForwardLink) {
    const auto* Nic = reinterpret_cast<const ISCSI_NIC_RECORD*>(Node);
    CHAR16 Mac[kIScsiKeywordTextLength];
    IScsiMacToText(Mac, kIScsiKeywordTextLength, Nic->VlanId, Nic->HwAddressSize,
                   Nic->MacAddress.Addr);
    // As many whole interfaces as the field holds.
    const UINTN Used = StrLen(Data.iSCSIMacAddr), Separator = Used == 0 ? 0 : 1;
    if (Used + Separator + StrLen(Mac) >= kIScsiKeywordTextLength) break;
    if (Separator != 0) StrCatS(Data.iSCSIMacAddr, kIScsiKeywordTextLength, u"/");
    StrCatS(Data.iSCSIMacAddr, kIScsiKeywordTextLength, Mac);
  }
}

struct KeywordQuestion {
  const CHAR8* Template;
  const CHAR8* Keyword;
  IScsiFieldKind Kind;
  UINT8 Minimum;
  UINT16 Maximum;
};

constexpr KeywordQuestion kKeywordQuestions[] = {
    {"STR_ISCSI_ATTEMPTT_NAME_PROMPT%d", "iSCSIAttemptName:%d", IScsiFieldKind::Name, 0, 12},
    {"STR_ISCSI_MODE_PROMPT%d", "iSCSIBootEnable:%d", IScsiFieldKind::BootEnable, 0, 2},
    {"STR_ISCSI_IP_MODE_PROMPT%d", "iSCSIIpAddressType:%d", IScsiFieldKind::IpMode, 0, 2},
    {"STR_ISCSI_CONNECT_RETRY_PROMPT%d", "iSCSIConnectRetry:%d", IScsiFieldKind::Retry, 0, 16},
    {"STR_ISCSI_CONNECT_TIMEOUT_PROMPT%d", "iSCSIConnectTimeout:%d", IScsiFieldKind::Timeout, 100,
     20000},
    {"STR_ISCSI_ISID_PROMPT%d", "iSCSIISID:%d", IScsiFieldKind::Isid, 6, 13},
    {"STR_ISCSI_INITIATOR_VIA_DHCP_PROMPT%d", "iSCSIInitiatorInfoViaDHCP:%d",
     IScsiFieldKind::InitiatorDhcp, 0, 1},
    {"STR_ISCSI_INITIATOR_IP_ADDRESS_PROMPT%d", "iSCSIInitiatorIpAddress:%d",
     IScsiFieldKind::LocalIp, 7, 16},
    {"STR_ISCSI_INITIATOR_NET_MASK_PROMPT%d", "iSCSIInitiatorNetmask:%d",
     IScsiFieldKind::SubnetMask, 7, 16},
    {"STR_ISCSI_INITIATOR_GATE_PROMPT%d", "iSCSIInitiatorGateway:%d", IScsiFieldKind::Gateway, 7,
     16},
    {"STR_ISCSI_TARGET_VIA_DHCP_PROMPT%d", "iSCSITargetInfoViaDHCP:%d", IScsiFieldKind::TargetDhcp,
     0, 1},
    {"STR_ISCSI_TARGET_TCP_PORT_PROMPT%d", "iSCSITargetTcpPort:%d", IScsiFieldKind::TargetPort, 0,
     65535},
    {"STR_ISCSI_TARGET_NAME_PROMPT%d", "iSCSITargetName:%d", IScsiFieldKind::TargetName, 4, 223},
    {"STR_ISCSI_TARGET_IP_ADDRESS_PROMPT%d", "iSCSITargetIpAddress:%d", IScsiFieldKind::TargetIp, 2,
     40},
    {"STR_ISCSI_LUN_PROMPT%d", "iSCSILUN:%d", IScsiFieldKind::BootLun, 1, 20},
    {"STR_ISCSI_AUTHENTICATION_METHOD_PROMPT%d", "iSCSIAuthenticationMethod:%d",
     IScsiFieldKind::AuthType, 0, 1},
    {"STR_ISCSI_CHARTYPE_PROMPT%d", "iSCSIChapType:%d", IScsiFieldKind::ChapType, 0, 1},
    {"STR_ISCSI_CHAR_USER_NAME_PROMPT%d", "iSCSIChapUsername:%d", IScsiFieldKind::ChapName, 0, 126},
    {"STR_ISCSI_CHAR_SECRET_PROMPT%d", "iSCSIChapSecret:%d", IScsiFieldKind::ChapSecret, 12, 16},
    {"STR_ISCSI_CHAR_REVERSE_USER_NAME_PROMPT%d", "iSCSIReverseChapUsername:%d",
     IScsiFieldKind::ReverseChapName, 0, 126},
    {"STR_ISCSI_CHAR_REVERSE_SECRET_PROMPT%d", "iSCSIReverseChapSecret:%d",
     IScsiFieldKind::ReverseChapSecret, 12, 16},
};

// A new string: the prompt in the page's languages, the keyword in the keyword namespace.
EFI_STRING_ID NewKeywordString(const KeywordQuestion& Question, UINTN Number,
                               std::string_view Languages) {
  CHAR16 Text[64];
  UnicodeFormatFromAscii(Text, Question.Template, Number);
  const EFI_STRING_ID Id = HiiStoreStringIn(mCallbackInfo->HiiHandle, 0, Text, Languages);
  if (Id == 0) return 0;
  UnicodeFormatFromAscii(Text, Question.Keyword, Number);
  if (EFI_ERROR(gHiiString->SetString(gHiiString, mCallbackInfo->HiiHandle, Id, "x-UEFI-ns", Text,
                                      nullptr))) {
    return 0;
  }
  return Id;
}

EFI_STATUS AppendKeywordQuestion(OPCODE_HANDLE& Handle, const KeywordQuestion& Question,
                                 UINT8 Number, std::string_view Languages) {
  const EFI_STRING_ID Prompt = NewKeywordString(Question, Number, Languages);
  if (Prompt == 0) return EFI_OUT_OF_RESOURCES;
  const IScsiFieldPlace Place = IScsiFieldPlaceOf(Question.Kind, Number);
  const EFI_STRING_ID Help = Question.Kind == IScsiFieldKind::Isid ? IScsiStr::IsidHelp : Prompt;
  const Ifr::Question Asked{Place.QuestionId,
                            Prompt,
                            Help,
                            Question.Kind == IScsiFieldKind::Name ? Ifr::kReadOnly : UINT8{0},
                            {kIScsiConfigVarstoreId, Place.Offset}};
  if (Place.Width == 0) {
    HiiAppendStringOpCode(Handle, Asked, Question.Minimum, static_cast<UINT8>(Question.Maximum));
  } else {
    const UINT8 Size = Place.Width == 2 ? EFI_IFR_NUMERIC_SIZE_2 : EFI_IFR_NUMERIC_SIZE_1;
    HiiAppendNumericOpCode(Handle, Asked, Size, {Question.Minimum, Question.Maximum, 0});
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS IScsiAddKeywordQuestions() {
  HiiFormUpdate Update{kIScsiKeywordLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  // The prompts of all attempts go into the same languages: the list is asked once.
  const PoolAsciiString Languages = HiiGetLanguageList(mCallbackInfo->HiiHandle);
  if (!Languages) return EFI_OUT_OF_RESOURCES;
  for (UINT8 Number = 1; Number <= kIScsiMaxAttempts; ++Number) {
    for (const KeywordQuestion& Question : kKeywordQuestions) {
      RETURN_IF_ERROR(AppendKeywordQuestion(*Update, Question, Number, Languages));
    }
  }
  return Update.Apply(mCallbackInfo->HiiHandle, kIScsiConfigGuid, kIScsiAttemptForm);
}

void IScsiPopUp(const CHAR16* Text) {
  EFI_INPUT_KEY Key{};
  ShowPopUpLines(kPopUpAttribute, &Key, {Text});
}

ISCSI_ATTEMPT_RECORD* IScsiFindAttemptOnSameNic(const ISCSI_ATTEMPT_RECORD& Attempt,
                                                UINT8 Enabled) {
  for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink; Node != &mPrivate->AttemptConfigs;
       Node = Node->ForwardLink) {
    auto* Other = reinterpret_cast<ISCSI_ATTEMPT_RECORD*>(Node);
    if (Other != &Attempt && Other->NicIndex == Attempt.NicIndex &&
        Other->SessionConfigData.Enabled == Enabled) {
      return Other;
    }
  }
  return nullptr;
}

void IScsiAttemptToForm(ISCSI_CONFIG_IFR_NVDATA& Data, const ISCSI_ATTEMPT_RECORD& Attempt) {
  FillFields(Attempt, IScsiPageFields(Data));
}

void IScsiAttemptsToKeywords(ISCSI_CONFIG_IFR_NVDATA& Data) {
  if (mPrivate == nullptr) return;
  CHAR16 Display[kIScsiKeywordTextLength] = {};
  for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink; Node != &mPrivate->AttemptConfigs;
       Node = Node->ForwardLink) {
    const auto* Attempt = reinterpret_cast<const ISCSI_ATTEMPT_RECORD*>(Node);
    const UINT8 Number = Attempt->AttemptConfigIndex;
    ASSERT(Number > 0 && Number <= kIScsiMaxAttempts);
    if (Number == 0 || Number > kIScsiMaxAttempts) continue;
    AppendDisplayName(Display, *Attempt);
    FillFields(*Attempt, IScsiKeywordFields(Data, Number));
  }
  CopyMem(Data.iSCSIDisplayAttemptList, Display, sizeof(Display));
  FillMacList(Data);
}

EFI_STATUS IScsiRefreshAttemptList() {
  HiiFormUpdate Update{kIScsiAttemptListLabel};
  if (!Update) return EFI_OUT_OF_RESOURCES;
  for (LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink; Node != &mPrivate->AttemptConfigs;
       Node = Node->ForwardLink) {
    auto* Attempt = reinterpret_cast<ISCSI_ATTEMPT_RECORD*>(Node);
    if (Attempt->Active != 1) continue;
    UnicodeFormatFromAscii(mPrivate->PortString, "Attempt %d", UINTN{Attempt->AttemptConfigIndex});
    Attempt->TitleStringId = HiiStoreString(mCallbackInfo->HiiHandle, 0, mPrivate->PortString);
    if (Attempt->TitleStringId == 0) return EFI_OUT_OF_RESOURCES;
    HiiAppendGotoOpCode(
        *Update, kIScsiAttemptForm,
        {static_cast<EFI_QUESTION_ID>(IScsiQuestion::AttemptBase + Attempt->AttemptConfigIndex),
         Attempt->TitleStringId, Attempt->HelpStringId, Ifr::kCallback});
  }
  return Update.Apply(mCallbackInfo->HiiHandle, kIScsiConfigGuid, kIScsiMainForm);
}

EFI_STATUS IScsiWriteAttempt(const ISCSI_ATTEMPT_RECORD& Attempt) {
  ISCSI_ATTEMPT_RECORD Stored;
  CopyMem(&Stored, &Attempt, sizeof(Stored));
  ZeroMem(&Stored.Link, sizeof(Stored.Link));
  CHAR16 Name[16];
  UnicodeFormatFromAscii(Name, "Attempt %d", UINTN{Attempt.AttemptConfigIndex});
  return gRT->SetVariable(Name, &kIScsiAttemptVendor, kVariableNvBs, sizeof(Stored), &Stored);
}

EFI_STATUS IScsiAppendToOrder(UINT8 Number) {
  PoolBytes Order;
  const EFI_STATUS Status = GetVariableAllocated(kIScsiAttemptOrder, kIScsiConfigGuid, Order);
  if (EFI_ERROR(Status) && Status != EFI_NOT_FOUND) return Status;
  for (const UINT8 Listed : Order) {
    if (Listed == Number) return EFI_SUCCESS;
  }
  RETURN_IF_ERROR(Order.Resize(Order.size() + 1));
  Order.data()[Order.size() - 1] = Number;
  return gRT->SetVariable(kIScsiAttemptOrder, &kIScsiConfigGuid, kVariableNvBs, Order.size(),
                          Order.data());
}

void IScsiLinkAttempt(ISCSI_ATTEMPT_RECORD* Attempt) {
  InsertNodeAtTail(&mPrivate->AttemptConfigs, &Attempt->Link);
  ++mPrivate->AttemptCount;
}

EFI_STATUS IScsiFormInstall(EFI_HANDLE) {
  mCallbackInfo = static_cast<ISCSI_FORM_CALLBACK_INFO*>(AllocZeroPool(sizeof(*mCallbackInfo)));
  if (mCallbackInfo == nullptr) return EFI_OUT_OF_RESOURCES;
  mCallbackInfo->Signature = ISCSI_FORM_CALLBACK_INFO::kSignature;
  mCallbackInfo->ConfigAccess = {IScsiFormExtractConfig, IScsiFormRouteConfig, IScsiFormCallback};
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &mCallbackInfo->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &kFormPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &mCallbackInfo->ConfigAccess, nullptr);
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);
  mCallbackInfo->HiiHandle = HiiPublishPackages(kIScsiConfigGuid, mCallbackInfo->DriverHandle,
                                                {kIScsiStrings, kIScsiForms});
  return mCallbackInfo->HiiHandle == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS IScsiFormUnload(EFI_HANDLE) {
  // An attempt taken for an interface but never saved is on no list.
  ISCSI_ATTEMPT_RECORD* Current = mCallbackInfo != nullptr ? mCallbackInfo->Current : nullptr;
  if (Current != nullptr && IScsiFindAttemptByIndex(Current->AttemptConfigIndex) != Current) {
    ReleasePool(Current);
  }
  if (mPrivate != nullptr) {
    while (!IsListEmpty(&mPrivate->AttemptConfigs)) {
      LIST_NODE* Node = mPrivate->AttemptConfigs.ForwardLink;
      UnlinkNode(Node);
      --mPrivate->AttemptCount;
      IScsiReleaseAttempt(reinterpret_cast<ISCSI_ATTEMPT_RECORD*>(Node));
    }
    ASSERT(mPrivate->AttemptCount == 0);
    while (!IsListEmpty(&mPrivate->NicInfoList)) {
      LIST_NODE* Node = mPrivate->NicInfoList.ForwardLink;
      UnlinkNode(Node);
      --mPrivate->NicCount;
      ReleasePool(Node);
    }
    ASSERT(mPrivate->NicCount == 0);
    ReleasePool(mPrivate);
    mPrivate = nullptr;
  }
  if (mCallbackInfo == nullptr) return EFI_SUCCESS;
  if (mCallbackInfo->HiiHandle != nullptr) HiiRemovePackageList(mCallbackInfo->HiiHandle);
  const EFI_STATUS Status = gBS->UninstallMultipleProtocolInterfaces(
      mCallbackInfo->DriverHandle, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &kFormPath,
      &EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &mCallbackInfo->ConfigAccess, nullptr);
  ReleasePool(mCallbackInfo);
  mCallbackInfo = nullptr;
  return Status;
}

EFI_STATUS EFIAPI IScsiFormExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                         const CHAR16* Request, const CHAR16** Progress,
                                         EFI_STRING* Results) {
  if (This == nullptr || Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  if (Request != nullptr && !HiiConfigHdrMatches(Request, kIScsiConfigGuid, kIScsiVarstoreName)) {
    return EFI_NOT_FOUND;
  }
  const ISCSI_FORM_CALLBACK_INFO& Info = RecordOf<&ISCSI_FORM_CALLBACK_INFO::ConfigAccess>(This);
  PoolPtr<ISCSI_CONFIG_IFR_NVDATA> Data = MakePool<ISCSI_CONFIG_IFR_NVDATA>();
  if (!Data) return EFI_OUT_OF_RESOURCES;
  if (Info.Current != nullptr) IScsiAttemptToForm(*Data, *Info.Current);
  IScsiAttemptsToKeywords(*Data);
  CHAR8 Name[kIScsiNameSize];
  UINTN Size = sizeof(Name);
  if (!EFI_ERROR(gIScsiInitiatorName.Get(&gIScsiInitiatorName, &Size, Name))) {
    Widen(Name, Size, Data->InitiatorName, kIScsiNameSize);
  }
  return HiiAnswerConfigRequest(kIScsiConfigGuid, kIScsiVarstoreName, Info.DriverHandle,
                                {reinterpret_cast<const UINT8*>(Data.Get()), sizeof(*Data)},
                                Request, Progress, Results);
}
