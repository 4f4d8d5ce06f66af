// The DXE fixture's tables and clock.
#include <cstdlib>

#include <Guid/HobList.h>
#include <Library/FixedAnswer.h>
#include <Library/HardwareLib.h>
#include <Pi/Hob.h>

#include "Services.h"

namespace {

constexpr EFI_GUID kPlaceholderGuid = "0E7D4B36-58A1-4C92-8F0D-63B2A9C1E745"_guid;
constexpr std::chrono::hours kLongestTest{1};

struct EmptyHobList {
  EFI_HOB_HANDOFF_INFO_TABLE HandOff;
  EFI_HOB_GENERIC_HEADER End;
};

HostDxe* mDxe = nullptr;
EmptyHobList mHobList{};

void PublishEmptyHobList() {
  mHobList.HandOff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof mHobList.HandOff, 0};
  mHobList.End = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof mHobList.End, 0};
  gBS->InstallConfigurationTable(&kHobListGuid, &mHobList);
}

}  // namespace

struct HostServices {
  static void Idle() {
    if (mDxe->Elapsed() > kLongestTest) {
      ADD_FAILURE() << "WaitForEvent waits for something that never comes";
      std::abort();
    }
    if (mDxe->OnIdle) mDxe->OnIdle();
    mDxe->AdvanceTime(HostDxe::kTick);
  }

  static EFI_STATUS EFIAPI Stall(UINTN Microseconds) {
    mDxe->AdvanceTime(std::chrono::microseconds(Microseconds));
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetWatchdogTimer(UINTN Seconds, UINT64, UINTN, const CHAR16*) {
    mDxe->WatchdogSeconds = Seconds;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetNextMonotonicCount(UINT64* Count) {
    *Count = mDxe->mMonotonicCount++;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES*) {
    *Time = mDxe->Clock;
    return EFI_SUCCESS;
  }

  static EFI_STATUS EFIAPI SetTime(const EFI_TIME* Time) {
    mDxe->Clock = *Time;
    return EFI_SUCCESS;
  }

  static void EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const void*) {
    mDxe->Resets.push_back(Type);
  }

  static void Provide(HostDxe& Dxe) {
    gBS->Stall = Stall;
    gBS->SetWatchdogTimer = SetWatchdogTimer;
    gBS->GetNextMonotonicCount = GetNextMonotonicCount;
    gBS->LoadImage = kAnswer<EFI_UNSUPPORTED>;
    gBS->StartImage = kAnswer<EFI_UNSUPPORTED>;
    gBS->Exit = kAnswer<EFI_UNSUPPORTED>;
    gBS->UnloadImage = kAnswer<EFI_UNSUPPORTED>;
    gBS->ExitBootServices = kAnswer<EFI_UNSUPPORTED>;
    gRT->GetTime = GetTime;
    gRT->SetTime = SetTime;
    gRT->ResetSystem = ResetSystem;
    Dxe.DxeServices.Dispatch = kAnswer<EFI_NOT_FOUND>;
    Dxe.DxeServices.GetMemorySpaceMap = kAnswer<EFI_UNSUPPORTED>;
    Dxe.DxeServices.GetMemorySpaceDescriptor = kAnswer<EFI_UNSUPPORTED>;
  }
};

HostDxe::HostDxe() {
  mDxe = this;
  gST = &mSystemTable;
  gST->BootServices = gBS = &mBootServices;
  gST->RuntimeServices = gRT = &mRuntimeServices;
  gST->Hdr = {EFI_SYSTEM_TABLE_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof *gST, 0, 0};
  gBS->Hdr = {EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof *gBS, 0, 0};
  gRT->Hdr = {EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION, sizeof *gRT, 0, 0};
  gST->FirmwareVendor = u"Corvat";

  BootServicesEnvironment Environment{nullptr, nullptr, HostServices::Idle};
  ProvideHostMemory(Memory, Environment);
  ProvideBootServices(Environment);
  ProvideHostVariables(Variables);
  HostServices::Provide(*this);
  EnableInterrupts();

  PublishEmptyHobList();
  gBS->InstallConfigurationTable(&EFI_DXE_SERVICES::kGuid, &DxeServices);
  LoadedImage.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  LoadedImage.SystemTable = gST;
  LoadedImage.ImageCodeType = EfiBootServicesCode;
  LoadedImage.ImageDataType = EfiBootServicesData;
  gImageHandle = Install(LoadedImage);
}

EFI_HANDLE HostDxe::Install(const EFI_GUID& Protocol, const void* Interface, EFI_HANDLE Handle) {
  EXPECT_EQ(gBS->InstallProtocolInterface(&Handle, &Protocol, EFI_NATIVE_INTERFACE,
                                          const_cast<void*>(Interface)),
            EFI_SUCCESS);
  return Handle;
}

EFI_HANDLE HostDxe::NewHandle() { return Install(kPlaceholderGuid, nullptr); }

void HostDxe::SignalGroup(const EFI_GUID& Group) { DeliverEventGroup(Group); }

void HostDxe::AdvanceTime(std::chrono::microseconds Duration) {
  const auto End = mElapsed + Duration;
  // A notification may stall, and so move the clock itself.
  while (mElapsed < End) {
    const std::chrono::microseconds NextTick = (mElapsed / kTick + 1) * kTick;
    mElapsed = std::min(NextTick, End);
    if (mElapsed == NextTick) TickTimers(kTick.count() * kTimerUnitsPerMillisecond);
  }
}
