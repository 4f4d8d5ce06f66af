// A driver for the shell's driver commands, loaded with "load". Its entry makes a controller (a
// vendor device path and a marker protocol); its binding takes only that controller and makes one
// child under it. It names itself, can be configured and diagnosed through both versions of each
// protocol, logs every request on the debug port, and can be unloaded.
#include <Library/DebugLib.h>
#include <Library/ImageEntry.h>
#include <Library/UefiLib.h>
#include <Protocol/ComponentName.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/DriverDiagnostics.h>
#include <Protocol/LoadedImage.h>

namespace {

// Follows the UEFI driver model with one controller and one child. The entry point creates the
// controller and puts the binding and the other protocols on the image handle, but connects
// nothing itself; a later connect calls Supported and then Start, which creates the child.
// Disconnecting calls Stop for the child and then for the controller, and Unload undoes the
// entry's work after such a disconnect. The handles in mController and mChild are the shared state
// by which the configuration and diagnostics requests decide whether they are meant for this
// driver.
constexpr EFI_GUID kMarkerGuid = "5B1F6C2A-7D3E-4A90-B8C4-2E6F0D9A1B37"_guid;
constexpr EFI_GUID kControllerGuid = "5B1F6C2A-7D3E-4A90-B8C4-2E6F0D9A1B38"_guid;
constexpr EFI_GUID kChildGuid = "5B1F6C2A-7D3E-4A90-B8C4-2E6F0D9A1B39"_guid;
constexpr UINT32 kVersion = 0x10;

// Packed, because code that walks a device path steps by each node's length and finds the next
// node right behind it: a vendor node of 20 bytes, then the end node of 4.
struct [[gnu::packed]] ControllerPath {
  VENDOR_DEVICE_PATH Vendor;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// Repeats the controller's vendor node before its own, so the child's path extends its parent's,
// as the path of a device on a bus does.
struct [[gnu::packed]] ChildPath {
  VENDOR_DEVICE_PATH Vendor;
  VENDOR_DEVICE_PATH Child;
  EFI_DEVICE_PATH_PROTOCOL End;
};
// The length is two bytes with the low one first, so 4 is stored as {4, 0}.
constexpr EFI_DEVICE_PATH_PROTOCOL kEnd{
    END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {sizeof(EFI_DEVICE_PATH_PROTOCOL), 0}};
constexpr ControllerPath kControllerPath{{kNodeHeader<VENDOR_DEVICE_PATH>, kControllerGuid}, kEnd};
constexpr ChildPath kChildPath{{kNodeHeader<VENDOR_DEVICE_PATH>, kControllerGuid},
                               {kNodeHeader<VENDOR_DEVICE_PATH>, kChildGuid},
                               kEnd};

// Serves only as an address to install as the marker's interface; its value is never used.
UINT8 mMarker;
// Null until the entry point installs protocols on it, which makes a new handle.
EFI_HANDLE mController = nullptr;
// The child's handle while the controller is started, and null otherwise.
EFI_HANDLE mChild = nullptr;

// Opens the marker the same way as Start will, so one call answers every question: it fails when
// the handle has no marker, when another driver holds it, and when this driver has already started
// on it.
EFI_STATUS EFIAPI Supported(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                            const EFI_DEVICE_PATH_PROTOCOL*) {
  void* Marker = nullptr;
  EFI_STATUS Status =
      gBS->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle, Controller,
                        EFI_OPEN_PROTOCOL_BY_DRIVER);
  if (EFI_ERROR(Status)) return Status;
  // Supported must leave no trace: if this open stayed, the same open in Start would answer
  // EFI_ALREADY_STARTED.
  gBS->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle, Controller);
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI Start(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller,
                        const EFI_DEVICE_PATH_PROTOCOL*) {
  void* Marker = nullptr;
  // Held until Stop; this open is what marks the controller as managed by this driver.
  RETURN_IF_ERROR(gBS->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle,
                                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER));
  // As a driver of a real device would: openinfo shows this open, which has a protocol name.
  void* Path = nullptr;
  // Start does not depend on this open, so its status is not looked at.
  gBS->OpenProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid, &Path, This->DriverBindingHandle,
                    Controller, EFI_OPEN_PROTOCOL_BY_DRIVER);
  // A null handle makes the install below create a new one instead of adding to an old one.
  mChild = nullptr;
  EFI_STATUS Status =
      gBS->InstallProtocolInterface(&mChild, &EFI_DEVICE_PATH_PROTOCOL::kGuid, EFI_NATIVE_INTERFACE,
                                    const_cast<ChildPath*>(&kChildPath));
  if (!EFI_ERROR(Status)) {
    // Records the child as a user of the parent's marker. DisconnectController finds the children
    // to pass to Stop through such opens, so without it the child would never be taken down.
    Status = gBS->OpenProtocol(Controller, &kMarkerGuid, &Marker, This->DriverBindingHandle, mChild,
                               EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
  }
  // Undoes the steps in reverse. If the install failed, mChild is still null and there is nothing
  // to uninstall; if only the open failed, removing the child's one protocol also removes its
  // handle.
  if (EFI_ERROR(Status)) {
    if (mChild != nullptr) {
      gBS->UninstallProtocolInterface(mChild, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                      const_cast<ChildPath*>(&kChildPath));
    }
    mChild = nullptr;
    gBS->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid, This->DriverBindingHandle,
                       Controller);
    gBS->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle, Controller);
    return Status;
  }
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: started\n");
  return EFI_SUCCESS;
}

