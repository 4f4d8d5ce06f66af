// The boot-option model kept in the UEFI global variables: load options and their orders, booting
// one, the automatic options of the bootable devices, connecting devices and consoles, hot keys,
// and the repair of drivers that report their health. Messages go to the debug log with "[Bds]".
//
// Records and arrays that these routines return are pool that the caller owns: OwnedOption and
// OwnedOptions free them.
#pragma once

#include <span>

#include <Protocol/DevicePath.h>
#include <Protocol/DriverHealth.h>
#include <Uefi/LoadOption.h>

enum LOAD_OPTION_TYPE : UINT32 {
  LoadOptionTypeDriver,
  LoadOptionTypeSysPrep,
  LoadOptionTypeBoot,
  LoadOptionTypePlatformRecovery,
  LoadOptionTypeMax
};

// A record with this number has no variable yet.
inline constexpr UINTN LOAD_OPTION_NUMBER_UNASSIGNED = 0x10000;

// Optional data of the options that the enumeration creates; never passed to the image.
inline constexpr EFI_GUID kAutoCreatedOptionGuid = "8108AC4E-9F11-4D59-850E-E21A522C59B2"_guid;
// The front page application, which the boot manager menu option starts.
inline constexpr EFI_GUID kFrontDeskFileGuid = "462CAA21-7614-4503-836E-8AB6F4662331"_guid;
// Full paths of partitions that satisfied hard-drive short forms, most recent first.
inline constexpr EFI_GUID kHddpVariableGuid = "FAB7E9E1-39DD-4F2B-8408-E20E906CB6DE"_guid;
inline constexpr CHAR16 kHddpVariableName[] = u"HDDP";
// The formset that a driver needing configuration shows.
inline constexpr EFI_GUID kDriverHealthFormSetGuid = "4296D9F4-F6FC-4DDE-8685-8CE2D79D90F0"_guid;

// One load option in memory. It owns Description, FilePath and OptionalData; OptionalData is null
// exactly when OptionalDataSize is 0.
struct LOAD_OPTION_RECORD {
  UINTN OptionNumber;
  LOAD_OPTION_TYPE OptionType;
  UINT32 Attributes;
  CHAR16* Description;
  EFI_DEVICE_PATH_PROTOCOL* FilePath;
  UINT8* OptionalData;
  UINT32 OptionalDataSize;
  EFI_GUID VendorGuid;  // Of the variable it was read from.
  EFI_STATUS Status;    // Of the last boot.
  CHAR16* ExitData;
  UINTN ExitDataSize;
};

// Load options and orders.

// Copies the given parts into Record, which is zeroed first. OptionalData and OptionalDataSize are
// both given or both absent.
// EFI_INVALID_PARAMETER  Something required is missing, or the type is unknown.
EFI_STATUS BmInitLoadOption(LOAD_OPTION_RECORD* Record, UINTN OptionNumber,
                            LOAD_OPTION_TYPE OptionType, UINT32 Attributes,
                            const CHAR16* Description, const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                            const UINT8* OptionalData, UINT32 OptionalDataSize);

// Writes the record as its option variable. Returns SetVariable's status.
// EFI_INVALID_PARAMETER  It has no number, no file path or an unknown type.
EFI_STATUS BmWriteLoadOptionVariable(const LOAD_OPTION_RECORD* Record);

// Whether Name is "<prefix>XXXX" with four upper-case hexadecimal digits.
bool BmSplitOptionVariableName(const CHAR16* Name, LOAD_OPTION_TYPE* OptionType,
                               UINTN* OptionNumber);

// Reads and checks one option variable.
// EFI_INVALID_PARAMETER  The name or the stored value is malformed.
// EFI_NOT_FOUND          There is no such variable.
EFI_STATUS BmReadLoadOption(const CHAR16* Name, const EFI_GUID* VendorGuid,
                            LOAD_OPTION_RECORD* Record);

// The index of the first option equal to Key in all but its number, or -1.
INTN BmFindLoadOption(const LOAD_OPTION_RECORD* Key, const LOAD_OPTION_RECORD* Array, UINTN Count);

// The lowest number that neither the type's order nor, for boot options, BootNext uses.
// EFI_OUT_OF_RESOURCES  Every number is used.
EFI_STATUS BmFindFreeOptionNumber(LOAD_OPTION_TYPE OptionType, UINTN* OptionNumber);

