// The runtime services that need no other driver: time, reset, the monotonic counter and the
// change to virtual addresses. Variables answer EFI_NOT_AVAILABLE_YET until the variable driver
// replaces them.
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/FixedAnswer.h>
#include <Library/ImageEntry.h>
#include <Library/TableChecksumLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RuntimeHandOff.h>

#include "RealTimeClock.h"
#include "Reset.h"
#include "VirtualMap.h"

namespace Runtime {
namespace {

// The clock is good to a second; 50 parts per million, in millionths of them.
constexpr EFI_TIME_CAPABILITIES kClockCapabilities{1, 50'000'000, false};

// InstallHandOff sets this before the services are published; SetVirtualAddressMap dereferences it
// without a check.
constinit RUNTIME_HAND_OFF_PROTOCOL* mHandOff = nullptr;
constinit EFI_SYSTEM_TABLE* mSystem = nullptr;
// The base at which the image was loaded, noted at start because the change to virtual addresses
// needs it later.
constinit EFI_PHYSICAL_ADDRESS mOwnBase = 0;
// The clock keeps neither, so they last as long as the boot.
constinit INT16 mTimeZone = EFI_UNSPECIFIED_TIMEZONE;
constinit UINT8 mDaylight = 0;
// Nothing stores it yet, so it starts again at each boot.
constinit UINT32 mHighMonotonicCount = 0;

// Capabilities may be null, Time may not. If the clock cannot be read, the zone, the daylight
// flags and the capabilities are not filled in.
EFI_STATUS EFIAPI GetTime(EFI_TIME* Time, EFI_TIME_CAPABILITIES* Capabilities) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(ReadClock(*Time));
  Time->TimeZone = mTimeZone;
  Time->Daylight = mDaylight;
  if (Capabilities != nullptr) *Capabilities = kClockCapabilities;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI SetTime(const EFI_TIME* Time) {
  if (Time == nullptr) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(WriteClock(*Time));
  // Stored only after the clock has accepted the time, so a refused call leaves the old zone and
  // daylight flags in force.
  mTimeZone = Time->TimeZone;
  mDaylight = Time->Daylight;
  return EFI_SUCCESS;
}

// Counts up before it answers, so the first call gives 1. At UINT32_MAX it fails rather than wrap
// to 0, since a repeated value would break the promise that the count only rises.
EFI_STATUS EFIAPI GetNextHighMonotonicCount(UINT32* Count) {
  if (Count == nullptr) return EFI_INVALID_PARAMETER;
  if (mHighMonotonicCount == UINT32_MAX) return EFI_DEVICE_ERROR;
  *Count = ++mHighMonotonicCount;
  return EFI_SUCCESS;
}

// The status and the reset data are ignored; only the type matters, and the call does not return.
void EFIAPI ResetSystem(EFI_RESET_TYPE Type, EFI_STATUS, UINTN, const void*) { ResetMachine(Type); }

EFI_STATUS EFIAPI SetVirtualAddressMap(UINTN MapSize, UINTN DescriptorSize, UINT32 Version,
                                       const EFI_MEMORY_DESCRIPTOR* Map) {
  return ChangeToVirtual(*mHandOff, *mSystem, MapSize, DescriptorSize, Version, Map, mOwnBase);
}

EFI_STATUS EFIAPI ConvertPointer(UINTN Disposition, void** Address) {
  return ConvertAddress(Disposition, Address);
}

// The structure lies in runtime services data, which stays in place after boot services end. The
// handle passed in already exists, so the protocol is added to the driver's own handle.
EFI_STATUS InstallHandOff(EFI_HANDLE Image) {
  mHandOff = static_cast<RUNTIME_HAND_OFF_PROTOCOL*>(
      AllocPoolOfType(sizeof(RUNTIME_HAND_OFF_PROTOCOL), EfiRuntimeServicesData));
  if (mHandOff == nullptr) return EFI_OUT_OF_RESOURCES;
  *mHandOff = {false, nullptr, nullptr};
  return gBS->InstallProtocolInterface(&Image, &RUNTIME_HAND_OFF_PROTOCOL::kGuid,
                                       EFI_NATIVE_INTERFACE, mHandOff);
}

// Whatever can fail comes before the table is touched, so on an error the runtime services stay as
// they were.
EFI_STATUS StartRuntime(EFI_HANDLE Image, EFI_SYSTEM_TABLE* System) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  RETURN_IF_ERROR(gBS->HandleProtocol(Image, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                      reinterpret_cast<void**>(&Loaded)));
  mOwnBase = ToAddress(Loaded->ImageBase);
  mSystem = System;
  // Runs now because ResetMachine only uses the port base found here and does not look for it
  // itself.
  FindPowerManagement();
  RETURN_IF_ERROR(InstallHandOff(Image));

  EFI_RUNTIME_SERVICES& Services = *System->RuntimeServices;
  Services.GetTime = GetTime;
  Services.SetTime = SetTime;
  Services.GetWakeupTime = kAnswer<EFI_UNSUPPORTED>;
  Services.SetWakeupTime = kAnswer<EFI_UNSUPPORTED>;
  Services.SetVirtualAddressMap = SetVirtualAddressMap;
  Services.ConvertPointer = ConvertPointer;
  Services.GetVariable = kAnswer<EFI_NOT_AVAILABLE_YET>;
  Services.GetNextVariableName = kAnswer<EFI_NOT_AVAILABLE_YET>;
  Services.SetVariable = kAnswer<EFI_NOT_AVAILABLE_YET>;
  Services.QueryVariableInfo = kAnswer<EFI_UNSUPPORTED>;
  Services.GetNextHighMonotonicCount = GetNextHighMonotonicCount;
  Services.ResetSystem = ResetSystem;
  Services.UpdateCapsule = kAnswer<EFI_UNSUPPORTED>;
  Services.QueryCapsuleCapabilities = kAnswer<EFI_UNSUPPORTED>;
  // The checksum covers the pointers just stored, so it must be renewed after the last of them,
  // and again by any code that replaces one later.
  UpdateTableChecksum(Services.Hdr);
  WriteDebugMessage(DEBUG_INFO, "RuntimeDxe: time, reset and the counter are served\n");
  return EFI_SUCCESS;
}

}  // namespace
}  // namespace Runtime

UEFI_IMAGE_ENTRY(Runtime::StartRuntime)
