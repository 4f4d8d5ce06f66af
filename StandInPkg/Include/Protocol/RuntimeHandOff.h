// What the DXE core, which ends at ExitBootServices, leaves to the runtime driver, which serves
// SetVirtualAddressMap afterwards. All of it lies in runtime memory.
#pragma once

#include <span>

#include <Uefi/BootServices.h>

// A member of the event group of the virtual address change.
struct RUNTIME_NOTIFICATION {
  const RUNTIME_NOTIFICATION* Next;
  EFI_EVENT_NOTIFY Function;
  EFI_EVENT Event;
  void* Context;
};

// An absolute address in an image, with the value that the loader gave it. If the image has stored
// another value since, converting that one is the image's own business.
struct RUNTIME_FIXUP {
  void* Location;
  UINT64 LoadedValue;
};

struct RUNTIME_IMAGE {
  const RUNTIME_IMAGE* Next;
  EFI_PHYSICAL_ADDRESS Base;
  std::span<const RUNTIME_FIXUP> Fixups;
};

// The runtime driver installs it empty, and the core fills it during ExitBootServices.
struct RUNTIME_HAND_OFF_PROTOCOL {
  static constexpr EFI_GUID kGuid = "5C0B7A52-91E4-4D3F-B6A8-27D94E10C3F1"_guid;

  bool AtRuntime;
  const RUNTIME_NOTIFICATION* Notifications;
  const RUNTIME_IMAGE* Images;
};