// Gives the record a free number if it has none, appends it to the type's order and writes it.
// EFI_ALREADY_STARTED    The number is listed already; nothing is written.
// EFI_INVALID_PARAMETER  No record, a platform-recovery one, or a number above 0xFFFF.
// Otherwise the status of the write that failed.
EFI_STATUS BmAddLoadOptionToOrder(LOAD_OPTION_RECORD* Record);

// Removes the number from the type's order and deletes the option variable; returns the delete's
// status.
EFI_STATUS BmDeleteLoadOptionVariable(UINTN OptionNumber, LOAD_OPTION_TYPE OptionType);

// The boot options in BootOrder's order. Entries whose variable is missing or malformed are
// dropped from BootOrder and deleted. Null with a count of 0 when there is no BootOrder.
LOAD_OPTION_RECORD* BmGetBootOptionList(UINTN* Count);

// EFI_INVALID_PARAMETER for null. The record itself is not freed.
EFI_STATUS BmFreeLoadOption(LOAD_OPTION_RECORD* Record);
EFI_STATUS BmFreeLoadOptions(LOAD_OPTION_RECORD* Array, UINTN Count);

// Owns a record's contents, which go with it; a record that was never filled in holds nothing.
class OwnedOption {
 public:
  OwnedOption() = default;
  OwnedOption(const OwnedOption&) = delete;
  OwnedOption& operator=(const OwnedOption&) = delete;
  ~OwnedOption() { BmFreeLoadOption(&Record); }
  LOAD_OPTION_RECORD Record{};
};

// Owns an array of records and their contents, as the routines that return arrays make them.
class OwnedOptions {
 public:
  OwnedOptions() = default;
  OwnedOptions(LOAD_OPTION_RECORD* Array, UINTN Count) : Items(Array), Count(Count) {}
  OwnedOptions(const OwnedOptions&) = delete;
  OwnedOptions& operator=(const OwnedOptions&) = delete;
  ~OwnedOptions() {
    if (Items != nullptr) BmFreeLoadOptions(Items, Count);
  }

  // The boot options of one reading of BootOrder, as BmGetBootOptionList gives them.
  static OwnedOptions BootOptions() {
    UINTN Count = 0;
    LOAD_OPTION_RECORD* const Array = BmGetBootOptionList(&Count);
    return {Array, Count};
  }

  std::span<LOAD_OPTION_RECORD> View() const { return {Items, Count}; }
  LOAD_OPTION_RECORD* begin() const { return Items; }
  LOAD_OPTION_RECORD* end() const { return Items + Count; }

  LOAD_OPTION_RECORD* Items = nullptr;
  UINTN Count = 0;
};

// Booting.

// Boots a boot option; returns when the image returns or the boot fails. The outcome is in
// Record->Status, and the image's exit data in ExitData and ExitDataSize.
void BmBootLoadOption(LOAD_OPTION_RECORD* Record);

// The full path that FilePath stands for after PreviousFullPath (null: the first), or null.
EFI_DEVICE_PATH_PROTOCOL* BmExpandNextDevicePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL* PreviousFullPath);

// SetVariable that reports a failure as a status code too.
EFI_STATUS BmWriteVariableOrReport(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                                   UINTN DataSize, const void* Data);

// Whether the path starts the front page application.
bool BmIsOwnFvFilePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath);

// The legacy-boot support that the front page may register.
using BM_LEGACY_BOOT = void (*)(LOAD_OPTION_RECORD* Record);
using BM_LEGACY_REFRESH = void (*)();
struct BM_LEGACY_HOOKS {
  BM_LEGACY_REFRESH Refresh;
  BM_LEGACY_BOOT Boot;
};
extern BM_LEGACY_HOOKS BmLegacyHooks;

// Set by the build of the front page that warm-resets after booting an option of the boot category
// changed the stored memory-type table, so that the next boot reserves the new sizes.
extern bool BmWarmResetAfterMemoryTypeChange;

// Enumeration.

// Adds a boot option for each bootable device that has none, and deletes the automatic options of
// devices that have gone.
void BmRefreshAutoBootOptions();

// The automatic options of the bootable devices that are there now, without touching variables.
LOAD_OPTION_RECORD* BmEnumerateAutoBootOptions(UINTN* Count);