// A full disconnect calls this twice: first with the list of children, then with a Count of 0 to
// release the controller itself.
EFI_STATUS EFIAPI Stop(EFI_DRIVER_BINDING_PROTOCOL* This, EFI_HANDLE Controller, UINTN Count,
                       EFI_HANDLE* Children) {
  if (Count == 0) {
    WriteDebugMessage(DEBUG_INFO, "ConfigDriver: stopped\n");
    // Gives back the two opens that Start made in the controller's own name.
    gBS->CloseProtocol(Controller, &EFI_DEVICE_PATH_PROTOCOL::kGuid, This->DriverBindingHandle,
                       Controller);
    return gBS->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle, Controller);
  }
  for (UINTN Index = 0; Index < Count; ++Index) {
    // Only the one child that Start made is accepted, and mChild is null once it is gone, so a
    // second entry in the list would end here too.
    if (Children[Index] != mChild) return EFI_DEVICE_ERROR;
    // Must come before the uninstall: that removes the child's last protocol and with it the
    // handle that this call names.
    gBS->CloseProtocol(Controller, &kMarkerGuid, This->DriverBindingHandle, mChild);
    RETURN_IF_ERROR(gBS->UninstallProtocolInterface(mChild, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                    const_cast<ChildPath*>(&kChildPath)));
    mChild = nullptr;
  }
  return EFI_SUCCESS;
}

// The two null members are the image and binding handles, which the entry point fills in before it
// installs the protocol.
EFI_DRIVER_BINDING_PROTOCOL mBinding{Supported, Start, Stop, kVersion, nullptr, nullptr};

