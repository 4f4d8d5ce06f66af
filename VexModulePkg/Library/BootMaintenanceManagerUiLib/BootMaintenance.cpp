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

EFI_STRING_ID Store(const CHAR16* Text) {
  const EFI_STRING_ID Id = HiiStoreString(gBmm.Page.HiiHandle, 0, Text);
  ASSERT(Id != 0);
  return Id;
}

EFI_STRING_ID StorePathText(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const PoolString Text = DevicePathAsText(Path, false, true);
  ASSERT_TEXT(static_cast<bool>(Text), "ToText != ((void *) 0)");
  return Store(Text.CStr());
}

namespace {

constexpr UINT32 kVisible = LOAD_OPTION_ACTIVE;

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
  OwnedOption Owned;
  LOAD_OPTION_RECORD& Option = Owned.Record;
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
      *Update, kDriverOptionsForm,
      {kDriverOptionsLink, Str::DriverOptions, Str::DriverOptionsHelp, Ifr::kCallback});
  HiiAppendGotoOpCode(
      *Update, kConsoleOptionsForm,
      {kConsoleOptionsLink, Str::ConsoleOptions, Str::ConsoleOptionsHelp, Ifr::kCallback});
  HiiAppendGotoOpCode(
      *Update, kMainForm,
      {kBootFromFileLink, Str::BootFromFile, Str::BootFromFileHelp, Ifr::kCallback});
  AppendFormSetLinks(*Update);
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

// What the delete and order pages of one kind of option work on.
struct OptionPages {
  const PoolVector<BootMenuEntry>& Menu;
  EFI_FORM_ID DeleteForm;
  EFI_QUESTION_ID FirstDelete;
  UINT16 MarksOffset;
  UINT8 (BMM_FORM_DATA::*Marks)[kMaxEntries];
  UINT8 (BMM_FORM_DATA::*Confirmed)[kMaxEntries];
  EFI_FORM_ID OrderForm;
  EFI_QUESTION_ID OrderQuestion;
  UINT16 OrderOffset;
  UINT32 (BMM_FORM_DATA::*Order)[kMaxEntries];
  void (*LoadOrderIntoForm)(BMM_FORM_DATA& Data);
};

constexpr OptionPages kBootPages{gBmm.BootOptionMenu,
                                 kDeleteBootForm,
                                 kFirstBootDelete,
                                 offsetof(BMM_FORM_DATA, BootOptionDel),
                                 &BMM_FORM_DATA::BootOptionDel,
                                 &BMM_FORM_DATA::BootOptionDelConfirmed,
                                 kBootOrderForm,
                                 kBootOrderQuestion,
                                 offsetof(BMM_FORM_DATA, BootOptionOrder),
                                 &BMM_FORM_DATA::BootOptionOrder,
                                 LoadBootOrderIntoForm};

constexpr OptionPages kDriverPages{gBmm.DriverOptionMenu,
                                   kDeleteDriverForm,
                                   kFirstDriverDelete,
                                   offsetof(BMM_FORM_DATA, DriverOptionDel),
                                   &BMM_FORM_DATA::DriverOptionDel,
                                   &BMM_FORM_DATA::DriverOptionDelConfirmed,
                                   kDriverOrderForm,
                                   kDriverOrderQuestion,
                                   offsetof(BMM_FORM_DATA, DriverOptionOrder),
                                   &BMM_FORM_DATA::DriverOptionOrder,
                                   LoadDriverOrderIntoForm};

void BuildDeletePage(const OptionPages& Kind) {
  DynamicPage Page{Kind.DeleteForm};
  const UINTN Count = std::min(Kind.Menu.size(), kMaxEntries);
  for (UINTN Index = 0; Index < Count; ++Index) {
    const BootMenuEntry& Entry = Kind.Menu[Index];
    if (Entry.IsLegacy) continue;
    // A mark that the user did not set by changing the box is dropped.
    if ((gBmm.FakeNvData.*Kind.Marks)[Index] != 0 &&
        (gBmm.FakeNvData.*Kind.Confirmed)[Index] == 0) {
      (gBmm.FakeNvData.*Kind.Marks)[Index] = 0;
      (gBmm.SavedNvData.*Kind.Marks)[Index] = 0;
    }
    const auto Offset = static_cast<UINT16>(Kind.MarksOffset + Index);
    HiiAppendCheckBoxOpCode(*Page.Update, {static_cast<EFI_QUESTION_ID>(Kind.FirstDelete + Index),
                                           Entry.DisplayToken,
                                           Entry.HelpToken,
                                           Ifr::kCallback,
                                           {kVarStoreId, Offset}});
  }
}

