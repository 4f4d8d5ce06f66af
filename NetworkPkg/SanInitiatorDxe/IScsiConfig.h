// The "iSCSI Configuration" form set: its ids, its packages, the record behind its
// configuration-access protocol, and the conversions between attempts and the varstore.
#pragma once

#include <Library/HiiPackages.h>
#include <Protocol/HiiConfigAccess.h>

#include "IScsiAttempt.h"
#include "IScsiConfigNvData.h"
#include "IScsiLun.h"
#include "IScsiNic.h"

inline constexpr CHAR16 kIScsiVarstoreName[] = u"ISCSI_CONFIG_IFR_NVDATA";
inline constexpr EFI_GUID kIScsiFormClassGuid = "93039971-8545-4B04-B45E-32EB8326040E"_guid;

enum : EFI_FORM_ID {
  kIScsiMainForm = 1,
  kIScsiMacForm = 2,
  kIScsiAttemptForm = 3,
  kIScsiOrderForm = 4,
  kIScsiDeleteForm = 5,
};

namespace IScsiQuestion {
enum : EFI_QUESTION_ID {
  AttemptName = 0x1,
  Enabled = 0x2,
  RetryCount = 0x3,
  Timeout = 0x4,
  TargetViaDhcp = 0x5,
  TargetPort = 0x6,
  ChapType = 0x7,
  MacKeyword = 0x8,
  OrderKeyword = 0x9,
  AddKeyword = 0xA,
  DeleteKeyword = 0xB,
  DisplayKeyword = 0xC,
  Back = 0xD,
  InitiatorName = 0x101,
  EnableDhcp = 0x102,
  LocalIp = 0x103,
  SubnetMask = 0x104,
  Gateway = 0x105,
  TargetIp = 0x106,
  ChapName = 0x107,
  ChapSecret = 0x108,
  ReverseChapName = 0x109,
  ReverseChapSecret = 0x10A,
  TargetName = 0x10C,
  BootLun = 0x10D,
  AddAttempt = 0x10E,
  SaveChanges = 0x10F,
  ChangeOrder = 0x110,
  CommitOrder = 0x111,
  DiscardOrder = 0x112,
  CommitDelete = 0x114,
  DiscardDelete = 0x115,
  DeleteAttempts = 0x116,
  IpMode = 0x11C,
  AuthType = 0x11D,
  Isid = 0x11E,
  NicBase = 0x2000,      // + NicIndex
  KeywordBase = 0x9000,  // + the field's offset for attempt 1 + (attempt - 1)
  OrderList = 0x9B22,
  DeleteMarkBase = 0x9B2A,  // + position
  AttemptBase = 0xA000,     // + attempt number
};
}  // namespace IScsiQuestion

enum : UINT16 {
  kIScsiAttemptListLabel = 0x9000,
  kIScsiMacListLabel = 0x3000,
  kIScsiOrderLabel = 0x4000,
  kIScsiDeleteLabel = 0x5000,
  kIScsiKeywordLabel = 0x6000,
};

namespace IScsiStr {
enum : EFI_STRING_ID {
  Title = 2,
  Help,
  Blank,
  InitiatorName,
  AddAttempt,
  DeleteAttempts,
  ChangeOrder,
  MacSelection,
  AttemptConfig,
  AttemptName,
  Mode,
  Disabled,
  Enabled,
  EnabledMpio,
  IpMode,
  Ip4,
  Ip6,
  Autoconfig,
  RetryCount,
  Timeout,
  Isid,
  IsidHelp,
  EnableDhcp,
  LocalIp,
  SubnetMask,
  Gateway,
  TargetViaDhcp,
  TargetName,
  TargetIp,
  TargetPort,
  BootLun,
  AuthType,
  Chap,
  None,
  ChapType,
  OneWay,
  Mutual,
  ChapName,
  ChapSecret,
  ReverseChapName,
  ReverseChapSecret,
  MacKeyword,
  OrderKeyword,
  AddKeyword,
  DeleteKeyword,
  DisplayKeyword,
  SaveChanges,
  SaveHelp,
  Back,
  Commit,
  Discard,
};
}  // namespace IScsiStr

extern const HiiPackages kIScsiStrings;
extern const HiiPackages kIScsiForms;

struct ISCSI_FORM_CALLBACK_INFO {
  static constexpr UINT32 kSignature = MakeSignature("Ifci");
  UINT32 Signature;
  EFI_HANDLE DriverHandle;
  EFI_HII_CONFIG_ACCESS_PROTOCOL ConfigAccess;
  EFI_HII_HANDLE HiiHandle;
  ISCSI_ATTEMPT_RECORD* Current;
};

