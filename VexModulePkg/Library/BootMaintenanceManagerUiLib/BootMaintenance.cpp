// The boot maintenance pages: their set-up, the boot option menu and the pages built from it.
#include "BootMaintenance.h"

#include <algorithm>
#include <optional>

#include <Guid/GlobalVariable.h>
#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/MemoryLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Protocol/FormBrowser2.h>
#include <Settings.h>

#include "Consoles.h"

namespace BootMaintenance {

BmmState gBmm;

namespace {

constexpr UINT32 kVisible = LOAD_OPTION_ACTIVE;

EFI_STRING_ID Store(const CHAR16* Text) {
  const EFI_STRING_ID Id = HiiStoreString(gBmm.Page.HiiHandle, 0, Text);
  ASSERT(Id != 0);
  return Id;
}

EFI_STRING_ID StorePathText(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const PoolString Text = DevicePathAsText(Path, false, true);
  ASSERT_NOT_NULL(Text);
  return Store(Text.CStr());
}

std::optional<UINT16> ReadBootNext() {
  PoolBytes Value;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_BOOT_NEXT_VARIABLE_NAME, Value)) ||
      Value.size() != sizeof(UINT16)) {
    return std::nullopt;
  }
  UINT16 Number = 0;
  CopyMem(&Number, Value.data(), sizeof Number);
  return Number;
}

// The menu entry of a well-formed, active and visible option; none for any other.
std::optional<BootMenuEntry> MenuEntryOf(UINT16 Number, std::optional<UINT16> BootNext) {
  const PoolString Name = Formatted(u"Boot%04X", Number);
  ASSERT_NOT_NULL(Name);
  LOAD_OPTION_RECORD Option{};
  // The variables are the operating system's to write: one that does not parse is left out.
  if (EFI_ERROR(BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &Option))) return std::nullopt;
  std::optional<BootMenuEntry> Entry;
  if ((Option.Attributes & (LOAD_OPTION_ACTIVE | LOAD_OPTION_HIDDEN)) == kVisible) {
    const bool IsLegacy = DevicePathType(Option.FilePath) == BBS_DEVICE_PATH &&
                          DevicePathSubType(Option.FilePath) == BBS_BBS_DP &&
                          GetDevicePathNodeLength(Option.FilePath) >= sizeof(BBS_BBS_DEVICE_PATH);
    UINT16 LegacyType = 0;
    if (IsLegacy) {
      LegacyType = reinterpret_cast<const BBS_BBS_DEVICE_PATH*>(Option.FilePath)->DeviceType;
    }
    PoolString Description = PoolString::CopyOf(Option.Description);
    ASSERT_NOT_NULL(Description);
    const EFI_STRING_ID DisplayToken = Store(Description.CStr());
    Entry = BootMenuEntry{.OptionNumber = Number,
                          .IsBootNext = BootNext == Number,
                          .IsLegacy = IsLegacy,
                          .LegacyType = LegacyType,
                          .Description = std::move(Description),
                          .DisplayToken = DisplayToken,
                          .HelpToken = StorePathText(Option.FilePath)};
  }
  BmFreeLoadOption(&Option);
  return Entry;
}

}  // namespace

EFI_STATUS LoadBootOptionMenu() {
  gBmm.BootOptionMenu.Clear();
  PoolBytes Order;
  if (EFI_ERROR(GetGlobalVariableAllocated(EFI_BOOT_ORDER_VARIABLE_NAME, Order))) {
    return EFI_NOT_FOUND;
  }
  const std::optional<UINT16> BootNext = ReadBootNext();
  for (UINTN At = 0; At + sizeof(UINT16) <= Order.size(); At += sizeof(UINT16)) {
    UINT16 Number = 0;
    CopyMem(&Number, Order.data() + At, sizeof Number);
    std::optional<BootMenuEntry> Entry = MenuEntryOf(Number, BootNext);
    if (Entry) ASSERT_SUCCEEDS(gBmm.BootOptionMenu.Append(std::move(*Entry)));
  }
  return EFI_SUCCESS;
}

