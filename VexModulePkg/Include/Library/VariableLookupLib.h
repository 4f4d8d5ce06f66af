// Finding and enumerating variables over a set of stores: in SMRAM for variable services, and in
// the runtime caches for the driver that reads those.
#pragma once

#include <array>

#include <Base/Status.h>
#include <Library/VariableStoreView.h>

// In the order in which they are searched and enumerated.
enum VARIABLE_STORE_TYPE : UINTN {
  VariableStoreTypeVolatile,
  VariableStoreTypeHob,
  VariableStoreTypeNv,
  VariableStoreTypeMax,
};

struct VariableStoreSet {
  std::array<VariableStore, VariableStoreTypeMax> Stores;  // Any may be absent.
  bool RuntimeOnly;                                        // Hides what lacks runtime access.
};

// The result of a search; false when it found nothing.
struct VARIABLE_TRACK {
  VariableRecord Current;
  // An older copy that an interrupted replacement left live in front of Current.
  VariableRecord InDeletedTransition;
  VARIABLE_STORE_TYPE Store = VariableStoreTypeNv;

  explicit operator bool() const { return static_cast<bool>(Current); }
};

// The added copy of a variable, or else the copy that was being replaced. Store is left as it is.
VARIABLE_TRACK FindVariableInStore(VariableStore Store, const VariableKey& Key, bool RuntimeOnly);

// The same in the first store that holds the variable.
VARIABLE_TRACK FindVariableInStores(const VariableStoreSet& Set, const VariableKey& Key);

// The variable after Key, or the first one when Key's name is empty. Leftover copies, and
// non-volatile copies that the HOB store overrides, are left out.
//
// EFI_INVALID_PARAMETER  Key names no visible variable.
// EFI_NOT_FOUND          Key was the last.
EFI_STATUS GetNextVariableInStores(const VariableStoreSet& Set, const VariableKey& Key,
                                   VariableRecord& Next);

// GetVariable and GetNextVariableName as UEFI defines them, argument checks included.
EFI_STATUS ReadVariableFromStores(const VariableStoreSet& Set, const CHAR16* VariableName,
                                  const EFI_GUID* VendorGuid, UINT32* Attributes, UINTN* DataSize,
                                  void* Data);
EFI_STATUS ReadNextNameFromStores(const VariableStoreSet& Set, UINTN* VariableNameSize,
                                  CHAR16* VariableName, EFI_GUID* VendorGuid);