// "UEFI " and what the device says it is.
CHAR16* BmMakeBootDescription(EFI_HANDLE Handle);

// A platform's say in a description: a new pool string for the device, or null to keep Default.
using BM_DESCRIPTION_HANDLER = CHAR16* (*)(EFI_HANDLE Handle, const CHAR16* Default);

// Handlers are asked in the order of registration; the first that answers wins.
// EFI_ALREADY_STARTED  The handler is registered already.
// EFI_OUT_OF_RESOURCES
EFI_STATUS BmRegisterBootDescriptionHandler(BM_DESCRIPTION_HANDLER Handler);

// Removes the leading spaces and every space that follows another; returns the new length.
UINTN BmEliminateExtraSpaces(CHAR16* String);

// Connecting.

// Connects the drivers along the path, running the dispatcher when that brings nothing new.
// EFI_INVALID_PARAMETER for a null path.
EFI_STATUS BmConnectDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                               EFI_HANDLE* MatchingHandle);

// Connects every USB host controller with a USB class or WWID short form.
EFI_STATUS BmConnectUsbShortFormDevicePath(const EFI_DEVICE_PATH_PROTOCOL* DevicePath);

// The consoles, every handle until the dispatcher has nothing more, then the consoles again.
void BmConnectEverything();

// 0 ConIn, 1 ConOut, 2 ErrOut.
EFI_STATUS BmConnectConsoleVariable(UINTN ConsoleType);

// EFI_DEVICE_ERROR when none of the three consoles could be connected.
EFI_STATUS BmConnectAllConsoles();

bool BmDevicePathInMultiInstance(const EFI_DEVICE_PATH_PROTOCOL* MultiPath,
                                 const EFI_DEVICE_PATH_PROTOCOL* Single);

// MultiPath without the instances that agree with Single over the shorter length; null when none
// is left. With either argument null, MultiPath itself.
EFI_DEVICE_PATH_PROTOCOL* BmDeleteDevicePathInstance(EFI_DEVICE_PATH_PROTOCOL* MultiPath,
                                                     const EFI_DEVICE_PATH_PROTOCOL* Single);

// Hot keys.

struct EFI_KEY_DATA;

// A key sequence: its strokes select BootOption, or with IsContinue only let the boot go on.
// Returns EFI_OUT_OF_RESOURCES, or EFI_INVALID_PARAMETER for a count outside 1 to 3.
EFI_STATUS BmAddHotkey(bool IsContinue, UINT16 BootOption, const EFI_KEY_DATA* Keys,
                       UINT8 CodeCount);

// The option that a hot key selected; its number is unassigned while none did.
LOAD_OPTION_RECORD* BmHotkeyBootOption();

// The key-notify function of every expected stroke. Always EFI_SUCCESS.
EFI_STATUS EFIAPI BmHotkeyCallback(EFI_KEY_DATA* KeyData);

// Unregisters the hot keys and empties their list.
void BmStopHotkeyService();

// Driver health.

struct DRIVER_HEALTH_RECORD {
  EFI_DRIVER_HEALTH_PROTOCOL* DriverHealth;
  EFI_HANDLE DriverHealthHandle;
  EFI_HANDLE ControllerHandle;  // Null for the driver itself.
  EFI_HANDLE ChildHandle;
  EFI_DRIVER_HEALTH_HII_MESSAGE* MessageList;
  EFI_HII_HANDLE HiiHandle;
  EFI_DRIVER_HEALTH_STATUS HealthStatus;
};

// One query, appended to Array on success. A healthy driver (ControllerHandle null) gives its
// record and EFI_ABORTED.
EFI_STATUS BmCollectDriverHealth(EFI_HANDLE ControllerHandle, EFI_HANDLE DriverHealthHandle,
                                 EFI_HANDLE ChildHandle, UINTN* Count,
                                 DRIVER_HEALTH_RECORD** Array);
DRIVER_HEALTH_RECORD* BmGatherDriverHealthInfo(UINTN* Count);
void BmFreeDriverHealthInfo(DRIVER_HEALTH_RECORD* Array, UINTN Count);

// Repairs, configures and reconnects until the drivers are content; may reset the platform.
void BmRepairAllControllers(UINTN ReconnectRepairCount);
