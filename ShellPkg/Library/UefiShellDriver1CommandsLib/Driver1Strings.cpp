// The driver and device commands' messages and help pages.
#include "Driver1Strings.h"

#include <Library/HiiStringBuilder.h>

namespace {

constexpr HiiText kEnglish[] = {
    {Driver1Str::UnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Driver1Str::BadValue, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
    {Driver1Str::TooFew, u"%H%s%N: Too few arguments\r\n"},
    {Driver1Str::TooMany, u"%H%s%N: Too many arguments\r\n"},
    {Driver1Str::HandleNotFound, u"%H%s%N: Handle - '%H%s%N' not found\r\n"},
    {Driver1Str::FlagsConflict, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
    {Driver1Str::MissingArgument, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
    {Driver1Str::NotValid, u"%H%s%N: Handle [%H%02x%N] is not a valid %s\r\n"},
    {Driver1Str::ProtocolMissing,
     u"%H%s%N: The protocol '%H%s%N' is required and not found (%g)\r\n"},
    {Driver1Str::FileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Driver1Str::FileExists, u"%H%s%N: File already exists - '%H%s%N'\r\n"},
    {Driver1Str::CannotOpen, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Driver1Str::WriteError, u"%H%s%N: Write file error - '%H%s%N'\r\n"},
    {Driver1Str::ReadError, u"%H%s%N: Read file error - '%H%s%N'\r\n"},
    {Driver1Str::FunctionFailed, u"%H%s%N: UEFI function '%H%s%N' returned: %r\r\n"},
    {Driver1Str::SfoHeader, u"ShellCommand,\"%s\"\r\n"},
    {Driver1Str::DiagAvailable, u"%EAvailable Diagnostics%N.\r\n"},
    {Driver1Str::DiagDriver, u"Driver [%H%02x%N]: "},
    {Driver1Str::DiagNoControllers, u"No controller handles found.\r\n"},
    {Driver1Str::HandleResult, u"%H%s%N - Handle [%H%02x%N] Result %r.\r\n"},
    {Driver1Str::TripleResult, u"%H%s%N - (%H%02x%N,%H%02x%N,%H%02x%N) Result %r.\r\n"},
    {Driver1Str::ConnectNone, u"%HConnect%N No drivers could be connected.\r\n"},
    {Driver1Str::CfgNoneFound, u"%HDrvCfg%N No configurable devices were found.\r\n"},
    {Driver1Str::CfgComplete, u"%HDrvCfg%N - operation complete.\r\n"},
    {Driver1Str::CfgUpdated, u"Handle[%H%02x%N] successfully updated from file.\r\n"},
    {Driver1Str::CfgHiiAccess, u"Handle[%H%02x%N]                        HII Config Access\r\n"},
    {Driver1Str::CfgDriverLine,
     u"Driver[%H%02x%N]  Ctrl[--]  Lang[%H%a%N]    Driver Configuration"},
    {Driver1Str::CfgControllerLine,
     u"Driver[%H%02x%N]  Ctrl[%H%02x%N]  Lang[%H%a%N]    Driver Configuration"},
    {Driver1Str::CfgChildLine,
     u"Driver[%H%02x%N]  Ctrl[%H%02x%N]  Child[%H%02x%N]  Lang[%H%a%N]    Driver Configuration"},
    {Driver1Str::CfgRestart, u"Restart %s\r\n"},
    {Driver1Str::CfgStop, u"Stop Controller\r\n"},
    {Driver1Str::CfgPressEnter, u"\r\nPress [ENTER] to %s"},
    {Driver1Str::CfgActionNone, u"None\r\n"},
    {Driver1Str::CfgControllerDone, u"Controller %s\r\n"},
    {Driver1Str::CfgForceMode, u"Force Default Configuration to DefaultType %08x\r\n"},
    {Driver1Str::CfgValidateMode, u"Validate Configuration Options\r\n"},
    {Driver1Str::CfgSetMode, u"Set Configuration Options\r\n"},
    {Driver1Str::CfgNotSupported, u"Handle [%H%02x%N] does not support configuration.\r\n"},
    {Driver1Str::CfgOptionsSet, u" - Options set.  Action Required is "},
    {Driver1Str::CfgOptionsNotSet, u" - Options not set. Status = %r\r\n"},
    {Driver1Str::CfgDefaultsForced, u" - Defaults forced.  Action Required is "},
    {Driver1Str::CfgDefaultsFailed, u" - Force of defaults failed.  Status = %r\r\n"},
    {Driver1Str::CfgOptionsValid, u" - Options valid\r\n"},
    {Driver1Str::CfgOptionsNotValid, u" - Options not valid. Status = %r\r\n"},
    {Driver1Str::CfgPathNotInDatabase,
     u"DevicePath '%B%s%N' from file not found in HII DB. Skipped.\r\n"},
    {Driver1Str::DevicesHeader,
     u"%N     T   D\r\n     Y C I\r\n     P F A\r\nCTRL E G G #P #D #C  Device Name\r\n"
     u"==== = = = == == === =========================================================\r\n"},
    {Driver1Str::DevicesLine, u"%H%4x%N %1c %1c %1c %2d %2d %3d %s\r\n"},
    {Driver1Str::DevicesSfoLine,
     u"DevicesInfo,\"%x\",\"%c\",\"%c\",\"%c\",\"%d\",\"%d\",\"%d\",\"%s\"\r\n"},
    {Driver1Str::DriversHeader,
     u"%N%H            T   D%N\r\n%HD           Y C I%N\r\n%HR           P F A%N\r\n"
     u"%HV  VERSION  E G G #D #C DRIVER NAME                         IMAGE NAME%N\r\n"
     u"== ======== = = = == == =================================== ==========\r\n"},
    {Driver1Str::DriversLine, u"%H%2x%N %08x %1c %1c %1c %2s %2s %-35s %s\r\n"},
    {Driver1Str::DriversSfoLine,
     u"DriversInfo,\"%x\",\"%x\",\"%c\",\"%c\",\"%c\",\"%d\",\"%d\",\"%s\",\"%s\"\r\n"},
    {Driver1Str::DhGuidName, u"%s: %g\r\n"},
    {Driver1Str::DhNameUnknown, u"Protocol Name '%s' could not be identified.\r\n"},
    {Driver1Str::DhGuidUnknown, u"Protocol GUID '%g' could not be identified.\r\n"},
    {Driver1Str::DhListLine, u"%H%02x%N: %s\r\n"},
    {Driver1Str::DhDump, u"Handle dump\r\n"},
    {Driver1Str::DhDumpByGuid, u"Handle dump by protocol '%g'\r\n"},
    {Driver1Str::DhDumpByName, u"Handle dump by protocol '%s'\r\n"},
    {Driver1Str::DhOneLine, u"%H%02x%N: %s\r\n"},
    {Driver1Str::DhOneVerbose, u"%H%02x%N: %x\r\n%s"},
    {Driver1Str::DhSfoLine, u"%s, %s, %s, %H%02x%N, %s, %s\r\n"},
    {Driver1Str::DhControllerName, u"   Controller Name    : %H%s%N\r\n"},
    {Driver1Str::DhControllerInfo,
     u"   Device Path        : %H%s%N\r\n   Controller Type    : %H%s%N\r\n"
     u"   Configuration      : %H%s%N\r\n   Diagnostics        : %H%s%N\r\n"},
    {Driver1Str::DhManagedBy, u"   Managed by         : %H%s%N\r\n"},
    {Driver1Str::DhManagingDriver, u"     Drv[%H%02x%N]          : %H%s%N\r\n"},
    {Driver1Str::DhParents, u"   Parent Controllers : %H%s%N\r\n"},
    {Driver1Str::DhParent, u"     Parent[%H%02x%N]       : %H%s%N\r\n"},
    {Driver1Str::DhChildren, u"   Child Controllers  : %H%s%N\r\n"},
    {Driver1Str::DhChild, u"     Child[%H%02x%N]        : %H%s%N\r\n"},
    {Driver1Str::DhDriverChild, u"       Child[%H%02x%N]      : %H%s%N\r\n"},
    {Driver1Str::DhDriverName, u"   Driver Name [%H%02x%N]   : %H%s%N\r\n"},
    {Driver1Str::DhDriverImage, u"   Driver Image Name  : %H%s%N\r\n"},
    {Driver1Str::DhDriverInfo,
     u"   Driver Version     : %H%08x%N\r\n   Driver Type        : %H%s%N\r\n"
     u"   Configuration      : %H%s%N\r\n   Diagnostics        : %H%s%N\r\n"},
    {Driver1Str::DhManaging, u"   Managing           : %H%s%N\r\n"},
    {Driver1Str::DhManagedController, u"     Ctrl[%H%02x%N]         : %H%s%N\r\n"},
    {Driver1Str::DevtreeItem, u"Ctrl[%H%02x%N] %s\r\n"},
    {Driver1Str::UnloadPrompt, u"%HUnload%N - Handle [%H%02x%N].  [y/n]?\r\n"},
    {Driver1Str::OpenInfoHeader, u"Handle %H%02x%N (%H%0p%N)\r\n"},
    {Driver1Str::OpenInfoLine,
     u"  Drv[%H%02x%N] Ctrl[%H%02x%N] Cnt(%H%02x%N) %H%s Image%N(%s)\r\n"},
    {Driver1Str::OpenInfoNoController,
     u"  Drv[%H%02x%N] Ctrl[  ] Cnt(%H%02x%N) %H%s Image%N(%s)\r\n"},
    {Driver1Str::DiagListLine, u"  Drv[%H%02x%N] Ctrl[%H%02x%N] Child[%H%02x%N]\r\n"},
    // In the synopses below, "-l XXX" is the help texts' own placeholder for a language code.
    {Driver1Str::HelpDrvcfg,
     u".TH drvcfg 0 \"Configures the driver's options.\"\r\n"
     u".SH NAME\r\n"
     u"Invokes the driver configuration.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DRVCFG [-l XXX] [-c] [-f <Type>|-v|-s]\r\n"
     u"       [DriverHandle [DeviceHandle [ChildHandle]]] [-i filename] [-o filename]\r\n"
     u".SH OPTIONS\r\n"
     u"  -c           - Configures every child of the devices too.\r\n"
     u"  -l           - The language to configure in (e.g. en-US).\r\n"
     u"  -f           - Forces defaults: 0 standard, 1 manufacturing, 2 safe,\r\n"
     u"                 0x4000-0xFFFF the driver's own.\r\n"
     u"  -v           - Checks that the options are valid.\r\n"
     u"  -s           - Sets the options from the console.\r\n"
     u"  -i filename  - Reads HII configuration data from the file.\r\n"
     u"  -o filename  - Writes HII configuration data to a new file.\r\n"
     u"  DriverHandle - The handle number of a driver (hexadecimal).\r\n"
     u"  DeviceHandle - The handle number of a controller (hexadecimal).\r\n"
     u"  ChildHandle  - The handle number of a child controller (hexadecimal).\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without options every handle with HII configuration access and every\r\n"
     u"driver that can be configured is listed.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Write the configuration of all drivers, and read it back:\r\n"
     u"    fs0:\\> drvcfg -o all.bin\r\n"
     u"    fs0:\\> drvcfg -i all.bin\r\n"},
    {Driver1Str::HelpDrivers,
     u".TH drivers 0 \"Lists the drivers.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the UEFI driver list.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DRIVERS [-l XXX] [-sfo]\r\n"
     u".SH OPTIONS\r\n"
     u"  -l   - The language of the names (e.g. en-US).\r\n"
     u"  -sfo - Standard-format output.\r\n"
     u".SH DESCRIPTION\r\n"
     u"TYPE is B for a bus driver, D for a device driver and ? for a driver that\r\n"
     u"manages nothing; CFG and DIAG tell whether it has configuration and\r\n"
     u"diagnostics; #D and #C count its devices and child controllers.\r\n"},
    {Driver1Str::HelpDisconnect,
     u".TH disconnect 0 \"Disconnects drivers from controllers.\"\r\n"
     u".SH NAME\r\n"
     u"Disconnects one or more drivers from the specified devices.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DISCONNECT DeviceHandle [DriverHandle [ChildHandle]]\r\n"
     u"DISCONNECT -r [-nc]\r\n"
     u".SH OPTIONS\r\n"
     u"  -r           - Disconnects every driver from every device, then connects\r\n"
     u"                 the consoles again.\r\n"
     u"  -nc          - With -r: leaves the consoles disconnected.\r\n"
     u"  DeviceHandle - The handle number of a device (hexadecimal).\r\n"
     u"  DriverHandle - The driver to disconnect; all when not given.\r\n"
     u"  ChildHandle  - The child to destroy; all when not given.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Shell> disconnect 28 17\r\n"},
    {Driver1Str::HelpDh,
     u".TH dh 0 \"Shows the handle database.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the device handles in the UEFI environment.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DH [-l <lang>] [handle | -p <prot_id>] [-d] [-v]\r\n"
     u".SH OPTIONS\r\n"
     u"  -p     - Shows only the handles with this protocol (name or GUID).\r\n"
     u"  -d     - Shows the driver model: drivers, parents, children.\r\n"
     u"  -v     - Shows the interfaces and more of each protocol (also -verbose).\r\n"
     u"  -sfo   - Standard-format output.\r\n"
     u"  -l     - The language of the names (e.g. en-US).\r\n"
     u"  handle - A handle number (hexadecimal), or decode to translate\r\n"
     u"           protocol names and GUIDs.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Shell> dh -p LoadedImage\r\n"
     u"  * Shell> dh decode -p BlockIO\r\n"},
    {Driver1Str::HelpDevtree,
     u".TH devtree 0 \"Shows the tree of devices.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the UEFI Driver Model compliant device tree.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DEVTREE [-b] [-d] [-l XXX] [DeviceHandle]\r\n"
     u".SH OPTIONS\r\n"
     u"  -b           - Displays one screen at a time.\r\n"
     u"  -d           - Names the devices by their device paths.\r\n"
     u"  -l           - The language of the names (e.g. en-US).\r\n"
     u"  DeviceHandle - Shows the tree below this device (hexadecimal).\r\n"},
    {Driver1Str::HelpDevices,
     u".TH devices 0 \"Lists the devices.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the list of devices managed by UEFI drivers.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DEVICES [-b] [-l XXX] [-sfo]\r\n"
     u".SH OPTIONS\r\n"
     u"  -b   - Displays one screen at a time.\r\n"
     u"  -l   - The language of the names (e.g. en-US).\r\n"
     u"  -sfo - Standard-format output.\r\n"
     u".SH DESCRIPTION\r\n"
     u"TYPE is R for a root, B for a bus and D for a device controller; #P, #D and\r\n"
     u"#C count its parents, drivers and children.\r\n"},
    {Driver1Str::HelpConnect,
     u".TH connect 0 \"Connects drivers to devices.\"\r\n"
     u".SH NAME\r\n"
     u"Connects one or more drivers to devices.\r\n"
     u".SH SYNOPSIS\r\n"
     u"CONNECT [[DeviceHandle] [DriverHandle] | [-c] | [-r]]\r\n"
     u".SH OPTIONS\r\n"
     u"  -c           - Connects the consoles of the console variables.\r\n"
     u"  -r           - Connects recursively.\r\n"
     u"  DeviceHandle - The handle number of a device (hexadecimal).\r\n"
     u"  DriverHandle - The handle number of a driver (hexadecimal).\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Shell> connect -r\r\n"},
    {Driver1Str::HelpOpeninfo,
     u".TH openinfo 0 \"Shows who has a handle's protocols open.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the protocols and agents associated with a handle.\r\n"
     u".SH SYNOPSIS\r\n"
     u"OPENINFO Handle [-b]\r\n"
     u".SH OPTIONS\r\n"
     u"  -b     - Displays one screen at a time.\r\n"
     u"  Handle - A handle number (hexadecimal).\r\n"},
    {Driver1Str::HelpDrvdiag,
     u".TH drvdiag 0 \"Runs a driver's diagnostics.\"\r\n"
     u".SH NAME\r\n"
     u"Invokes the driver diagnostics protocol.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DRVDIAG [-c] [-l XXX] [-s|-e|-m] [DriverHandle [DeviceHandle [ChildHandle]]]\r\n"
     u".SH OPTIONS\r\n"
     u"  -c           - Runs the diagnostics on every child too.\r\n"
     u"  -l           - The language of the messages (e.g. en-US).\r\n"
     u"  -s           - Standard diagnostics.\r\n"
     u"  -e           - Extended diagnostics.\r\n"
     u"  -m           - Manufacturing diagnostics.\r\n"
     u"  DriverHandle - The handle number of a driver (hexadecimal).\r\n"
     u"  DeviceHandle - The handle number of a controller (hexadecimal).\r\n"
     u"  ChildHandle  - The handle number of a child controller (hexadecimal).\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without -s, -e or -m the devices that can be diagnosed are listed.\r\n"},
    {Driver1Str::HelpReconnect,
     u".TH reconnect 0 \"Disconnects and connects drivers again.\"\r\n"
     u".SH NAME\r\n"
     u"Reconnects drivers to the specific device.\r\n"
     u".SH SYNOPSIS\r\n"
     u"RECONNECT DeviceHandle [DriverHandle [ChildHandle]]\r\n"
     u"RECONNECT -r\r\n"
     u".SH OPTIONS\r\n"
     u"  -r           - Reconnects every driver to every device.\r\n"
     u"  DeviceHandle - The handle number of a device (hexadecimal).\r\n"
     u"  DriverHandle - The handle number of a driver (hexadecimal).\r\n"
     u"  ChildHandle  - The handle number of a child controller (hexadecimal).\r\n"},
    {Driver1Str::HelpUnload,
     u".TH unload 0 \"Unloads a driver image.\"\r\n"
     u".SH NAME\r\n"
     u"Unloads a driver image that was already loaded.\r\n"
     u".SH SYNOPSIS\r\n"
     u"UNLOAD [-n] [-v|-verbose] Handle\r\n"
     u".SH OPTIONS\r\n"
     u"  -n       - Unloads without asking.\r\n"
     u"  -v       - Shows the image's details first (also -verbose).\r\n"
     u"  Handle   - The handle number of the image (hexadecimal).\r\n"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kDriver1Strings = StringPackages<kLanguages>();
EFI_HII_HANDLE gDriver1Strings;