void LoadBootOrderIntoForm(BMM_FORM_DATA& Data) {
  std::ranges::fill(Data.BootOptionOrder, 0U);
  UINTN Written = 0;
  std::optional<UINT16> PreviousLegacyType;
  for (const BootMenuEntry& Entry : gBmm.BootOptionMenu) {
    if (Written == kMaxEntries) break;
    if (Entry.IsLegacy) {
      if (PreviousLegacyType == Entry.LegacyType) continue;
      PreviousLegacyType = Entry.LegacyType;
    }
    Data.BootOptionOrder[Written++] = static_cast<UINT32>(Entry.OptionNumber + 1);
  }
}

UINT32 BootNextIndexOfMenu() {
  for (UINTN Index = 0; Index < gBmm.BootOptionMenu.size(); ++Index) {
    if (gBmm.BootOptionMenu[Index].IsBootNext) return static_cast<UINT32>(Index);
  }
  return kNoBootNext;
}

void ReloadBootOptionMenu() {
  LoadBootOptionMenu();
  for (BMM_FORM_DATA* Data : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
    Data->BootNextIndex = BootNextIndexOfMenu();
    LoadBootOrderIntoForm(*Data);
  }
  if (gBmm.MainPageBuilt) BuildMainPage();
}

void BuildMainPage() {
  const HiiFormUpdate Update{kMainStartLabel, kMainEndLabel};
  ASSERT(static_cast<bool>(Update));
  HiiAppendGotoOpCode(*Update, kBootOptionsForm,
                      {kBootOptionsLink, Str::BootOptions, Str::BootOptionsHelp, Ifr::kCallback});
  HiiAppendGotoOpCode(
      *Update, kConsoleOptionsForm,
      {kConsoleOptionsLink, Str::ConsoleOptions, Str::ConsoleOptionsHelp, Ifr::kCallback});
  HiiAppendSubtitleOpCode(*Update, Str::Blank);
  if (!gBmm.BootOptionMenu.empty()) {
    PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
    ASSERT_NOT_NULL(Options);
    bool AnyBootNext = false;
    for (UINTN Index = 0; Index < gBmm.BootOptionMenu.size(); ++Index) {
      const BootMenuEntry& Entry = gBmm.BootOptionMenu[Index];
      AnyBootNext |= Entry.IsBootNext;
      HiiAppendOneOfOptionOpCode(*Options, Entry.DisplayToken,
                                 Entry.IsBootNext ? EFI_IFR_OPTION_DEFAULT : 0,
                                 EFI_IFR_TYPE_NUM_SIZE_32, Index);
    }
    HiiAppendOneOfOptionOpCode(*Options, Str::None, AnyBootNext ? 0 : EFI_IFR_OPTION_DEFAULT,
                               EFI_IFR_TYPE_NUM_SIZE_32, kNoBootNext);
    HiiAppendOneOfOpCode(*Update,
                         {kBootNextQuestion,
                          Str::BootNextPrompt,
                          Str::BootNextHelp,
                          0,
                          {kVarStoreId, offsetof(BMM_FORM_DATA, BootNextIndex)}},
                         EFI_IFR_NUMERIC_SIZE_4, *Options);
  }
  HiiAppendNumericOpCode(*Update,
                         {kTimeoutQuestion,
                          Str::TimeoutPrompt,
                          Str::TimeoutHelp,
                          Ifr::kCallback,
                          {kVarStoreId, offsetof(BMM_FORM_DATA, AutoBootTimeout)}},
                         EFI_IFR_NUMERIC_SIZE_2 | EFI_IFR_DISPLAY_UINT_DEC, {0, 0xFFFF, 0});
  ASSERT_SUCCEEDS(Update.Apply(gBmm.Page.HiiHandle, kFormSetGuid, kMainForm));
}

DynamicPage::DynamicPage(EFI_FORM_ID Id) : Id(Id), Update(Id) { ASSERT(static_cast<bool>(Update)); }

DynamicPage::~DynamicPage() {
  HiiAppendSubtitleOpCode(*Update, Str::Blank);
  HiiAppendActionOpCode(*Update, {kCommitChanges, Str::Commit, Str::Blank, Ifr::kCallback});
  HiiAppendActionOpCode(*Update, {kDiscardChanges, Str::Discard, Str::Blank, Ifr::kCallback});
  ASSERT_SUCCEEDS(Update.Apply(gBmm.Page.HiiHandle, kFormSetGuid, Id));
}

