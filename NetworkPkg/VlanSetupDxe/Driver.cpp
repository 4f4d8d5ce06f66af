// The driver's entry, its binding to network controllers, and its names.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/NetLib.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/LoadedImage.h>
#include <Support/PoolPtr.h>
#include <Support/Record.h>

#include "VlanSetup.h"

namespace {

// Binds the VLAN setup page to controllers that carry the VLAN configuration protocol. The image
// entry installs the binding and name protocols, after which the firmware calls Supported, Start
// and Stop. Start opens the controller's protocols, publishes the page and leaves its record on
// the controller under kVlanPrivateGuid, where Stop finds it again. Stopping takes two calls: one
// with the page's child handle to withdraw the page, then one without children to free the record
// and close the protocols.
constexpr CHAR16 kDriverName[] = u"VLAN Configuration Driver";

// Opening by driver makes the agent the protocol's managing driver, so a second driver asking the
// same way is turned down until this one closes it.
EFI_STATUS OpenVlanConfig(EFI_HANDLE Controller, EFI_HANDLE Agent,
                          EFI_VLAN_CONFIG_PROTOCOL** VlanConfig) {
  return gBS->OpenProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid,
                           reinterpret_cast<void**>(VlanConfig), Agent, Controller,
                           EFI_OPEN_PROTOCOL_BY_DRIVER);
}

void CloseOpened(EFI_HANDLE Controller, EFI_HANDLE Agent) {
  gBS->CloseProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid, Agent, Controller);
  gBS->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Agent, Controller);
}

// Tests by really opening the protocol, then closes it at once, because Supported must leave the
// controller as it was and Start has to open it again. An error from the open is the answer
// itself.
EFI_STATUS EFIAPI VlanDriverBindingSupported(EFI_DRIVER_BINDING_PROTOCOL* This,
                                             EFI_HANDLE Controller,
                                             const EFI_DEVICE_PATH_PROTOCOL*) {
  EFI_VLAN_CONFIG_PROTOCOL* VlanConfig = nullptr;
  const EFI_STATUS Status = OpenVlanConfig(Controller, This->DriverBindingHandle, &VlanConfig);
  if (!EFI_ERROR(Status)) {
    gBS->CloseProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid, This->DriverBindingHandle,
                       Controller);
  }
  return Status;
}

EFI_STATUS EFIAPI VlanDriverBindingStart(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                         const EFI_DEVICE_PATH_PROTOCOL*) {
  const EFI_HANDLE Agent = This->DriverBindingHandle;
  void* Existing = nullptr;
  // The private record doubles as the mark of a running instance, so a second Start stops here
  // before it opens or allocates anything.
  if (!EFI_ERROR(gBS->OpenProtocol(Controller, &kVlanPrivateGuid, &Existing, Agent, Controller,
                                   EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return EFI_ALREADY_STARTED;
  }
  EFI_VLAN_CONFIG_PROTOCOL* VlanConfig = nullptr;
  EFI_DEVICE_PATH_PROTOCOL* ParentPath = nullptr;
  EFI_STATUS Status = OpenVlanConfig(Controller, Agent, &VlanConfig);
  if (!EFI_ERROR(Status)) {
    // The path is only read, so it is fetched without claiming it. The page is published with it,
    // and VLAN paths are later built on it.
    Status = gBS->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                               reinterpret_cast<void**>(&ParentPath), Agent, Controller,
                               EFI_OPEN_PROTOCOL_GET_PROTOCOL);
  }
  if (EFI_ERROR(Status)) {
    CloseOpened(Controller, Agent);
    return Status;
  }
  auto Private = MakePool<VLAN_FORM_PRIVATE_DATA>();
  if (!Private) {
    CloseOpened(Controller, Agent);
    return EFI_OUT_OF_RESOURCES;
  }
  // The form code reads these four members while installing the page, so they are set before the
  // call.
  Private->ImageHandle = Agent;
  Private->ControllerHandle = Controller;
  Private->VlanConfig = VlanConfig;
  Private->ParentDevicePath = ParentPath;
  Status = VlanInstallConfigForm(*Private);
  if (!EFI_ERROR(Status)) {
    // The install call takes the handle by address and would create a new one if it were null.
    // Passing a copy of the controller's handle puts the record on the controller itself.
    EFI_HANDLE Handle = Controller;
    Status = gBS->InstallProtocolInterface(&Handle, &kVlanPrivateGuid, EFI_NATIVE_INTERFACE,
                                           Private.Get());
  }
  if (EFI_ERROR(Status)) {
    // Reached both when the form failed part way and when only the record could not be installed.
    // The uninstall call copes with either state, and Private still owns the memory and frees it
    // on return.
    VlanUninstallConfigForm(*Private);
    CloseOpened(Controller, Agent);
    return Status;
  }
  // From here the handle database holds the only pointer to the record, so the smart pointer must
  // let go. Stop takes ownership back.
  Private.Release();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanDriverBindingStop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                                        UINTN NumberOfChildren, EFI_HANDLE* ChildHandleBuffer) {
  const EFI_HANDLE Agent = This->DriverBindingHandle;
  void* Interface = nullptr;
  RETURN_IF_ERROR(gBS->OpenProtocol(Controller, &kVlanPrivateGuid, &Interface, Agent, Controller,
                                    EFI_OPEN_PROTOCOL_GET_PROTOCOL));
  auto& Private = *static_cast<VLAN_FORM_PRIVATE_DATA*>(Interface);
  if (Private.Signature != VLAN_FORM_PRIVATE_DATA::kSignature) {
    DebugReportAssert(__FILE__, __LINE__, "CR has Bad Signature");
  }
  // The page's handle is the one child this driver creates, so any other handle or count is
  // refused. The record and the open protocols stay for the later call with no children.
  if (NumberOfChildren != 0) {
    if (NumberOfChildren != 1 || ChildHandleBuffer[0] != Private.Page.DriverHandle) {
      return EFI_DEVICE_ERROR;
    }
    return VlanUninstallConfigForm(Private);
  }
  // The record must leave the handle database before its memory is freed. If the uninstall fails,
  // the early return keeps both the record and the open protocols intact.
  RETURN_IF_ERROR(gBS->UninstallProtocolInterface(Controller, &kVlanPrivateGuid, &Private));
  const PoolPtr<VLAN_FORM_PRIVATE_DATA> Freed{&Private};
  gBS->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid, Agent, Controller);
  return gBS->CloseProtocol(Controller, &EFI_VLAN_CONFIG_PROTOCOL::kGuid, Agent, Controller);
}

