// The device manager page. Form sets of network devices are reached through the MAC address of
// their device, or of a child of their PCI controller.
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DeviceManagerUiLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiWalk.h>
#include <Library/UefiLib.h>
#include <Protocol/PciIo.h>

#include "Page.h"

namespace DeviceManager {
namespace {

// Six bytes for Ethernet and IEEE 802 interfaces, all the node's bytes for the others.
constexpr UINT8 kEthernet = 0;
constexpr UINT8 kIeee802 = 1;
constexpr UINTN kShortMacSize = 6;

struct MAC_ENTRY {
  EFI_STRING_ID Prompt;
  EFI_QUESTION_ID QuestionId;
};

HiiPage mPage;

// Node as a Record of its type, or null when it is another node or too short for one.
template <typename Record>
const Record* DevicePathNodeAs(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const bool Is = DevicePathType(Node) == Record::kType &&
                  DevicePathSubType(Node) == Record::kSubType &&
                  GetDevicePathNodeLength(Node) >= sizeof(Record);
  return Is ? reinterpret_cast<const Record*>(Node) : nullptr;
}
PoolVector<MAC_ENTRY> mMacList;
PoolString mSelectedMac;

PoolString Fetch(EFI_STRING_ID Id) { return HiiFetchString(mPage.HiiHandle, Id); }

// "MAC:52:54:00:12:34:56", with "\VVVV" for the last VLAN that follows the node, if it is not 0.
PoolString MacText(const MAC_ADDR_DEVICE_PATH& Mac, const EFI_DEVICE_PATH_PROTOCOL* After) {
  const UINTN Size =
      Mac.IfType == kEthernet || Mac.IfType == kIeee802 ? kShortMacSize : sizeof Mac.MacAddress;
  PoolString Text = PoolString::CopyOf(u"MAC:");
  if (!Text) return Text;
  for (UINTN Index = 0; Index < Size; ++Index) {
    if (EFI_ERROR(Text.AppendFormat(Index == 0 ? u"%02X" : u":%02X", Mac.MacAddress.Addr[Index]))) {
      return {};
    }
  }
  UINT16 Vlan = 0;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{After}) {
    if (const auto* Tag = DevicePathNodeAs<VLAN_DEVICE_PATH>(Node)) Vlan = Tag->VlanId;
  }
  if (Vlan != 0 && EFI_ERROR(Text.AppendFormat(u"\\%04X", Vlan))) return {};
  return Text;
}

// Adds the address to the list of form 0x1001 unless it is there already.
bool AddMacEntry(const PoolString& Text) {
  for (const MAC_ENTRY& Entry : mMacList) {
    const PoolString Listed = Fetch(Entry.Prompt);
    if (!Listed || Listed == Text.View()) return false;
  }
  const EFI_STRING_ID Prompt = HiiStoreString(mPage.HiiHandle, 0, Text.CStr());
  const auto Id = static_cast<EFI_QUESTION_ID>(kFirstMacLink + mMacList.size());
  return Prompt != 0 && !EFI_ERROR(mMacList.Append({Prompt, Id}));
}

}  // namespace

// Whether Path has a MAC address node. AddEntry says whether the form set counts on FormId.
bool CheckMacDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_FORM_ID FormId, bool& AddEntry) {
  ASSERT_NOT_NULL(Path);
  AddEntry = false;
  const MAC_ADDR_DEVICE_PATH* Mac = nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    Mac = DevicePathNodeAs<MAC_ADDR_DEVICE_PATH>(Node);
    if (Mac != nullptr) break;
  }
  if (Mac == nullptr) return false;
  if (FormId == kDeviceListForm) {
    AddEntry = true;
    return true;
  }
  const PoolString Text = MacText(*Mac, GetNextDevicePathNode(&Mac->Header));
  if (!Text) return true;
  if (FormId == kNetworkDeviceForm) {
    AddEntry = Text == mSelectedMac.View();
  } else if (FormId == kNetworkListForm) {
    AddEntry = AddMacEntry(Text);
  }
  return true;
}

