// Whether a network interface has its cable in.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/AdapterInformation.h>
#include <Protocol/SimpleNetwork.h>
#include <Support/PoolPtr.h>

namespace {

constexpr UINT64 kPollInterval = 1000000;  // 0.1 s in 100 ns units.

// Initialize, read the flag, shut down again: for an interface that is only started.
EFI_STATUS ProbeStarted(EFI_SIMPLE_NETWORK_PROTOCOL& Snp, bool& Present) {
  if (EFI_ERROR(Snp.Initialize(&Snp, 0, 0))) return EFI_DEVICE_ERROR;
  Present = Snp.Mode->MediaPresent;
  Snp.Shutdown(&Snp);
  return EFI_SUCCESS;
}

EFI_STATUS ProbeInitialized(EFI_SIMPLE_NETWORK_PROTOCOL& Snp, bool& Present) {
  EFI_SIMPLE_NETWORK_MODE& Mode = *Snp.Mode;
  const UINT32 Setting = Mode.ReceiveFilterSetting;
  const UINT32 Mask = Mode.ReceiveFilterMask;
  const UINT32 Count =
      Mode.MCastFilterCount <= MAX_MCAST_FILTER_CNT ? Mode.MCastFilterCount : MAX_MCAST_FILTER_CNT;
  EFI_MAC_ADDRESS Kept[MAX_MCAST_FILTER_CNT];
  for (UINT32 Index = 0; Index < Count; ++Index) Kept[Index] = Mode.MCastFilter[Index];
  RETURN_IF_ERROR(Snp.Shutdown(&Snp));
  RETURN_IF_ERROR(Snp.Stop(&Snp));
  RETURN_IF_ERROR(Snp.Start(&Snp));
  RETURN_IF_ERROR(Snp.Initialize(&Snp, 0, 0));
  Present = Mode.MediaPresent;
  return Snp.ReceiveFilters(&Snp, Setting, Setting ^ Mask, Count == 0, Count,
                            Count == 0 ? nullptr : Kept);
}

// The adapter's own media state; EFI_UNSUPPORTED without one.
EFI_STATUS ReadMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL& Info, EFI_STATUS& State) {
  void* Block = nullptr;
  UINTN Size = 0;
  RETURN_IF_ERROR(Info.GetInformation(&Info, &EFI_ADAPTER_INFO_MEDIA_STATE::kGuid, &Block, &Size));
  const PoolPtr<void> Owned{Block};
  if (Block == nullptr || Size < sizeof(EFI_ADAPTER_INFO_MEDIA_STATE)) return EFI_DEVICE_ERROR;
  State = static_cast<EFI_ADAPTER_INFO_MEDIA_STATE*>(Block)->MediaState;
  return EFI_SUCCESS;
}

EFI_STATUS PollMediaState(EFI_ADAPTER_INFORMATION_PROTOCOL& Info, UINT64 Timeout,
                          EFI_STATUS& State) {
  EFI_EVENT Timer = nullptr;
  if (EFI_ERROR(gBS->CreateEvent(EVT_TIMER, TPL_CALLBACK, nullptr, nullptr, &Timer))) {
    return EFI_DEVICE_ERROR;
  }
  EFI_STATUS Status = EFI_TIMEOUT;
  while (Timeout >= kPollInterval) {
    if (EFI_ERROR(gBS->SetTimer(Timer, TimerRelative, kPollInterval))) {
      Status = EFI_DEVICE_ERROR;
      break;
    }
    UINTN Index = 0;
    gBS->WaitForEvent(1, &Timer, &Index);
    Status = ReadMediaState(Info, State);
    if (EFI_ERROR(Status)) break;
    Timeout -= kPollInterval;
    Status = State != EFI_NOT_READY ? EFI_SUCCESS : EFI_TIMEOUT;
    if (Status == EFI_SUCCESS) break;
  }
  gBS->CloseEvent(Timer);
  return Status;
}

}  // namespace

EFI_HANDLE NetFindSnpHandle(EFI_HANDLE ServiceHandle, EFI_SIMPLE_NETWORK_PROTOCOL** Snp) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Found = nullptr;
  EFI_HANDLE Handle = ServiceHandle;
  if (EFI_ERROR(HandleProtocol(Handle, Found))) {
    const EFI_DEVICE_PATH_PROTOCOL* Path = GetHandleDevicePath(ServiceHandle);
    if (Path == nullptr ||
        EFI_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_NETWORK_PROTOCOL::kGuid, &Path, &Handle)) ||
        EFI_ERROR(HandleProtocol(Handle, Found))) {
      return nullptr;
    }
  }
  if (Snp != nullptr) *Snp = Found;
  return Handle;
}

EFI_STATUS NetLibProbeMedia(EFI_HANDLE ServiceHandle, bool* MediaPresent) {
  EFI_SIMPLE_NETWORK_PROTOCOL* Snp = nullptr;
  if (NetFindSnpHandle(ServiceHandle, &Snp) == nullptr) return EFI_INVALID_PARAMETER;
  if (!Snp->Mode->MediaPresentSupported) return EFI_UNSUPPORTED;
  UINT32 Interrupts = 0;
  RETURN_IF_ERROR(Snp->GetStatus(Snp, &Interrupts, nullptr));
  if (Snp->Mode->MediaPresent) {
    *MediaPresent = true;
    return EFI_SUCCESS;
  }
  bool Present = false;
  EFI_STATUS Status = EFI_SUCCESS;
  switch (Snp->Mode->State) {
    case EfiSimpleNetworkInitialized:
      Status = ProbeInitialized(*Snp, Present);
      break;
    case EfiSimpleNetworkStarted:
      Status = ProbeStarted(*Snp, Present);
      break;
    case EfiSimpleNetworkStopped:
      Status = Snp->Start(Snp);
      if (!EFI_ERROR(Status)) Status = ProbeStarted(*Snp, Present);
      Snp->Stop(Snp);
      break;
    default:
      return EFI_DEVICE_ERROR;
  }
  if (!EFI_ERROR(Status)) *MediaPresent = Present;
  return Status;
}

EFI_STATUS NetMediaStateWait(EFI_HANDLE ServiceHandle, UINT64 Timeout, EFI_STATUS* MediaState) {
  *MediaState = EFI_SUCCESS;
  const EFI_HANDLE Nic = NetFindSnpHandle(ServiceHandle, nullptr);
  if (Nic == nullptr) return EFI_INVALID_PARAMETER;
  EFI_ADAPTER_INFORMATION_PROTOCOL* Info = nullptr;
  if (!EFI_ERROR(HandleProtocol(Nic, Info))) {
    EFI_STATUS State = EFI_SUCCESS;
    const EFI_STATUS Status = ReadMediaState(*Info, State);
    if (!EFI_ERROR(Status)) {
      *MediaState = State;
      if (State != EFI_NOT_READY || Timeout < kPollInterval) return EFI_SUCCESS;
      const EFI_STATUS Polled = PollMediaState(*Info, Timeout, State);
      *MediaState = State;
      return Polled;
    }
    if (Status != EFI_UNSUPPORTED) return Status;
  }
  bool Present = true;
  const EFI_STATUS Status = NetLibProbeMedia(ServiceHandle, &Present);
  if (!EFI_ERROR(Status)) *MediaState = Present ? EFI_SUCCESS : EFI_NO_MEDIA;
  return Status;
}
