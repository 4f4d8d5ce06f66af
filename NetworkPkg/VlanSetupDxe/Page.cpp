// The page: publishing it, the list of VLANs, and the browser's calls.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/MemoryLib.h>
#include <Library/NetLib.h>
#include <Library/PrintLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>
#include <Support/Record.h>

#include "VlanSetup.h"

namespace {

// Publishes the VLAN page and carries out what the user does on it. The browser calls
// VlanCallback, which fetches the page's current values, adds or removes VLANs through the
// controller's VLAN protocol, redraws the list and hands the values back. VlanUpdateForm keeps the
// VLAN ids in the private record in the same order as the check boxes, and removal relies on that
// match. Installing and uninstalling mirror each other, and uninstalling also cleans up after an
// install that stopped half way.
constexpr UINTN kTitleLength = 91;

// Works back from the address of the embedded ConfigAccess member to the record around it, so This
// must point at that member and not at a copy.
VLAN_FORM_PRIVATE_DATA& PrivateOf(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This) {
  return RecordOf<&VLAN_FORM_PRIVATE_DATA::ConfigAccess>(This);
}

// Connects what now lies below the controller: the new VLAN's handle when its path leads to one,
// else the controller.
void ConnectVlan(VLAN_FORM_PRIVATE_DATA& Private, UINT16 VlanId) {
  VLAN_DEVICE_PATH Node{.Header = kNodeHeader<VLAN_DEVICE_PATH>, .VlanId = VlanId};
  EFI_HANDLE Target = Private.ControllerHandle;
  const PoolDevicePath Path = UtilAppendDevicePathNode(Private.ParentDevicePath, &Node.Header);
  if (Path) {
    const EFI_DEVICE_PATH_PROTOCOL* Remaining = Path.Get();
    EFI_HANDLE Found = nullptr;
    // The search returns the deepest handle along the path and leaves Remaining at the part it
    // could not match. Only when nothing is left is the handle the VLAN's own; otherwise it
    // belongs to a parent and the controller is used.
    if (!EFI_ERROR(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::kGuid, &Remaining, &Found)) &&
        IsDevicePathEnd(Remaining)) {
      Target = Found;
    }
  }
  gBS->ConnectController(Target, nullptr, nullptr, true);
}

void AddVlan(VLAN_FORM_PRIVATE_DATA& Private, VLAN_CONFIGURATION& Configuration) {
  // The list shows what the protocol holds, whatever Set said.
  Private.VlanConfig->Set(Private.VlanConfig, Configuration.VlanId, Configuration.Priority);
  VlanUpdateForm(Private);
  ConnectVlan(Private, Configuration.VlanId);
  // Cleared last, since connecting still needs the id. The callback then sends the zeros to the
  // browser, which empties the input fields.
  Configuration.VlanId = 0;
  Configuration.Priority = 0;
}

void RemoveVlans(VLAN_FORM_PRIVATE_DATA& Private, VLAN_CONFIGURATION& Configuration) {
  ASSERT_TEXT(Private.NumberOfVlan <= kMaxListedVlans, "PrivateData->NumberOfVlan <= 100");
  for (UINTN Index = 0; Index < Private.NumberOfVlan && Index < kMaxListedVlans; ++Index) {
    // Box and id share an index: with VLANs 5 and 9 listed and only the second box ticked,
    // VlanId[1] removes 9. All removals must come before the refresh, which rewrites the ids and
    // the count.
    if (Configuration.VlanList[Index] != 0) {
      Private.VlanConfig->Remove(Private.VlanConfig, Private.VlanId[Index]);
    }
  }
  VlanUpdateForm(Private);
  if (Private.NumberOfVlan == 0) {
    gBS->ConnectController(Private.ControllerHandle, nullptr, nullptr, true);
  }
  // The remaining rows have moved up, so an old tick would now mark a different VLAN.
  ZeroMem(Configuration.VlanList, sizeof(Configuration.VlanList));
}

