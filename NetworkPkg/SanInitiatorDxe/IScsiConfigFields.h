// The fields of one attempt in the varstore, either the page's or the keyword fields of an attempt
// number, and where each keyword field of an attempt lies.
#pragma once

#include "IScsiConfigNvData.h"

enum class IScsiFieldKind : UINT8 {
  Name,
  BootEnable,
  IpMode,
  Retry,
  Timeout,
  Isid,
  InitiatorDhcp,
  LocalIp,
  SubnetMask,
  Gateway,
  TargetDhcp,
  TargetPort,
  TargetName,
  TargetIp,
  BootLun,
  AuthType,
  ChapType,
  ChapName,
  ChapSecret,
  ReverseChapName,
  ReverseChapSecret,
};
inline constexpr UINTN kIScsiFieldKinds = 21;

// Texts have their array sizes of the varstore; 16-bit numbers may be unaligned.
struct IScsiAttemptFields {
  CHAR16* AttemptName;
  UINT8* Enabled;
  UINT8* IpMode;
  UINT8* RetryCount;
  void* Timeout;
  CHAR16* Isid;
  UINT8* InitiatorDhcp;
  CHAR16* LocalIp;
  CHAR16* SubnetMask;
  CHAR16* Gateway;
  UINT8* TargetDhcp;
  void* TargetPort;
  CHAR16* TargetName;
  CHAR16* TargetIp;
  CHAR16* BootLun;
  UINT8* AuthType;
  UINT8* ChapType;
  CHAR16* ChapName;
  CHAR16* ChapSecret;
  CHAR16* ReverseChapName;
  CHAR16* ReverseChapSecret;
};

IScsiAttemptFields IScsiPageFields(ISCSI_CONFIG_IFR_NVDATA& Data);
IScsiAttemptFields IScsiKeywordFields(ISCSI_CONFIG_IFR_NVDATA& Data, UINT8 Number);

struct IScsiFieldPlace {
  UINT16 QuestionId;
  UINT16 Offset;
  UINT8 Width;  // 1 or 2 for a number, 0 for a text.
};
IScsiFieldPlace IScsiFieldPlaceOf(IScsiFieldKind Kind, UINT8 Number);

// The keyword field and attempt number at a varstore offset; false outside the keyword fields.
bool IScsiFieldAt(UINTN Offset, IScsiFieldKind& Kind, UINT8& Number);
