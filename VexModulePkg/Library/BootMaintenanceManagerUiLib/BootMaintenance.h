// The boot maintenance pages' varstore, menu, forms and the routines behind them.
#pragma once

#include <span>

#include <Library/BootMaintenanceManagerUiLib.h>
#include <Library/BootManagerLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiConfigLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/HiiPackages.h>
#include <Library/MemoryLib.h>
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
  kAddDriverForm = 0x1005,
  kDeleteDriverForm = 0x1006,
  kDriverOrderForm = 0x1007,
  kNewDriverOptionForm = 0x100E,
  kDriverOptionsForm = 0x1015,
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
  kBackFromDriverOptions = 2,
  kBackFromAddDriver = 3,
  kNewDriverReconnect = 4,
  kAddDriverLink = 0x1005,
  kDeleteDriverLink = 0x1006,
  kDriverOrderLink = 0x1007,
  kAddDriverFileLink = 0x100E,
  kBootFromFileLink = 0x110D,
  kDriverOptionsLink = 0x1015,
  kNewDriverDescription = 0x1111,
  kNewDriverOptionalData = 0x1112,
  kCommitNewDriver = 0x1115,
  kDiscardNewDriver = 0x1116,
  kDriverOrderQuestion = 0x16CC,
  kFirstDriverDelete = 0x18C0,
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
  DriverOptions = 9,
  DriverOptionsHelp,
  AddDriverOption = 16,
  AddDriverOptionHelp,
  DeleteDriverOption,
  ChangeDriverOrder,
  ValidNextBoot,
  AddDriverUsingFile = 33,
  ModifyBootDescription = 35,
  ModifyDriverDescription,
  TimeoutPrompt = 37,
  TimeoutHelp,
  BootNextPrompt,
  BootNextHelp,
  InputDescription,
  LoadOptionReconnect,
  Commit,
  Discard,
  BackToMain = 93,
  BootFromFile,
  BootFromFileHelp,
  InputOptionalData = 96,
  ChangeTheOrder,
};
}  // namespace Str

extern const HiiPackages kStrings;
extern const HiiPackages kForms;

// One boot option of "BootOrder", or driver option of "DriverOrder", that the pages show. A driver
// option is neither BootNext nor legacy.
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
  BOOT_MAINTENANCE_HOST Host{};
  PoolVector<BootMenuEntry> BootOptionMenu;
  PoolVector<BootMenuEntry> DriverOptionMenu;
  EFI_FORM_ID CurrentPageId = kMainForm;
  EFI_FORM_ID PreviousPageId = kMainForm;
  bool MainPageBuilt = false;
  bool InNewOptionForm = false;  // A description form is being shown for a chosen file.
  PoolDevicePath NewOptionPath;  // The file of the option being added.
  BMM_FORM_DATA FakeNvData{};    // What the browser edits.
  BMM_FORM_DATA SavedNvData{};   // What was last applied.
};
extern BmmState gBmm;

// A new string of the form set, every language; an assertion on failure.
EFI_STRING_ID Store(const CHAR16* Text);
// The same for the text of a device path.
EFI_STRING_ID StorePathText(const EFI_DEVICE_PATH_PROTOCOL* Path);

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
// Appends to the main page a link to every form set of the boot-maintenance class.
void AppendFormSetLinks(OPCODE_HANDLE& Page);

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

// Driver options. Reads the options of "DriverOrder" whose variables are well formed.
// EFI_NOT_FOUND         There is no "DriverOrder"; the menu is empty.
// EFI_OUT_OF_RESOURCES  An entry could not be made; the menu holds those before it.
EFI_STATUS LoadDriverOptionMenu();
void LoadDriverOrderIntoForm(BMM_FORM_DATA& Data);
// Rebuilds the menu and the order array in both images.
void ReloadDriverOptionMenu();
// The explorer's handler for "Add Driver Option Using File": shows the description form; true.
bool OnDriverOptionFileChosen(const EFI_DEVICE_PATH_PROTOCOL* FilePath);
// The explorer's handler for "Boot From File": boots the file under its name, then lets the
// explorer go on; false.
bool BootChosenFile(const EFI_DEVICE_PATH_PROTOCOL* FilePath);

// Applying a submitted image. Each copies what it applied into the saved image.
EFI_STATUS ApplyDriverDeletes();
EFI_STATUS ApplyDriverOrder();
EFI_STATUS ApplyNewDriverOption();

// Shared by boot and driver options.
// Writes the order variable with the numbers that Values (option numbers + 1, up to the first 0)
// lists moved to the front in that order; the other numbers are only shifted. One write.
// EFI_OUT_OF_RESOURCES  The variable could not be read.
EFI_STATUS WritePermutedOrder(const CHAR16* Name, std::span<const UINT32> Values);
// Adds an option of the type for NewOptionPath with the description (its variable's name when
// empty) and the optional data of the form, at the end of its order.
EFI_STATUS AddOptionFromForm(LOAD_OPTION_TYPE Type, UINT32 Attributes,
                             std::span<CHAR16, 100> Description, std::span<const CHAR16, 127> Data);
EFI_STATUS DeleteGlobalVariable(const CHAR16* Name);
// Copies the field of the edit image into the saved one.
template <typename Field>
void Keep(Field BMM_FORM_DATA::* Member) {
  CopyMem(&(gBmm.SavedNvData.*Member), &(gBmm.FakeNvData.*Member), sizeof(Field));
}
// Shows the description form of a new boot or driver option for the chosen file.
void ShowNewOptionForm(EFI_FORM_ID Form, const EFI_DEVICE_PATH_PROTOCOL* FilePath);
// The text after the last backslash of the path's text.
PoolString FileNameOfDevicePath(const EFI_DEVICE_PATH_PROTOCOL* Path);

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
