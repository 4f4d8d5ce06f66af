// The boot manager page. The list is built when the form opens; an option chosen from it is booted
// from the list read at the choice, and the list is built again when a boot returns, so that the
// questions keep standing for the options they name.
#include "BootManager.h"

#include <algorithm>

#include <Guid/GlobalVariable.h>
#include <Library/BootManagerLib.h>
#include <Library/ConsoleModeLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePathToText.h>
#include <Protocol/FormBrowserExtension.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/ByteReader.h>

#include "FrontDesk.h"

namespace FrontDesk::BootManager {

HiiPage gBootManagerPage;

namespace {

constexpr UINT16 kNoLegacyType = 0xFFFF;

SAVED_CONSOLE_MODES mModes{};

// The BBS node that begins Path, or null.
const BBS_BBS_DEVICE_PATH* LegacyNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  if (Path == nullptr || DevicePathType(Path) != BBS_DEVICE_PATH ||
      DevicePathSubType(Path) != BBS_BBS_DP ||
      GetDevicePathNodeLength(Path) < sizeof(BBS_BBS_DEVICE_PATH)) {
    return nullptr;
  }
  return reinterpret_cast<const BBS_BBS_DEVICE_PATH*>(Path);
}

EFI_STRING_ID Store(const CHAR16* Text) {
  const EFI_STRING_ID Id = HiiStoreString(gBootManagerPage.HiiHandle, 0, Text);
  ASSERT(Id != 0);
  return Id;
}

// "Device Path : " and the text of the option's path.
EFI_STRING_ID StoreDevicePathHelp(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  ASSERT_NOT_NULL(LocateProtocolOrNull<EFI_DEVICE_PATH_TO_TEXT_PROTOCOL>());
  const PoolString PathText = DevicePathAsText(Path, false, true);
  ASSERT_NOT_NULL(PathText);
  const PoolString Help = Formatted(u"Device Path : %s", PathText.CStr());
  ASSERT_NOT_NULL(Help);
  return Store(Help.CStr());
}

// Moves the option number at From to To (To <= From), shifting those between towards the end.
void MoveBack(std::span<UINT16> Order, UINTN To, UINTN From) {
  std::rotate(Order.begin() + static_cast<std::ptrdiff_t>(To),
              Order.begin() + static_cast<std::ptrdiff_t>(From),
              Order.begin() + static_cast<std::ptrdiff_t>(From) + 1);
}

// The options of one reading as questions 1 to n, legacy ones under one subtitle per run of a type.
void AppendBootOptions(OPCODE_HANDLE& List, std::span<const LOAD_OPTION_RECORD> Options) {
  bool GroupOpen = false;
  UINT16 CurrentType = kNoLegacyType;
  EFI_QUESTION_ID Id = 0;
  for (const LOAD_OPTION_RECORD& Option : Options) {
    ++Id;
    if ((Option.Attributes & LOAD_OPTION_HIDDEN) != 0) continue;
    const BBS_BBS_DEVICE_PATH* const Legacy = LegacyNode(Option.FilePath);
    if (Legacy == nullptr && GroupOpen) {
      HiiAppendEndOpCode(List);
      GroupOpen = false;
    }
    if (Legacy != nullptr && Legacy->DeviceType != CurrentType) {
      if (GroupOpen) HiiAppendEndOpCode(List);
      CurrentType = Legacy->DeviceType;
      HiiAppendSubtitleOpCode(List, Store(kLegacyTypeName[LegacyTypeIndex(CurrentType)]), 0, true);
      GroupOpen = true;
    }
    ASSERT_NOT_NULL(Option.Description);
    const EFI_STRING_ID Prompt = Store(Option.Description);
    const EFI_STRING_ID Help = StoreDevicePathHelp(Option.FilePath);
    HiiAppendActionOpCode(List, {Id, Prompt, Help, Ifr::kCallback});
  }
  if (GroupOpen) HiiAppendEndOpCode(List);
}

// Waits for one key stroke of the console input.
void WaitForAnyKey() {
  EFI_INPUT_KEY Key{};
  for (EFI_STATUS Status; EFI_ERROR(Status = gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));) {
    if (Status != EFI_NOT_READY) return;
    UINTN Index = 0;
    gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &Index);
  }
}

void ShowResetReminderIfRequired() {
  auto* const Extension = LocateProtocolOrNull<FORM_BROWSER_EXTENSION_PROTOCOL>();
  if (Extension != nullptr && Extension->IsResetRequired()) ShowResetReminder();
}