namespace {

void BuildDeleteBootPage() {
  DynamicPage Page{kDeleteBootForm};
  const UINTN Count = std::min(gBmm.BootOptionMenu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const BootMenuEntry& Entry = gBmm.BootOptionMenu[Index];
    if (Entry.IsLegacy) continue;
    // A mark that the user did not set by changing the box is dropped.
    if (gBmm.FakeNvData.BootOptionDel[Index] != 0 &&
        gBmm.FakeNvData.BootOptionDelConfirmed[Index] == 0) {
      gBmm.FakeNvData.BootOptionDel[Index] = 0;
      gBmm.SavedNvData.BootOptionDel[Index] = 0;
    }
    const auto Offset = static_cast<UINT16>(offsetof(BMM_FORM_DATA, BootOptionDel) + Index);
    HiiAppendCheckBoxOpCode(*Page.Update, {static_cast<EFI_QUESTION_ID>(kFirstBootDelete + Index),
                                           Entry.DisplayToken,
                                           Entry.HelpToken,
                                           Ifr::kCallback,
                                           {kVarStoreId, Offset}});
  }
}

void BuildBootOrderPage() {
  // The user's order survives leaving the page without applying it.
  if (std::ranges::equal(gBmm.FakeNvData.BootOptionOrder, gBmm.SavedNvData.BootOptionOrder)) {
    LoadBootOrderIntoForm(gBmm.FakeNvData);
  }
  DynamicPage Page{kBootOrderForm};
  PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
  ASSERT_NOT_NULL(Options);
  for (const UINT32 Value : gBmm.FakeNvData.BootOptionOrder) {
    if (Value == 0) break;
    for (const BootMenuEntry& Entry : gBmm.BootOptionMenu) {
      if (Entry.OptionNumber + 1 != Value) continue;
      HiiAppendOneOfOptionOpCode(*Options, Entry.DisplayToken, 0, EFI_IFR_TYPE_NUM_SIZE_32, Value);
      break;
    }
  }
  if (gBmm.BootOptionMenu.empty()) return;
  EFI_IFR_ORDERED_LIST List{};
  List.Question = Ifr::Question{kBootOrderQuestion,
                                Str::ChangeTheOrder,
                                Str::ChangeTheOrder,
                                0,
                                {kVarStoreId, offsetof(BMM_FORM_DATA, BootOptionOrder)}}
                      .Header();
  List.MaxContainers = kMaxEntries;
  HiiAppendOpCodeExtended(*Page.Update, &List, EFI_IFR_ORDERED_LIST_OP, sizeof List, 0, true);
  HiiAppendRawOpCodes(*Page.Update, *Options);
  HiiAppendEndOpCode(*Page.Update);
}

}  // namespace

UINT16 FindFreeOptionNumber(const CHAR16* Kind) {
  const PoolString OrderName = Formatted(u"%sOrder", Kind);
  ASSERT_NOT_NULL(OrderName);
  PoolBytes Order;
  GetGlobalVariableAllocated(OrderName.CStr(), Order);
  const auto Listed = [&](UINT16 Number) {
    for (UINTN At = 0; At + sizeof(UINT16) <= Order.size(); At += sizeof(UINT16)) {
      UINT16 Entry = 0;
      CopyMem(&Entry, Order.data() + At, sizeof Entry);
      if (Entry == Number) return true;
    }
    return false;
  };
  for (UINT16 Number = 0;; ++Number) {
    if (Listed(Number)) continue;
    const PoolString Name = Formatted(u"%s%04X", Kind, Number);
    ASSERT_NOT_NULL(Name);
    WriteDebugMessage(DEBUG_ERROR, "Option = %s\n", Name.CStr());
    UINTN Size = 0;
    if (gRT->GetVariable(Name.CStr(), &kGlobalVariableGuid, nullptr, &Size, nullptr) ==
        EFI_NOT_FOUND) {
      return Number;
    }
  }
}

namespace {

// The text after the last backslash of the path's text.
PoolString FileNameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const PoolString Text = DevicePathAsText(Path, false, true);
  if (!Text) return {};
  const std::u16string_view View = Text.View();
  const auto Slash = View.rfind(u'\\');
  return PoolString::CopyOf(Slash == std::u16string_view::npos ? View : View.substr(Slash + 1));
}

}  // namespace

