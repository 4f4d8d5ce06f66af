// The extended SCSI pass-thru protocol over the controller's session.
#include "IScsiPassThru.h"

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/StringLib.h>
#include <Protocol/DevicePath.h>
#include <Support/Record.h>

#include "IScsiLogin.h"
#include "IScsiPdu.h"

namespace {

using THIS = EFI_EXT_SCSI_PASS_THRU_PROTOCOL;

ISCSI_CONTROLLER_RECORD& ControllerOf(THIS* This) {
  return RecordOf<&ISCSI_CONTROLLER_RECORD::IScsiExtScsiPassThru>(This);
}

const ISCSI_ATTEMPT_RECORD& AttemptOf(THIS* This) {
  return *ControllerOf(This).Session->ConfigData;
}

UINT64 BootLunOf(THIS* This) {
  UINT64 Lun = 0;
  CopyMem(&Lun, AttemptOf(This).SessionConfigData.BootLun, sizeof Lun);
  return Lun;
}

bool IsFirstTargetMarker(const UINT8* Target) {
  for (UINTN Index = 0; Index < TARGET_MAX_BYTES; ++Index) {
    if (Target[Index] != 0xFF) return false;
  }
  return true;
}

UINT16 LoginOption(const ISCSI_ATTEMPT_RECORD& Attempt) {
  if (Attempt.AuthenticationType == kIScsiAuthNone) return ISCSI_LOGIN_OPTION_AUTHMETHOD_NON;
  if (Attempt.AuthenticationType == kIScsiAuthChap &&
      Attempt.AuthConfig.CHAPType == kIScsiChapOneWay) {
    return ISCSI_LOGIN_OPTION_CHAP_UNI;
  }
  return 0;
}

// A new login with the start values of a session; the request then runs once more.
EFI_STATUS LogInAgain(ISCSI_SESSION_RECORD& Session) {
  ASSERT_TEXT(Session.State != kIScsiSessionFree, "Session->State != 0");
  IScsiSessionTearDown(Session);
  IScsiSessionResetParameters(Session);
  // The configured target is restored after every login, so a redirecting portal redirects this
  // login too: follow it once, as the start does, and keep the configured target for the next.
  EFI_STATUS Status = IScsiSessionOpen(Session);
  if (Status == EFI_MEDIA_CHANGED) Status = IScsiSessionOpen(Session);
  IScsiRestoreConfiguredTarget(Session);
  return EFI_ERROR(Status) ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiPassThru(THIS* This, UINT8* Target, UINT64 Lun,
                                EFI_EXT_SCSI_PASS_THRU_SCSI_REQUEST_PACKET* Packet, EFI_EVENT) {
  if (Target == nullptr || Target[0] != 0 || Packet == nullptr || Packet->Cdb == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  ISCSI_CONTROLLER_RECORD& Private = ControllerOf(This);
  if (Private.Session == nullptr) return EFI_DEVICE_ERROR;
  const UINT32 InLength = Packet->InTransferLength;
  const UINT32 OutLength = Packet->OutTransferLength;
  const UINT8 SenseLength = Packet->SenseDataLength;
  const EFI_STATUS Status = IScsiRunScsiCommand(Private, Lun, *Packet);
  // A raised length is the caller's to act on: running the request with it would move data past
  // the caller's buffer.
  if (Status == EFI_SUCCESS || Status == EFI_NOT_READY || Status == EFI_BAD_BUFFER_SIZE) {
    return Status;
  }
  RETURN_IF_ERROR(LogInAgain(*Private.Session));
  Packet->InTransferLength = InLength;
  Packet->OutTransferLength = OutLength;
  Packet->SenseDataLength = SenseLength;
  return IScsiRunScsiCommand(Private, Lun, *Packet);
}

EFI_STATUS EFIAPI IScsiGetNextTargetLun(THIS* This, UINT8** Target, UINT64* Lun) {
  if (Target == nullptr || *Target == nullptr || Lun == nullptr) return EFI_INVALID_PARAMETER;
  if (ControllerOf(This).Session == nullptr) return EFI_NOT_FOUND;
  UINT8* const Id = *Target;
  const UINT64 BootLun = BootLunOf(This);
  if (Id[0] == 0 && *Lun == BootLun) return EFI_NOT_FOUND;
  if (!IsFirstTargetMarker(Id)) return EFI_INVALID_PARAMETER;
  Id[0] = 0;
  *Lun = BootLun;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiGetNextTarget(THIS*, UINT8** Target) {
  if (Target == nullptr || *Target == nullptr) return EFI_INVALID_PARAMETER;
  UINT8* const Id = *Target;
  if (IsFirstTargetMarker(Id)) {
    Id[0] = 0;
    return EFI_SUCCESS;
  }
  return Id[0] == 0 ? EFI_NOT_FOUND : EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI IScsiBuildDevicePath(THIS* This, UINT8* Target, UINT64 Lun,
                                       EFI_DEVICE_PATH_PROTOCOL** DevicePath) {
  if (DevicePath == nullptr || Target == nullptr) return EFI_INVALID_PARAMETER;
  if (ControllerOf(This).Session == nullptr) return EFI_NOT_FOUND;
  if (Target[0] != 0 || Lun != BootLunOf(This)) return EFI_NOT_FOUND;
  const ISCSI_ATTEMPT_RECORD& Attempt = AttemptOf(This);
  const CHAR8* const Name = Attempt.SessionConfigData.TargetName;
  const UINTN NameLength = AsciiStrnLenS(Name, kIScsiNameSize - 1);
  const UINTN Size = sizeof(ISCSI_DEVICE_PATH) + NameLength + 1;
  ASSERT(Size >= 4 && Size <= 0xFFFF);
  auto* const Node = static_cast<UINT8*>(AllocZeroPool(Size));
  if (Node == nullptr) return EFI_OUT_OF_RESOURCES;
  ISCSI_DEVICE_PATH Fixed{};
  Fixed.Header = {MESSAGING_DEVICE_PATH, MSG_ISCSI_DP, {UINT8(Size), UINT8(Size >> 8)}};
  Fixed.LoginOption = LoginOption(Attempt);
  Fixed.Lun = Lun;
  Fixed.TargetPortalGroupTag = ControllerOf(This).Session->TargetPortalGroupTag;
  CopyMem(Node, &Fixed, sizeof Fixed);
  CopyMem(Node + sizeof Fixed, Name, NameLength);
  *DevicePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Node);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiGetTargetLun(THIS* This, EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                    UINT8** Target, UINT64* Lun) {
  if (DevicePath == nullptr || Target == nullptr || *Target == nullptr || Lun == nullptr) {
    return EFI_INVALID_PARAMETER;
  }
  const UINTN Length = DevicePath->Length[0] | (UINTN{DevicePath->Length[1]} << 8);
  if (DevicePath->Type != MESSAGING_DEVICE_PATH || DevicePath->SubType != MSG_ISCSI_DP ||
      Length <= sizeof(ISCSI_DEVICE_PATH) || ControllerOf(This).Session == nullptr) {
    return EFI_UNSUPPORTED;
  }
  SetMem(*Target, TARGET_MAX_BYTES, 0xFF);
  (*Target)[0] = 0;
  const auto* const Name = reinterpret_cast<const CHAR8*>(DevicePath) + sizeof(ISCSI_DEVICE_PATH);
  const UINTN NameRoom = Length - sizeof(ISCSI_DEVICE_PATH);
  const CHAR8* const Ours = AttemptOf(This).SessionConfigData.TargetName;
  const UINTN OurLength = AsciiStrnLenS(Ours, kIScsiNameSize - 1);
  if (AsciiStrnLenS(Name, NameRoom) != OurLength || CompareMem(Name, Ours, OurLength) != 0) {
    return EFI_UNSUPPORTED;
  }
  *Lun = BootLunOf(This);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI IScsiResetChannel(THIS*) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI IScsiResetTargetLun(THIS*, UINT8*, UINT64) { return EFI_UNSUPPORTED; }

}  // namespace

const EFI_EXT_SCSI_PASS_THRU_PROTOCOL gIScsiExtScsiPassThruTemplate = {
    nullptr,           IScsiPassThru,     IScsiGetNextTargetLun, IScsiBuildDevicePath,
    IScsiGetTargetLun, IScsiResetChannel, IScsiResetTargetLun,   IScsiGetNextTarget};

void IScsiInitPassThru(ISCSI_CONTROLLER_RECORD& Private) {
  Private.IScsiExtScsiPassThru = gIScsiExtScsiPassThruTemplate;
  Private.ExtScsiPassThruMode = {
      kIScsiPassThruAdapterId,
      EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_PHYSICAL | EFI_EXT_SCSI_PASS_THRU_ATTRIBUTES_LOGICAL,
      kIScsiPassThruIoAlign};
  Private.IScsiExtScsiPassThru.Mode = &Private.ExtScsiPassThruMode;
}