extern ISCSI_FORM_CALLBACK_INFO* mCallbackInfo;

// What a stored CHAP secret reads as; the same text coming back leaves the secret as it is.
inline constexpr CHAR16 kIScsiHiddenSecret[] = u"************";

// ---- Text forms ----------------------------------------------------------------------------
void IScsiIpToText(const EFI_IP_ADDRESS& Address, bool Ipv6, CHAR16* Text, UINTN TextLength);
void IScsiMacToText(CHAR16* Text, UINTN TextLength, UINT16 VlanId, UINT32 Length,
                    const UINT8* Bytes);
void IScsiIsidToText(CHAR16 (&Text)[13], const UINT8* Isid);
void IScsiLunToText(const UINT8* Lun, CHAR16 (&Text)[21]);
// EFI_INVALID_PARAMETER  Not 6 or 12 characters (after the pop-up), or not hexadecimal; the ISID
// is then unchanged.
EFI_STATUS IScsiParseIsid(UINT8* Isid, const CHAR16* Text);
enum class IScsiListMode { Existing, New };
// "attempt:" and one digit, then one separator, for each entry; the end of the text ends the last.
// Numbers[0..7] gets them, the rest 0.
// EFI_INVALID_PARAMETER  Empty, malformed, 0, repeated, more than eight, or against Mode.
EFI_STATUS IScsiParseAttemptList(const CHAR16* Text, IScsiListMode Mode, UINT8* Numbers);
bool IScsiTargetIpIsUsable(UINT8 IpMode, const EFI_IP_ADDRESS& Address);

// ---- The form ------------------------------------------------------------------------------
ISCSI_ATTEMPT_RECORD* IScsiFindAttemptOnSameNic(const ISCSI_ATTEMPT_RECORD& Attempt, UINT8 Enabled);
void IScsiAttemptToForm(ISCSI_CONFIG_IFR_NVDATA& Data, const ISCSI_ATTEMPT_RECORD& Attempt);
void IScsiAttemptsToKeywords(ISCSI_CONFIG_IFR_NVDATA& Data);
EFI_STATUS IScsiRefreshAttemptList();
// Installs the config-access protocol on a handle of its own and publishes the packages.
// EFI_OUT_OF_RESOURCES, the protocol services' errors
EFI_STATUS IScsiFormInstall(EFI_HANDLE ImageHandle);
// Adds the eight sets of keyword questions to the attempt form.
// EFI_OUT_OF_RESOURCES  An opcode handle or a string could not be had.
EFI_STATUS IScsiAddKeywordQuestions();
// Frees the loaded attempts, the interfaces and mPrivate, removes the packages and uninstalls the
// form's protocols. The uninstall's status.
EFI_STATUS IScsiFormUnload(EFI_HANDLE ImageHandle);
void IScsiPopUp(const CHAR16* Text);
EFI_STATUS IScsiWriteAttempt(const ISCSI_ATTEMPT_RECORD& Attempt);
// Adds Number to the end of "AttemptOrder".
EFI_STATUS IScsiAppendToOrder(UINT8 Number);
void IScsiLinkAttempt(ISCSI_ATTEMPT_RECORD* Attempt);

EFI_STATUS EFIAPI IScsiFormExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                         const CHAR16* Request, const CHAR16** Progress,
                                         EFI_STRING* Results);
EFI_STATUS EFIAPI IScsiFormRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                       const CHAR16* Configuration, const CHAR16** Progress);
EFI_STATUS EFIAPI IScsiFormCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                    UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                    EFI_BROWSER_ACTION_REQUEST* ActionRequest);

// ---- Saving --------------------------------------------------------------------------------
// The counters of mPrivate for an attempt whose Enabled goes from Old to New.
// EFI_ABORTED  A counter that would go below 0; nothing changed.
EFI_STATUS IScsiCountEnabledChange(UINT8 Old, UINT8 New);
EFI_STATUS IScsiDeleteMarkedAttempts(ISCSI_CONFIG_IFR_NVDATA& Data);
EFI_STATUS IScsiApplyAttemptOrder(ISCSI_CONFIG_IFR_NVDATA& Data);
// The keyword fields at Offset and above.
EFI_STATUS IScsiRouteKeywords(ISCSI_CONFIG_IFR_NVDATA& Data, UINTN Offset);