bool OnBootOptionFileChosen(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  // The explorer's path holds only until its next choice.
  gBmm.NewOptionPath = UtilDuplicateDevicePath(FilePath);
  const PoolString Name = FilePath != nullptr ? FileNameOfDevicePath(FilePath) : PoolString{};
  const EFI_STRING_ID Subtitle = Name ? Store(Name.CStr()) : Str::Blank;
  if (gBmm.FakeNvData.NewBootEdited == 0) {
    for (BMM_FORM_DATA* Data : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
      ZeroMem(Data->NewBootDescription, sizeof Data->NewBootDescription);
      ZeroMem(Data->NewBootOptionalData, sizeof Data->NewBootOptionalData);
    }
  }
  {
    const HiiFormUpdate Update{kNewBootOptionForm};
    ASSERT(static_cast<bool>(Update));
    HiiAppendSubtitleOpCode(*Update, Subtitle);
    ASSERT_SUCCEEDS(Update.Apply(gBmm.Page.HiiHandle, kFormSetGuid, kNewBootOptionForm));
  }
  auto* const Browser = LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>();
  ASSERT_NOT_NULL(Browser);
  gBmm.InNewOptionForm = true;
  Browser->SendForm(Browser, &gBmm.Page.HiiHandle, 1, &kFormSetGuid, kNewBootOptionForm, nullptr,
                    nullptr);
  gBmm.InNewOptionForm = false;
  return true;
}

EFI_FORM_ID PageOfQuestion(EFI_QUESTION_ID Id) {
  if (Id == kCommitChanges || Id == kDiscardChanges) return kMainForm;
  if (Id >= kFirstTerminalLink && Id <= kLastTerminalLink) return 0x1018;
  return Id;
}

void BuildPageOf(EFI_QUESTION_ID Id) {
  constexpr EFI_FORM_ID kLastPage = 0x10FE;
  const EFI_FORM_ID Page = PageOfQuestion(Id);
  if (Page >= 1 && Page <= kLastPage) {
    gBmm.PreviousPageId = gBmm.CurrentPageId;
    gBmm.CurrentPageId = Page;
  }
  if (BuildConsolePageOf(Id)) return;
  if (Id == kDeleteBootLink) BuildDeleteBootPage();
  if (Id == kBootOrderLink) BuildBootOrderPage();
  if (Id == kAddBootLink) {
    PoolDevicePath Chosen;
    BrowseForFile(nullptr, u".efi", OnBootOptionFileChosen, Chosen);
  }
}

}  // namespace BootMaintenance

using namespace BootMaintenance;

namespace {

constinit EFI_HII_CONFIG_ACCESS_PROTOCOL mConfigAccess = {
    BootMaintenanceExtractConfig, BootMaintenanceRouteConfig, BootMaintenanceCallback};

// The time-out setting is kept in "Timeout", so the page shows what was saved. Without variable
// services the setting cannot be read at all, and nothing was saved.
UINT16 StoredTimeout() {
  UINT16 Seconds = 0;
  UINTN Size = sizeof Seconds;
  const EFI_STATUS Status =
      gRT->GetVariable(EFI_TIME_OUT_VARIABLE_NAME, &kGlobalVariableGuid, nullptr, &Size, &Seconds);
  if (Status == EFI_NOT_FOUND) return PcdGet(PcdBootTimeout);
  return !EFI_ERROR(Status) && Size == sizeof Seconds ? Seconds : 0;
}

}  // namespace

void BootMaintenanceLibInit() {
  ASSERT_SUCCEEDS(gBmm.Page.Publish(kVendorGuid, mConfigAccess, kFormSetGuid, {kForms, kStrings}));
  gBmm.CurrentPageId = kMainForm;
  gBmm.PreviousPageId = kMainForm;
  gBmm.MainPageBuilt = false;
  LoadBootOptionMenu();
  gBmm.FakeNvData = {};
  gBmm.FakeNvData.BootNextIndex = BootNextIndexOfMenu();
  gBmm.FakeNvData.AutoBootTimeout = StoredTimeout();
  LoadBootOrderIntoForm(gBmm.FakeNvData);
  LoadConsoleMenus();
  LoadConsolesIntoForm(gBmm.FakeNvData);
  gBmm.FakeNvData.NewDriverReconnect = 1;
  gBmm.SavedNvData = gBmm.FakeNvData;
  gConsoles.Modes = {};
  CaptureConsoleModes(gConsoles.Modes);
}

void BootMaintenanceLibExit() {
  gBmm.BootOptionMenu.Clear();
  EmptyConsoleMenus();
  gBmm.Page.Withdraw();
}