namespace {

// Whether a child of the PCI controller at Path is a network device; the children that are count on
// form 0x1001.
bool HasNetworkChild(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_FORM_ID FormId, UINTN& Counted) {
  const EFI_DEVICE_PATH_PROTOCOL* Rest = Path;
  EFI_HANDLE Controller = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::kGuid, &Rest, &Controller)) ||
      !IsDevicePathEnd(Rest)) {
    return false;
  }
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Openers = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Controller, &EFI_PCI_IO_PROTOCOL::kGuid, &Openers,
                                             &Count))) {
    return false;
  }
  const auto Owned = PoolVector<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY>::Adopt(Openers, Count);
  bool Found = false;
  for (const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Opener : Owned) {
    if ((Opener.Attributes & EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER) == 0) continue;
    const EFI_DEVICE_PATH_PROTOCOL* const ChildPath = GetHandleDevicePath(Opener.ControllerHandle);
    bool AddEntry = false;
    if (ChildPath == nullptr || !CheckMacDevicePath(ChildPath, FormId, AddEntry)) continue;
    Found = true;
    if (FormId != kNetworkListForm) return AddEntry;
    Counted += AddEntry ? 1 : 0;
  }
  return Found && Counted != 0;
}

// Whether the form set of List belongs on FormId as a network form set; Counted gets the new MAC
// entries of form 0x1001.
bool IsNetworkFormSet(EFI_HII_HANDLE List, EFI_FORM_ID FormId, UINTN& Counted) {
  Counted = 0;
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, List, &Driver))) return false;
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Driver);
  if (Path == nullptr) return false;
  bool AddEntry = false;
  if (CheckMacDevicePath(Path, FormId, AddEntry)) {
    Counted = AddEntry ? 1 : 0;
    return AddEntry;
  }
  return HasNetworkChild(Path, FormId, Counted);
}

EFI_STRING_ID CopyString(EFI_HII_HANDLE List, EFI_STRING_ID Id) {
  PoolString Text = HiiFetchString(List, Id);
  if (!Text) Text = Fetch(Str::MissingString);
  ASSERT_NOT_NULL(Text);
  return HiiStoreString(mPage.HiiHandle, 0, Text.CStr());
}

PoolString DriverPathText(EFI_HII_HANDLE List) {
  EFI_HANDLE Driver = nullptr;
  if (EFI_ERROR(gHiiDatabase->GetPackageListHandle(gHiiDatabase, List, &Driver))) return {};
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Driver);
  return Path != nullptr ? DevicePathAsText(Path, false, false) : PoolString{};
}

struct Builder {
  void Add(EFI_HII_HANDLE List, const EFI_IFR_FORM_SET& FormSet, EFI_QUESTION_ID Id) {
    const EFI_STRING_ID Title = CopyString(List, FormSet.FormSetTitle);
    const EFI_STRING_ID Help = CopyString(List, FormSet.Help);
    UINTN Counted = 0;
    if (IsNetworkFormSet(List, Form, Counted)) {
      AddNetwork(List, FormSet, Title, Help, Id, Counted);
    } else if (Form == kDeviceListForm) {
      AddFormSetLink(List, FormSet, Title, Help, Id);
    }
  }

  void AddNetwork(EFI_HII_HANDLE List, const EFI_IFR_FORM_SET& FormSet, EFI_STRING_ID Title,
                  EFI_STRING_ID Help, EFI_QUESTION_ID Id, UINTN Counted) {
    if (Form == kDeviceListForm) {
      if (std::exchange(NetworkListAdded, true)) return;
      HiiAppendGotoOpCode(
          *Update, kNetworkListForm,
          {kNetworkListLink, Str::NetworkListTitle, Str::SelectByMac, Ifr::kCallback});
    } else if (Form == kNetworkListForm) {
      for (UINTN Index = mMacList.size() - Counted; Index < mMacList.size(); ++Index) {
        const MAC_ENTRY& Entry = mMacList[Index];
        HiiAppendGotoOpCode(
            *Update, kNetworkDeviceForm,
            {Entry.QuestionId, Entry.Prompt, Str::NetworkDeviceHelp, Ifr::kCallback});
      }
    } else {
      AddFormSetLink(List, FormSet, Title, Help, Id);
    }
  }