// Boots the option at Position of a fresh reading; a position that reading lacks boots nothing.
void BootChosenOption(UINTN Position) {
  const OwnedOptions Options = OwnedOptions::BootOptions();
  gST->ConOut->SetAttribute(gST->ConOut, EFI_LIGHTGRAY | EFI_BACKGROUND_BLACK);
  gST->ConOut->ClearScreen(gST->ConOut);
  ShowResetReminderIfRequired();
  if (Position >= Options.Count) return;
  LOAD_OPTION_RECORD& Option = Options.View()[Position];
  SetConsoleMode(mModes, false);
  BmBootLoadOption(&Option);
  SetConsoleMode(mModes, true);
  if (EFI_ERROR(Option.Status)) {
    const PoolString Text = HiiFetchString(gBootManagerPage.HiiHandle, Str::PressAnyKey);
    if (Text) gST->ConOut->OutputString(gST->ConOut, Text.CStr());
    WaitForAnyKey();
  }
}

}  // namespace

UINTN LegacyTypeIndex(UINT16 DeviceType) {
  return std::min<UINTN>(DeviceType & 0xF, kLegacyTypeNames - 1);
}

void GroupLegacyBootOptions() {
  PoolBytes Bytes;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_BOOT_ORDER_VARIABLE_NAME, Bytes))) return;
  const std::span<UINT16> Order{reinterpret_cast<UINT16*>(Bytes.data()),
                                Bytes.size() / sizeof(UINT16)};
  // Per device type, the position after the last of its options seen so far; 0 while unseen.
  std::array<UINTN, kLegacyTypeNames> Next{};
  for (UINTN Index = 0; Index < Order.size(); ++Index) {
    OwnedOption Owned;
    LOAD_OPTION_RECORD& Option = Owned.Record;
    const PoolString Name = Formatted(u"Boot%04X", Order[Index]);
    ASSERT_NOT_NULL(Name);
    ASSERT_SUCCEEDS(BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &Option));
    const BBS_BBS_DEVICE_PATH* const Legacy = LegacyNode(Option.FilePath);
    if (Legacy != nullptr) {
      WriteDebugMessage(DEBUG_ERROR, "[BootManagerDxe] ==== Find Legacy Boot Option  0x%x! ==== \n",
                        Index);
      const UINTN Type = LegacyTypeIndex(Legacy->DeviceType);
      if (Next[Type] == 0) {
        Next[Type] = Index + 1;
      } else {
        const UINTN At = Next[Type];
        MoveBack(Order, At, Index);
        for (UINTN& Position : Next) {
          if (Position != 0 && Position >= At) ++Position;
        }
      }
    }
  }
  gRT->SetVariable(EFI_BOOT_ORDER_VARIABLE_NAME, &kGlobalVariableGuid, kVariableNvBsRt,
                   Bytes.size(), Bytes.data());
}

void BuildBootManagerForm() {
  const OwnedOptions Options = OwnedOptions::BootOptions();
  const HiiFormUpdate Update{kListStartLabel, kListEndLabel};
  ASSERT(static_cast<bool>(Update));
  AppendBootOptions(*Update, Options.View());
  ASSERT_SUCCEEDS(Update.Apply(gBootManagerPage.HiiHandle, kFormSetGuid, kBootManagerForm));
}

EFI_STATUS EFIAPI BootManagerCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* /*This*/,
                                      EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                      UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                      EFI_BROWSER_ACTION_REQUEST* ActionRequest) {
  if (Action == EFI_BROWSER_ACTION_FORM_OPEN) {
    if (QuestionId != kFormOpenTrigger) return EFI_SUCCESS;
    BmRefreshAutoBootOptions();
    GroupLegacyBootOptions();
    BuildBootManagerForm();
    return EFI_SUCCESS;
  }
  if (Action != EFI_BROWSER_ACTION_CHANGED) return EFI_UNSUPPORTED;
  if (Value == nullptr || ActionRequest == nullptr) return EFI_INVALID_PARAMETER;
  if (QuestionId < kFirstOption) return EFI_SUCCESS;
  BootChosenOption(QuestionId - kFirstOption);
  // A boot that returned may have changed the options; the questions follow them.
  BuildBootManagerForm();
  return EFI_SUCCESS;
}

namespace {

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    NoVarstoreExtractConfig, NoVarstoreRouteConfig, BootManagerCallback};

}  // namespace

void SetUpBootManager() {
  ASSERT_SUCCEEDS(
      gBootManagerPage.Publish(kVendorGuid, mConfigAccess, kFormSetGuid, {kForms, kStrings}));
  CaptureConsoleModes(mModes);
}

void TakeDownBootManager() { ASSERT_SUCCEEDS(gBootManagerPage.Withdraw()); }

}  // namespace FrontDesk::BootManager