EFI_STATUS EFIAPI VlanCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                               EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question, UINT8,
                               EFI_IFR_TYPE_VALUE*, EFI_BROWSER_ACTION_REQUEST* Request) {
  VLAN_FORM_PRIVATE_DATA& Private = PrivateOf(This);
  // Opening and closing a form needs no work, so this returns before any memory or browser data is
  // touched.
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN || Action == EFI_BROWSER_ACTION_FORM_CLOSE) {
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGING && Action != EFI_BROWSER_ACTION_CHANGED) {
    return EFI_UNSUPPORTED;
  }
  PoolPtr<VLAN_CONFIGURATION> Configuration = MakePool<VLAN_CONFIGURATION>();
  ASSERT_TEXT(static_cast<bool>(Configuration), "Configuration != ((void *) 0)");
  if (!Configuration) return EFI_OUT_OF_RESOURCES;
  // Typed numbers and ticks live in the browser until fetched here, so this must come before the
  // actions that use them.
  HiiGetBrowserDataBlock(&kVlanFormSetGuid, kVlanVarstoreName, sizeof(VLAN_CONFIGURATION),
                         Configuration.Get());
  if (Action == EFI_BROWSER_ACTION_CHANGED && Question == kAddVlanQuestion) {
    AddVlan(Private, *Configuration);
    if (Request != nullptr) *Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (Action == EFI_BROWSER_ACTION_CHANGED && Question == kRemoveVlanQuestion) {
    RemoveVlans(Private, *Configuration);
    if (Request != nullptr) *Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
  } else if (Action == EFI_BROWSER_ACTION_CHANGING && Question == kEnterQuestion) {
    // Handled while the link is still changing, so that the list is current before the
    // configuration form is shown.
    VlanUpdateForm(Private);
  }
  HiiSetBrowserDataBlock(&kVlanFormSetGuid, kVlanVarstoreName, sizeof(VLAN_CONFIGURATION),
                         Configuration.Get());
  return EFI_SUCCESS;
}

