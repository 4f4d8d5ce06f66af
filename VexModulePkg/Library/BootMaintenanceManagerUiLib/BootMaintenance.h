// The boot maintenance pages' varstore, menu, forms and the routines behind them.
#pragma once

#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiPackages.h>
#include <Support/PoolString.h>
#include <Support/PoolVector.h>
#include <Uefi/Ifr.h>

namespace BootMaintenance {

inline constexpr EFI_GUID kFormSetGuid = "642237C7-35D4-472D-8365-12E0CCF27A22"_guid;
inline constexpr EFI_GUID kVendorGuid = "165A028F-0BB2-4B5F-8747-77592E3F6499"_guid;
inline constexpr CHAR16 kVarStoreName[] = u"BmmData";
inline constexpr EFI_VARSTORE_ID kVarStoreId = 0x1000;

inline constexpr UINTN kMaxEntries = 100;
inline constexpr UINT32 kNoBootNext = 0x10000;

// The varstore "BmmData", naturally aligned. Ranges that no page of this library uses stay zero.
struct BMM_FORM_DATA {
  UINT16 AutoBootTimeout;
  UINT8 Reserved1[2];
  UINT32 BootNextIndex;
  UINT8 Reserved2[10];
  CHAR16 HandleDriverDescription[100];
  CHAR16 HandleDriverOptionalData[100];
  UINT8 HandleDriverActive;
  UINT8 HandleDriverReconnect;
  UINT8 Reserved3[106];
  UINT8 ConInSelected[kMaxEntries];
  UINT8 ConOutSelected[kMaxEntries];
  UINT8 ErrOutSelected[kMaxEntries];
  UINT8 Reserved4[2];
  UINT32 BootOptionOrder[kMaxEntries];
  UINT32 DriverOptionOrder[kMaxEntries];
  UINT8 BootOptionDel[kMaxEntries];
  UINT8 DriverOptionDel[kMaxEntries];
  UINT8 BootOptionDelConfirmed[kMaxEntries];
  UINT8 DriverOptionDelConfirmed[kMaxEntries];
  UINT8 COMBaudRate[kMaxEntries];
  UINT8 COMDataRate[kMaxEntries];
  UINT8 COMStopBits[kMaxEntries];
  UINT8 COMParity[kMaxEntries];
  UINT8 COMTermType[kMaxEntries];
  UINT8 COMFlowCtrl[kMaxEntries];
  UINT8 Reserved5[32];
  UINT16 ConOutModeIndex;
  CHAR16 NewBootDescription[100];
  CHAR16 NewBootOptionalData[127];
  CHAR16 NewDriverDescription[100];
  CHAR16 NewDriverOptionalData[127];
  UINT8 NewBootEdited;
  UINT8 NewDriverEdited;
  UINT8 Reserved6;
  UINT8 NewDriverReconnect;
  UINT8 Reserved7[2];
};
static_assert(sizeof(BMM_FORM_DATA) == 3576);
static_assert(offsetof(BMM_FORM_DATA, BootNextIndex) == 4);
static_assert(offsetof(BMM_FORM_DATA, ConInSelected) == 526);
static_assert(offsetof(BMM_FORM_DATA, BootOptionOrder) == 828);
static_assert(offsetof(BMM_FORM_DATA, BootOptionDel) == 1628);
static_assert(offsetof(BMM_FORM_DATA, BootOptionDelConfirmed) == 1828);
static_assert(offsetof(BMM_FORM_DATA, COMBaudRate) == 2028);
static_assert(offsetof(BMM_FORM_DATA, ConOutModeIndex) == 2660);
static_assert(offsetof(BMM_FORM_DATA, NewDriverOptionalData) == 3316);
static_assert(offsetof(BMM_FORM_DATA, NewDriverReconnect) == 3573);

enum : EFI_FORM_ID {
  kMainForm = 0x1001,
  kDeleteBootForm = 0x1003,
  kNewBootOptionForm = 0x1002,
  kBootOrderForm = 0x1004,
  kBootOptionsForm = 0x1014,
};

// The main form's dynamic part lies between these labels; every other dynamic form starts at the
// label of its own id.
inline constexpr UINT16 kMainStartLabel = 0xFFFC;
inline constexpr UINT16 kMainEndLabel = 0xFFFD;

enum : EFI_QUESTION_ID {
  kBackFromBootOptions = 1,
  kAddBootLink = 0x1002,
  kDeleteBootLink = 0x1003,
  kBootOrderLink = 0x1004,
  kTimeoutQuestion = 0x1012,
  kBootOptionsLink = 0x1014,
  kCommitChanges = 0x110B,
  kDiscardChanges = 0x110C,
  kNewBootDescription = 0x110F,
  kNewBootOptionalData = 0x1110,
  kCommitNewBoot = 0x1113,
  kDiscardNewBoot = 0x1114,
  kMainFormOpen = 0x1117,
  kBootNextQuestion = 0x1204,
  kBootOrderQuestion = 0x153C,
  kFirstBootDelete = 0x185C,
  kFirstTerminalLink = 0x5000,
  kLastTerminalLink = 0x5FFF,
};

namespace Str {
enum : EFI_STRING_ID {
  Blank = 2,
  None,
  MissingString,
  Title,
  BootOptions,
  Help,
  BootOptionsHelp,
  AddBootOption = 11,
  AddBootOptionHelp,
  DeleteBootOption,
  ValidImmediately,
  ChangeBootOrder,
  ModifyBootDescription = 35,
  TimeoutPrompt = 37,
  TimeoutHelp,
  BootNextPrompt,
  BootNextHelp,
  InputDescription,
  Commit = 43,
  Discard,
  BackToMain = 93,
  InputOptionalData = 96,
  ChangeTheOrder,
};
}  // namespace Str

extern const HiiPackages kStrings;
extern const HiiPackages kForms;

// One boot option of "BootOrder" that the pages show.
struct BootMenuEntry {
  UINTN OptionNumber;
  bool IsBootNext;
  bool IsLegacy;
  UINT16 LegacyType;  // Of a legacy option.
  PoolString Description;
  EFI_STRING_ID DisplayToken;
  EFI_STRING_ID HelpToken;
};

struct BmmState {
  HiiPage Page;
  PoolVector<BootMenuEntry> BootOptionMenu;
  EFI_FORM_ID CurrentPageId = kMainForm;
  EFI_FORM_ID PreviousPageId = kMainForm;
  bool MainPageBuilt = false;
  bool InNewOptionForm = false;  // The description form is being shown for a chosen file.
  PoolDevicePath NewOptionPath;  // The file of the option being added.
  BMM_FORM_DATA FakeNvData{};    // What the browser edits.
  BMM_FORM_DATA SavedNvData{};   // What was last applied.
};
extern BmmState gBmm;

// Reads the active, visible options of "BootOrder" whose variables are well formed.
// EFI_NOT_FOUND  There is no "BootOrder"; the menu is empty.
EFI_STATUS LoadBootOptionMenu();

// Option numbers + 1 in menu order, one value for each run of legacy options of one type.
void LoadBootOrderIntoForm(BMM_FORM_DATA& Data);

// The menu position of the BootNext option, or kNoBootNext.
UINT32 BootNextIndexOfMenu();

// Rebuilds the menu and what depends on its positions: the BootNext question and index, and the
// order array, in both images.
void ReloadBootOptionMenu();

void BuildMainPage();

// A dynamic page: its opcodes, then the commit and discard actions that leave it.
class DynamicPage {
 public:
  explicit DynamicPage(EFI_FORM_ID Id);
  ~DynamicPage();
  DynamicPage(const DynamicPage&) = delete;
  DynamicPage& operator=(const DynamicPage&) = delete;

  EFI_FORM_ID Id;
  HiiFormUpdate Update;
};
// The explorer's handler for "Add Boot Option": shows the description form for the file; true.
bool OnBootOptionFileChosen(const EFI_DEVICE_PATH_PROTOCOL* FilePath);

// The lowest number that "BootOrder" does not list and no variable of the kind has.
UINT16 FindFreeOptionNumber(const CHAR16* Kind);

// The page that question Id leads to, after the page tracking.
void BuildPageOf(EFI_QUESTION_ID Id);
EFI_FORM_ID PageOfQuestion(EFI_QUESTION_ID Id);

EFI_STATUS EFIAPI BootMaintenanceExtractConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                               const CHAR16* Request, const CHAR16** Progress,
                                               EFI_STRING* Results);
EFI_STATUS EFIAPI BootMaintenanceRouteConfig(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                             const CHAR16* Configuration, const CHAR16** Progress);
EFI_STATUS EFIAPI BootMaintenanceCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                          EFI_BROWSER_ACTION Action, EFI_QUESTION_ID QuestionId,
                                          UINT8 Type, EFI_IFR_TYPE_VALUE* Value,
                                          EFI_BROWSER_ACTION_REQUEST* ActionRequest);

}  // namespace BootMaintenance