// Language lists of either protocol: "eng" three letters at a time, "en" between ";".
EFI_STATUS NameFor(const CHAR8* Language, const CHAR8* Supported, bool Iso639,
                   const CHAR16** DriverName) {
  if (Language == nullptr || DriverName == nullptr) return EFI_INVALID_PARAMETER;
  const std::string_view Wanted{Language};
  const std::string_view List{Supported};
  bool Found = false;
  if (Iso639) {
    // Steps through whole three-letter codes: in "engfra" it compares at 0 and 3, so "ngf" is
    // never mistaken for a language. The bound also skips a leftover tail of one or two letters.
    for (UINTN At = 0; At + 3 <= List.size() && !Found; At += 3) {
      Found = Wanted.substr(0, 3) == List.substr(At, 3) && Wanted.size() >= 3;
    }
  } else {
    Found = !EFI_ERROR(CheckLanguageSupported(Supported, Language));
  }
  if (!Found) return EFI_UNSUPPORTED;
  *DriverName = kDriverName;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI VlanGetDriverName(EFI_COMPONENT_NAME_PROTOCOL* This, const CHAR8* Language,
                                    const CHAR16** DriverName) {
  return NameFor(Language, This->SupportedLanguages, true, DriverName);
}
EFI_STATUS EFIAPI VlanGetDriverName2(EFI_COMPONENT_NAME2_PROTOCOL* This, const CHAR8* Language,
                                     const CHAR16** DriverName) {
  return NameFor(Language, This->SupportedLanguages, false, DriverName);
}
// No controller has a name of its own here, so both versions answer unsupported whatever they are
// asked.
EFI_STATUS EFIAPI VlanGetControllerName(EFI_COMPONENT_NAME_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                        const CHAR8*, const CHAR16**) {
  return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI VlanGetControllerName2(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE, EFI_HANDLE,
                                         const CHAR8*, const CHAR16**) {
  return EFI_UNSUPPORTED;
}

// The callbacks read the language list through This, so each table's list must be in the format
// its callback parses: joined three-letter codes here, codes separated by ";" in the second table.
constinit const EFI_COMPONENT_NAME_PROTOCOL mComponentName = {VlanGetDriverName,
                                                              VlanGetControllerName, "eng"};
constinit const EFI_COMPONENT_NAME2_PROTOCOL mComponentName2 = {VlanGetDriverName2,
                                                                VlanGetControllerName2, "en"};

}  // namespace

// Not const, because the two handles at the end are null until the driver is installed. Supported,
// Start and Stop use DriverBindingHandle as their agent, so it must be set before any of them
// runs.
constinit EFI_DRIVER_BINDING_PROTOCOL gVlanDriverBinding = {VlanDriverBindingSupported,
                                                            VlanDriverBindingStart,
                                                            VlanDriverBindingStop,
                                                            0x0A,
                                                            nullptr,
                                                            nullptr};

EFI_STATUS VlanSetupDxeImageEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_LOADED_IMAGE_PROTOCOL* LoadedImage = nullptr;
  // A missing loaded image protocol only costs the unload handler; the driver is installed all the
  // same.
  if (!EFI_ERROR(HandleProtocol(ImageHandle, LoadedImage))) {
    LoadedImage->Unload = NetDriverDefaultUnload;
  }
  // The image handle is passed twice, so the binding and name protocols go on the image's own
  // handle.
  const EFI_STATUS Status = InstallDriverBindingAndComponentName(
      ImageHandle, SystemTable, gVlanDriverBinding, ImageHandle, mComponentName, mComponentName2);
  ASSERT_EFI_ERROR(Status);
  return Status;
}

UEFI_IMAGE_ENTRY(VlanSetupDxeImageEntry)