// Nothing of the page is stored: every answer is zeros.
EFI_STATUS EFIAPI VlanExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                    const CHAR16* Request, const CHAR16** Progress,
                                    EFI_STRING* Results) {
  if (Progress == nullptr || Results == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Request;
  // A null request skips the header check and goes on to be answered. On a mismatch Progress stays
  // at the start of the request.
  if (Request != nullptr && !HiiConfigHdrMatches(Request, kVlanFormSetGuid, kVlanVarstoreName)) {
    return EFI_NOT_FOUND;
  }
  const VLAN_CONFIGURATION Zeros{};
  return HiiAnswerConfigRequest(
      kVlanFormSetGuid, kVlanVarstoreName, PrivateOf(This).Page.DriverHandle,
      {reinterpret_cast<const UINT8*>(&Zeros), sizeof(Zeros)}, Request, Progress, Results);
}

// Accepts a matching configuration without storing it, since changes are made in the callback.
// Progress at the terminating null reports the whole string as processed.
EFI_STATUS EFIAPI VlanRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL*,
                                  const CHAR16* Configuration, const CHAR16** Progress) {
  if (Configuration == nullptr || Progress == nullptr) return EFI_INVALID_PARAMETER;
  *Progress = Configuration;
  if (!HiiConfigHdrMatches(Configuration, kVlanFormSetGuid, kVlanVarstoreName)) {
    return EFI_NOT_FOUND;
  }
  *Progress = Configuration + StrLen(Configuration);
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS VlanInstallConfigForm(VLAN_FORM_PRIVATE_DATA& Private) {
  Private.ConfigAccess = {VlanExtractConfig, VlanRouteConfig, VlanCallback};
  // Comes first because the open below names the page's DriverHandle as the child.
  RETURN_IF_ERROR(Private.Page.Publish(kVlanFormSetGuid, Private.ConfigAccess, kVlanFormSetGuid,
                                       {kVlanStrings, kVlanForms}, Private.ParentDevicePath));
  void* Opened = nullptr;
  // Records the page's handle as a child of the controller, which is how the firmware comes to
  // pass it to Stop.
  RETURN_IF_ERROR(gBS->OpenProtocol(Private.ControllerHandle, &EFI_VLAN_CONFIG_PROTOCOL::kGuid,
                                    &Opened, Private.ImageHandle, Private.Page.DriverHandle,
                                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER));
  CHAR16* Mac = nullptr;
  if (EFI_ERROR(NetFormatMacText(Private.ControllerHandle, Private.ImageHandle, &Mac))) {
    // An error here leaves the page published and the protocol open; Start undoes both by calling
    // VlanUninstallConfigForm.
    return EFI_OUT_OF_RESOURCES;
  }
  // MacString now owns the text. Mac stays usable for the title below because the record keeps the
  // string alive.
  Private.MacString = PoolString::Adopt(Mac);
  CHAR16 Title[kTitleLength + 1];
  UnicodeFormatFromAscii(Title, "VLAN Configuration (MAC:%s)", Mac);
  HiiStoreString(Private.Page.HiiHandle, VlanStr::Help, Title);
  HiiStoreString(Private.Page.HiiHandle, VlanStr::HelpTitle, Title);
  return EFI_SUCCESS;
}

EFI_STATUS VlanUninstallConfigForm(VLAN_FORM_PRIVATE_DATA& Private) {
  // A null handle means there is no page to take down, so only the string is released.
  if (Private.Page.DriverHandle != nullptr) {
    const EFI_STATUS Closed =
        gBS->CloseProtocol(Private.ControllerHandle, &EFI_VLAN_CONFIG_PROTOCOL::kGuid,
                           Private.ImageHandle, Private.Page.DriverHandle);
    // A half-done install may not have opened it yet.
    if (EFI_ERROR(Closed) && Closed != EFI_NOT_FOUND) return Closed;
    const EFI_STATUS Status = Private.Page.Withdraw();
    if (EFI_ERROR(Status)) {
      void* Opened = nullptr;
      // The page is still there after a failed withdrawal, so the child relation closed above is
      // restored and Stop can be tried again.
      gBS->OpenProtocol(Private.ControllerHandle, &EFI_VLAN_CONFIG_PROTOCOL::kGuid, &Opened,
                        Private.ImageHandle, Private.Page.DriverHandle,
                        EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER);
      return Status;
    }
  }
  Private.MacString = {};
  return EFI_SUCCESS;
}

void VlanUpdateForm(VLAN_FORM_PRIVATE_DATA& Private) {
  UINT16 Count = 0;
  EFI_VLAN_FIND_DATA* Found = nullptr;
  // A failed search is treated as no VLANs, which empties the list instead of leaving old rows on
  // the page.
  if (EFI_ERROR(Private.VlanConfig->Find(Private.VlanConfig, nullptr, &Count, &Found))) Count = 0;
  // Owns the returned array until the function ends, including the early return. Found remains the
  // plain pointer used for indexing.
  const PoolPtr<EFI_VLAN_FIND_DATA> Entries{Found};
  // Caps the rows at the size that the id and tick arrays are indexed to; VLANs beyond it are not
  // listed.
  Private.NumberOfVlan = Count < kMaxListedVlans ? Count : kMaxListedVlans;

  HiiFormUpdate Update{kVlanListLabel};
  ASSERT(static_cast<bool>(Update));
  if (!Update) return;
  for (UINT16 Index = 0; Index < Private.NumberOfVlan; ++Index) {
    CHAR16 Text[64];
    // The id is padded to four places so the rows line up: id 7 with priority 3 reads "  VLAN ID:
    // 7, Priority:3".
    UnicodeFormatFromAscii(Text, "  VLAN ID:%4d, Priority:%d", Found[Index].VlanId,
                           Found[Index].Priority);
    const EFI_STRING_ID Prompt = HiiStoreString(Private.Page.HiiHandle, 0, Text);
    ASSERT_TEXT(Prompt != 0, "StringId != 0");
    // Each row gets its own question id and its own byte in VlanList, both counted from Index, so
    // row 2 uses kFirstListQuestion + 2 and VlanList[2].
    const auto Question = static_cast<EFI_QUESTION_ID>(kFirstListQuestion + Index);
    HiiAppendCheckBoxOpCode(
        *Update,
        {Question,
         Prompt,
         VlanStr::SelectForRemove,
         0,
         {kVlanVarstoreId, static_cast<UINT16>(offsetof(VLAN_CONFIGURATION, VlanList) + Index)}});
    // Remembers which VLAN this row shows, because the tick that comes back carries only a
    // position.
    Private.VlanId[Index] = Found[Index].VlanId;
  }
  Update.Apply(Private.Page.HiiHandle, kVlanFormSetGuid, kVlanConfigForm);
}