  void AddFormSetLink(EFI_HII_HANDLE List, const EFI_IFR_FORM_SET& FormSet, EFI_STRING_ID Title,
                      EFI_STRING_ID Help, EFI_QUESTION_ID Id) {
    const PoolString Path = DriverPathText(List);
    const EFI_STRING_ID PathId = Path ? HiiStoreString(mPage.HiiHandle, 0, Path.CStr()) : 0;
    HiiAppendGotoFormSetOpCode(
        *Update, {.QuestionId = 0, .FormId = 0, .FormSetGuid = FormSet.Guid, .DevicePath = PathId},
        {Id, Title, Help, 0});
  }

  EFI_FORM_ID Form;
  const HiiFormUpdate& Update;
  bool NetworkListAdded = false;
};

}  // namespace

void BuildDeviceManagerForm(EFI_FORM_ID FormId) {
  if (FormId == kNetworkListForm) mMacList.Resize(0);
  if (FormId == kNetworkDeviceForm) {
    const PoolString Device = Fetch(Str::NetworkDevice);
    if (!Device) return;
    const PoolString Title = Formatted(u"%s %s", Device.CStr(), mSelectedMac.CStr());
    if (Title) HiiStoreString(mPage.HiiHandle, Str::NetworkDeviceTitle, Title.CStr());
  }
  const HiiFormUpdate Update{static_cast<UINT16>(FormId + kLabelOffset)};
  ASSERT(static_cast<bool>(Update));
  Builder Build{FormId, Update};
  auto Id = static_cast<EFI_QUESTION_ID>(kFirstFormSetLink);
  for (const EFI_HII_HANDLE List : HiiGetAllHandles()) {
    PoolBytes OpCodes;
    if (!EFI_ERROR(HiiGetFormSetOpCodes(List, OpCodes))) {
      for (const EFI_IFR_OP_HEADER& OpCode : IfrOpCodes{{OpCodes.data(), OpCodes.size()}}) {
        const auto* FormSet = IfrCast<EFI_IFR_FORM_SET>(OpCode, EFI_IFR_FORM_SET_OP);
        if (FormSet != nullptr && FormSetHasClass(*FormSet, kHiiPlatformSetupFormSetGuid)) {
          Build.Add(List, *FormSet, Id);
        }
      }
    }
    ++Id;
  }
  ASSERT_SUCCEEDS(Update.Apply(mPage.HiiHandle, kFormSetGuid, FormId));
}

namespace {

EFI_STATUS EFIAPI DeviceManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                        EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                        UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                        EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action != EFI_BROWSER_ACTION_CHANGING) return EFI_UNSUPPORTED;
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  if (QuestionId >= kFirstMacLink && QuestionId <= kLastMacLink) {
    for (const MAC_ENTRY& Entry : mMacList) {
      if (Entry.QuestionId == QuestionId) mSelectedMac = Fetch(Entry.Prompt);
    }
    BuildDeviceManagerForm(kNetworkDeviceForm);
  } else if (QuestionId == kNetworkListLink) {
    BuildDeviceManagerForm(kNetworkListForm);
  }
  return EFI_SUCCESS;
}

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    NoVarstoreExtractConfig, NoVarstoreRouteConfig, DeviceManagerCallback};

}  // namespace
}  // namespace DeviceManager

using namespace DeviceManager;

void SetUpDeviceManager() {
  ASSERT_SUCCEEDS(mPage.Publish(kVendorGuid, mConfigAccess, kFormSetGuid, {kForms, kStrings}));
  BmConnectEverything();
  BuildDeviceManagerForm(kDeviceListForm);
}

void TakeDownDeviceManager() { ASSERT_SUCCEEDS(mPage.Withdraw()); }