void BuildOrderPage(const OptionPages& Kind) {
  // The user's order survives leaving the page without applying it.
  if (std::ranges::equal(gBmm.FakeNvData.*Kind.Order, gBmm.SavedNvData.*Kind.Order)) {
    Kind.LoadOrderIntoForm(gBmm.FakeNvData);
  }
  DynamicPage Page{Kind.OrderForm};
  PoolPtr<OPCODE_HANDLE> Options = HiiNewOpCodeHandle();
  ASSERT_NOT_NULL(Options);
  for (const UINT32 Value : gBmm.FakeNvData.*Kind.Order) {
    if (Value == 0) break;
    for (const BootMenuEntry& Entry : Kind.Menu) {
      if (Entry.OptionNumber + 1 != Value) continue;
      HiiAppendOneOfOptionOpCode(*Options, Entry.DisplayToken, 0, EFI_IFR_TYPE_NUM_SIZE_32, Value);
      break;
    }
  }
  if (Kind.Menu.empty()) return;
  EFI_IFR_ORDERED_LIST List{};
  List.Question = Ifr::Question{Kind.OrderQuestion,
                                Str::ChangeTheOrder,
                                Str::ChangeTheOrder,
                                0,
                                {kVarStoreId, Kind.OrderOffset}}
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

PoolString FileNameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const PoolString Text = DevicePathAsText(Path, false, true);
  if (!Text) return {};
  const std::u16string_view View = Text.View();
  const auto Slash = View.rfind(u'\\');
  return PoolString::CopyOf(Slash == std::u16string_view::npos ? View : View.substr(Slash + 1));
}

void ShowNewOptionForm(EFI_FORM_ID Form, const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  // The explorer's path holds only until its next choice.
  gBmm.NewOptionPath = UtilDuplicateDevicePath(FilePath);
  const PoolString Name = FilePath != nullptr ? FileNameOfDevicePath(FilePath) : PoolString{};
  const EFI_STRING_ID Subtitle = Name ? Store(Name.CStr()) : Str::Blank;
  // Fields that the user typed before choosing another file stay.
  for (BMM_FORM_DATA* Data : {&gBmm.FakeNvData, &gBmm.SavedNvData}) {
    if (Form == kNewBootOptionForm && gBmm.FakeNvData.NewBootEdited == 0) {
      ZeroMem(Data->NewBootDescription, sizeof Data->NewBootDescription);
      ZeroMem(Data->NewBootOptionalData, sizeof Data->NewBootOptionalData);
    } else if (Form == kNewDriverOptionForm && gBmm.FakeNvData.NewDriverEdited == 0) {
      ZeroMem(Data->NewDriverDescription, sizeof Data->NewDriverDescription);
      ZeroMem(Data->NewDriverOptionalData, sizeof Data->NewDriverOptionalData);
    }
  }
  {
    const HiiFormUpdate Update{Form};
    ASSERT(static_cast<bool>(Update));
    HiiAppendSubtitleOpCode(*Update, Subtitle);
    ASSERT_SUCCEEDS(Update.Apply(gBmm.Page.HiiHandle, kFormSetGuid, Form));
  }
  auto* const Browser = LocateProtocolOrNull<EFI_FORM_BROWSER2_PROTOCOL>();
  ASSERT_NOT_NULL(Browser);
  gBmm.InNewOptionForm = true;
  Browser->SendForm(Browser, &gBmm.Page.HiiHandle, 1, &kFormSetGuid, Form, nullptr, nullptr);
  gBmm.InNewOptionForm = false;
}

bool OnBootOptionFileChosen(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  ShowNewOptionForm(kNewBootOptionForm, FilePath);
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
  // The explorer's own choice is not used: each handler takes the file when it is chosen.
  PoolDevicePath Chosen;
  switch (Id) {
    case kDeleteBootLink:
      BuildDeletePage(kBootPages);
      break;
    case kBootOrderLink:
      BuildOrderPage(kBootPages);
      break;
    case kDeleteDriverLink:
      BuildDeletePage(kDriverPages);
      break;
    case kDriverOrderLink:
      BuildOrderPage(kDriverPages);
      break;
    case kAddBootLink:
      BrowseForFile(nullptr, u".efi", OnBootOptionFileChosen, Chosen);
      break;
    case kAddDriverFileLink:
      BrowseForFile(nullptr, u".efi", OnDriverOptionFileChosen, Chosen);
      break;
    case kBootFromFileLink:
      BrowseForFile(nullptr, u".efi", BootChosenFile, Chosen);
      break;
    default:
      break;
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

void BootMaintenanceLibInit(const BOOT_MAINTENANCE_HOST& Host) {
  ASSERT_SUCCEEDS(gBmm.Page.Publish(kVendorGuid, mConfigAccess, kFormSetGuid, {kForms, kStrings}));
  gBmm.Host = Host;
  gBmm.CurrentPageId = kMainForm;
  gBmm.PreviousPageId = kMainForm;
  gBmm.MainPageBuilt = false;
  LoadBootOptionMenu();
  LoadDriverOptionMenu();
  gBmm.FakeNvData = {};
  gBmm.FakeNvData.BootNextIndex = BootNextIndexOfMenu();
  gBmm.FakeNvData.AutoBootTimeout = StoredTimeout();
  LoadBootOrderIntoForm(gBmm.FakeNvData);
  LoadDriverOrderIntoForm(gBmm.FakeNvData);
  LoadConsoleMenus();
  LoadConsolesIntoForm(gBmm.FakeNvData);
  gBmm.FakeNvData.NewDriverReconnect = 1;
  gBmm.SavedNvData = gBmm.FakeNvData;
  gConsoles.Modes = {};
  CaptureConsoleModes(gConsoles.Modes);
}

void BootMaintenanceLibExit() {
  gBmm.BootOptionMenu.Clear();
  gBmm.DriverOptionMenu.Clear();
  EmptyConsoleMenus();
  gBmm.Page.Withdraw();
}