// Gives the same name whatever language is asked for. The string belongs to the image, so it is
// valid only while the driver stays loaded.
EFI_STATUS EFIAPI GetDriverName(EFI_COMPONENT_NAME2_PROTOCOL*, const CHAR8*, const CHAR16** Name) {
  *Name = u"Config Test Driver";
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI GetControllerName(EFI_COMPONENT_NAME2_PROTOCOL*, EFI_HANDLE Controller,
                                    EFI_HANDLE Child, const CHAR8*, const CHAR16** Name) {
  // Matches the controller whether or not it is started; a null Child asks for the name of the
  // controller itself.
  if (Controller != mController) return EFI_UNSUPPORTED;
  *Name = Child == nullptr ? u"Config Test Controller" : u"Config Test Child";
  return EFI_SUCCESS;
}

EFI_COMPONENT_NAME2_PROTOCOL mNames{GetDriverName, GetControllerName, "en-US;en"};

// A null Child means the controller itself. After Stop mChild is null, so an old child handle no
// longer matches, while the controller still does.
bool Manages(EFI_HANDLE Controller, EFI_HANDLE Child) {
  return Controller == mController && (Child == nullptr || Child == mChild);
}

// Both versions of each protocol share these; Version says which was called.
template <int Version>
EFI_STATUS SetOptions(EFI_HANDLE Controller, EFI_HANDLE Child, const CHAR8* Language,
                      EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action) {
  // A null Controller asks for the options of the driver as a whole, which Manages would refuse
  // because mController is set once the driver is loaded.
  if (Controller != nullptr && !Manages(Controller, Child)) return EFI_UNSUPPORTED;
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: set options %d %a\n", Version, Language);
  *Action = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}

// There are no stored options to check, so for a handle that the driver manages the answer is
// always success. Unlike SetOptions, it refuses a null Controller.
template <int Version>
EFI_STATUS OptionsValid(EFI_HANDLE Controller, EFI_HANDLE Child) {
  if (!Manages(Controller, Child)) return EFI_UNSUPPORTED;
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: options valid %d\n", Version);
  return EFI_SUCCESS;
}

// Any Type is accepted and only logged, and the action tells the caller that nothing has to be
// restarted or stopped.
template <int Version>
EFI_STATUS ForceDefaults(EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Type,
                         EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action) {
  if (!Manages(Controller, Child)) return EFI_UNSUPPORTED;
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: defaults %d type %u\n", Version, Type);
  *Action = EfiDriverConfigurationActionNone;
  return EFI_SUCCESS;
}

// The error type is a GUID of the driver's own, never a buffer of the caller's.
EFI_GUID mErrorType = "5B1F6C2A-7D3E-4A90-B8C4-2E6F0D9A1B3A"_guid;

// Runs no test: it reports success with a size of 0 and a null buffer, so the caller has no text
// to print or free.
template <int Version>
EFI_STATUS RunDiagnostics(EFI_HANDLE Controller, EFI_HANDLE Child, EFI_DRIVER_DIAGNOSTIC_TYPE Type,
                          const CHAR8* Language, EFI_GUID** ErrorType, UINTN* Size,
                          CHAR16** Buffer) {
  if (!Manages(Controller, Child)) return EFI_UNSUPPORTED;
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: diagnostics %d type %u %a\n", Version, Type,
                    Language);
  *ErrorType = &mErrorType;
  *Size = 0;
  *Buffer = nullptr;
  return EFI_SUCCESS;
}

// The lambdas capture nothing, so they convert to the plain function pointers that the protocol
// holds. They drop the protocol pointer and pass 2 as the version, which ends up in the log.
EFI_DRIVER_CONFIGURATION2_PROTOCOL mConfig2{
    [](EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
       const CHAR8* Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action)
        EFIAPI { return SetOptions<2>(Controller, Child, Language, Action); },
    [](EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child)
        EFIAPI { return OptionsValid<2>(Controller, Child); },
    [](EFI_DRIVER_CONFIGURATION2_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Type,
       EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action)
        EFIAPI { return ForceDefaults<2>(Controller, Child, Type, Action); },
    "en-US;en"};
// The older protocol names languages by three-letter codes, hence "eng" here and "en-US;en" in its
// successor.
EFI_DRIVER_CONFIGURATION_PROTOCOL mConfig{
    [](EFI_DRIVER_CONFIGURATION_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
       const CHAR8* Language, EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action)
        EFIAPI { return SetOptions<1>(Controller, Child, Language, Action); },
    [](EFI_DRIVER_CONFIGURATION_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child)
        EFIAPI { return OptionsValid<1>(Controller, Child); },
    [](EFI_DRIVER_CONFIGURATION_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child, UINT32 Type,
       EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED* Action)
        EFIAPI { return ForceDefaults<1>(Controller, Child, Type, Action); },
    "eng"};
