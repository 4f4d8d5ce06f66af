// The console pages of the boot maintenance pages: the devices that make up ConIn, ConOut and
// ErrOut, the serial terminals with their line settings, and the set-up text mode.
#pragma once

#include <optional>

#include <Library/ConsoleModeLib.h>

#include "BootMaintenance.h"

namespace BootMaintenance {

enum class ConsoleKind : UINT8 { Input, Output, Error };

enum : EFI_FORM_ID {
  kConsoleOptionsForm = 0x1008,
  kConsoleInputForm = 0x1009,
  kConsoleOutputForm = 0x100A,
  kConsoleErrorForm = 0x100B,
  kTerminalListForm = 0x1017,
  kTerminalForm = 0x1018,
  kConsoleModeForm = 0x1021,
};

enum : EFI_QUESTION_ID {
  kBackFromConsoleOptions = 5,
  kConsoleOptionsLink = 0x1008,
  kConsoleInputLink = 0x1009,
  kConsoleOutputLink = 0x100A,
  kConsoleErrorLink = 0x100B,
  kTerminalListLink = 0x1017,
  kConsoleModeLink = 0x1021,
  kFirstConsoleInput = 0x140E,
  kFirstConsoleOutput = 0x1472,
  kFirstConsoleError = 0x14D6,
  kFirstBaudRate = 0x19EC,
  kFirstDataBits = 0x1A50,
  kFirstStopBits = 0x1AB4,
  kFirstParity = 0x1B18,
  kFirstTerminalType = 0x1B7C,
  kFirstFlowControl = 0x1BE0,
  kConsoleModeQuestion = 0x1C64,
};

namespace Str {
enum : EFI_STRING_ID {
  ConsoleOptions = 21,
  ConsoleOptionsHelp,
  ConsoleInput,
  ConsoleInputHelp,
  ConsoleOutput,
  ConsoleOutputHelp,
  ConsoleError,
  ConsoleErrorHelp,
  ConsoleMode,
  ConsoleModeHelp,
  TerminalList,
  TerminalListHelp,
  SetConsoleMode = 45,
  SetComAttributes,
  SetTerminalType,
  SetFlowControl,
  SetBaudRate,
  SetDataBits,
  SetParity,
  SetStopBits,
  FirstBaudRate,           // 19 texts, in the order of kBaudRates.
  FirstDataBits = 72,      // 4, of kDataBits.
  FirstParity = 76,        // 5, of kParities.
  FirstStopBits = 81,      // 3, of kStopBits.
  FirstTerminalType = 84,  // 9, of kTerminalTypes.
  FlowControlHardware = 98,
  FlowControlNone,
};
}  // namespace Str

// The line settings that the COM page offers, each at its position in the form's arrays.
inline constexpr UINT64 kBaudRates[] = {115200, 57600, 38400, 19200, 9600, 7200, 4800,
                                        3600,   2400,  2000,  1800,  1200, 600,  300,
                                        150,    134,   110,   75,    50};
inline constexpr UINT8 kDataBits[] = {5, 6, 7, 8};
inline constexpr UINT8 kParities[] = {1, 2, 3, 4,
                                      5};        // EFI_PARITY_TYPE: none, even, odd, mark, space.
inline constexpr UINT8 kStopBits[] = {1, 2, 3};  // EFI_STOP_BITS_TYPE: 1, 1.5, 2.
// The terminal types, by the GUID of the vendor node that ends a terminal's console path.
inline constexpr EFI_GUID kTerminalTypes[] = {
    kPcAnsiGuid,    kVt100Guid,   kVt100PlusGuid, kVtUtf8Guid,  kTtyTermGuid,
    kLinuxTermGuid, kXtermR6Guid, kVt400Guid,     kScoTermGuid,
};

// One device of a "...Dev" list that is not a serial terminal.
struct ConsoleMenuEntry {
  UINTN OptionNumber;
  bool IsActive;  // Part of the console variable.
  PoolDevicePath DevicePath;
  EFI_STRING_ID DisplayToken;  // Also the help.
};

// One serial port, whose path ends in a PNP0501 node and a UART node.
struct TerminalMenuEntry {
  UINT32 Uid;  // Of the PNP0501 node; console paths name the port by it.
  UINT64 BaudRate;
  UINT8 DataBits;
  UINT8 Parity;
  UINT8 StopBits;
  UINT8 BaudRateIndex;
  UINT8 DataBitsIndex;
  UINT8 ParityIndex;
  UINT8 StopBitsIndex;
  UINT8 FlowControl;  // Shown on the page only; no path holds it.
  bool IsConIn;
  bool IsConOut;
  bool IsStdErr;
  UINT8 TerminalType;          // Index in kTerminalTypes.
  PoolDevicePath DevicePath;   // The port's path, with the settings above in its UART node.
  EFI_STRING_ID DisplayToken;  // Also the help.
};

struct ConsoleState {
  PoolVector<ConsoleMenuEntry> ConsoleInpMenu;
  PoolVector<ConsoleMenuEntry> ConsoleOutMenu;
  PoolVector<ConsoleMenuEntry> ConsoleErrMenu;
  PoolVector<TerminalMenuEntry> SerialTerminalMenu;  // In ascending UID order.
  UINTN CurrentTerminal = 0;                         // Whose COM page is open.
  SAVED_CONSOLE_MODES Modes{};
};
extern ConsoleState gConsoles;

bool IsPnp0501Node(const EFI_DEVICE_PATH_PROTOCOL* Node);
// The UID of the PNP0501 node right before the first UART node of the handle's path.
bool SerialPortUid(EFI_HANDLE Handle, UINT32& Uid);

// Walking Path, a UART node belongs to the port of the last PNP0501 node before it (port 0 before
// any). A node whose port has no terminal is left alone.
// The terminals take the settings of the path's UART nodes, in their own paths too.
void TakeTerminalSettingsFromPath(const EFI_DEVICE_PATH_PROTOCOL* Path);
// The path's UART nodes take their terminals' settings. With OnlyFirst, only the first UART node,
// and its terminal's own path too.
void ApplyTerminalSettingsToPath(EFI_DEVICE_PATH_PROTOCOL* Path, bool OnlyFirst);

// Builds the terminal menu from the serial ports, then the three console menus.
void LoadConsoleMenus();
void LoadConsoleMenu(ConsoleKind Kind);
void EmptyConsoleMenus();

// The selection, COM and mode fields of Data from the menus and the console.
void LoadConsolesIntoForm(BMM_FORM_DATA& Data);
// The first text mode of the system table's console that has the set-up's columns and rows.
void FindSetupTextMode(BMM_FORM_DATA& Data);

// The menus take the kind's selection bytes of Data.
void ApplyConsoleSelection(const BMM_FORM_DATA& Data, ConsoleKind Kind);
// Every terminal takes its line settings, type and flow control from the COM arrays of Data.
void ApplyTerminalSettings(const BMM_FORM_DATA& Data);
// The console and terminal menus take every field of Data, so that edits that the browser
// discarded, or defaults it loaded, leave nothing behind in them.
void ConsoleMenusFollowImage(const BMM_FORM_DATA& Data);

// Writes the kind's variable from the menus; it is deleted only when nothing is selected, so a
// failed write keeps the console that was.
EFI_STATUS WriteConsoleVariable(ConsoleKind Kind);

// Builds the console page that question Id leads to; false when Id leads to none.
bool BuildConsolePageOf(EFI_QUESTION_ID Id);

// The apply steps of a submit, each for one changed field.
EFI_STATUS ApplyConsoleMode();
EFI_STATUS ApplyTerminalChanges();
EFI_STATUS ApplyConInSelection();
EFI_STATUS ApplyConOutSelection();
EFI_STATUS ApplyErrOutSelection();
// The offset of the first COM array that differs at the first terminal that changed.
std::optional<UINT16> ChangedTerminalField();

// Switches the console to the set-up or the boot mode recorded when the pages were set up.
EFI_STATUS BmmSwitchConsoleMode(bool SetupMode);

}  // namespace BootMaintenance
