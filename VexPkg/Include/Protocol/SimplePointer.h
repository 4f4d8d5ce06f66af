// The UEFI simple pointer protocol: relative movements and button states of a mouse-like device.
#pragma once

#include <Base/Guid.h>
#include <Base/Status.h>

// Movement since the last GetState, in counts; a count is 1 / Resolution millimetres.
struct EFI_SIMPLE_POINTER_STATE {
  INT32 RelativeMovementX;
  INT32 RelativeMovementY;
  INT32 RelativeMovementZ;
  BOOLEAN LeftButton;
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_STATE) == 16);

// Counts per millimetre on each axis; 0 means the device has no such axis.
struct EFI_SIMPLE_POINTER_MODE {
  UINT64 ResolutionX;
  UINT64 ResolutionY;
  UINT64 ResolutionZ;
  BOOLEAN LeftButton;  // The device has the button.
  BOOLEAN RightButton;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_MODE) == 32);

struct EFI_SIMPLE_POINTER_PROTOCOL {
  static constexpr EFI_GUID kGuid = "31878C87-0B75-11D5-9A4F-0090273FC14D"_guid;

  // EFI_DEVICE_ERROR  The device does not work.
  EFI_STATUS(EFIAPI* Reset)(EFI_SIMPLE_POINTER_PROTOCOL* This, BOOLEAN ExtendedVerification);

  // EFI_NOT_READY     Nothing changed since the last call.
  // EFI_DEVICE_ERROR  The device does not work.
  EFI_STATUS(EFIAPI* GetState)(EFI_SIMPLE_POINTER_PROTOCOL* This, EFI_SIMPLE_POINTER_STATE* State);

  EFI_EVENT WaitForInput;  // Signalled while a change is waiting.
  EFI_SIMPLE_POINTER_MODE* Mode;
};
static_assert(sizeof(EFI_SIMPLE_POINTER_PROTOCOL) == 32);