EFI_DRIVER_DIAGNOSTICS2_PROTOCOL mDiagnostics2{
    [](EFI_DRIVER_DIAGNOSTICS2_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
       EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8* Language, EFI_GUID** ErrorType, UINTN* Size,
       CHAR16** Buffer) EFIAPI {
      return RunDiagnostics<2>(Controller, Child, Type, Language, ErrorType, Size, Buffer);
    },
    "en-US;en"};
EFI_DRIVER_DIAGNOSTICS_PROTOCOL mDiagnostics{
    [](EFI_DRIVER_DIAGNOSTICS_PROTOCOL*, EFI_HANDLE Controller, EFI_HANDLE Child,
       EFI_DRIVER_DIAGNOSTIC_TYPE Type, const CHAR8* Language, EFI_GUID** ErrorType, UINTN* Size,
       CHAR16** Buffer) EFIAPI {
      return RunDiagnostics<1>(Controller, Child, Type, Language, ErrorType, Size, Buffer);
    },
    "eng"};

// Goes in the reverse order of the entry point and returns at the first failure, which leaves the
// image loaded.
EFI_STATUS EFIAPI Unload(EFI_HANDLE Image) {
  // Comes first, while the binding is still installed, so that Stop can run and close the opens on
  // the controller. Image names this driver because the binding sits on the image handle; the null
  // child means all children. It also succeeds if the driver was never connected.
  RETURN_IF_ERROR(gBS->DisconnectController(mController, Image, nullptr));
  RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
      Image, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &mBinding, &EFI_COMPONENT_NAME2_PROTOCOL::kGuid,
      &mNames, &EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid, &mConfig2,
      &EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid, &mConfig, &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid,
      &mDiagnostics2, &EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid, &mDiagnostics, nullptr));
  // With its last protocols gone the controller's handle goes as well. The interfaces passed must
  // be the same pointers that were installed.
  RETURN_IF_ERROR(gBS->UninstallMultipleProtocolInterfaces(
      mController, &EFI_DEVICE_PATH_PROTOCOL::kGuid, const_cast<ControllerPath*>(&kControllerPath),
      &kMarkerGuid, &mMarker, nullptr));
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: unloaded\n");
  return EFI_SUCCESS;
}

EFI_STATUS ConfigDriverEntry(EFI_HANDLE Image, EFI_SYSTEM_TABLE*) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Image, Loaded));
  // Without an unload function a started image cannot be unloaded.
  Loaded->Unload = Unload;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &mController, &EFI_DEVICE_PATH_PROTOCOL::kGuid, const_cast<ControllerPath*>(&kControllerPath),
      &kMarkerGuid, &mMarker, nullptr));
  // Both handles are set before the install below, which makes the binding visible to the system.
  // Using Image for the binding handle puts all six protocols on the image's own handle, where
  // Unload removes them.
  mBinding.ImageHandle = Image;
  mBinding.DriverBindingHandle = Image;
  RETURN_IF_ERROR(gBS->InstallMultipleProtocolInterfaces(
      &mBinding.DriverBindingHandle, &EFI_DRIVER_BINDING_PROTOCOL::kGuid, &mBinding,
      &EFI_COMPONENT_NAME2_PROTOCOL::kGuid, &mNames, &EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid,
      &mConfig2, &EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid, &mConfig,
      &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid, &mDiagnostics2,
      &EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid, &mDiagnostics, nullptr));
  WriteDebugMessage(DEBUG_INFO, "ConfigDriver: loaded\n");
  return EFI_SUCCESS;
}

}  // namespace

UEFI_IMAGE_ENTRY(ConfigDriverEntry)
