// bcfg's messages and help page.
#include "BcfgStrings.h"

#include <Library/HiiStringBuilder.h>

namespace {

constexpr HiiText kEnglish[] = {
    {BcfgStr::NoMemory, u"%H%s%N: Memory is not available.\r\n"},
    {BcfgStr::UnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {BcfgStr::MissingValue, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
    {BcfgStr::InvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {BcfgStr::NoTarget, u"%H%s%N: Driver or Boot must be selected.\r\n"},
    {BcfgStr::HotKeyNeedsBoot, u"%H%s%N: Boot must be selected for hot key options.\r\n"},
    {BcfgStr::TooFew, u"%H%s%N: Too few arguments.\r\n"},
    {BcfgStr::TooMany, u"%H%s%N: Too many arguments\r\n"},
    {BcfgStr::CannotOpen, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {BcfgStr::FileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {BcfgStr::AllocationFailed, u"%H%s%N: Memory allocation was not successful.\r\n"},
    {BcfgStr::CannotWrite, u"%H%s%N: Unable to write to '%H%s%N'\r\n"},
    {BcfgStr::CannotRead, u"%H%s%N: Unable to read from '%H%s%N'\r\n"},
    {BcfgStr::Corrupt, u"%H%s%N: Variable '%H%s%N' corrupt.\r\n"},
    {BcfgStr::NoDevicePath, u"%H%s%N: The handle [%H%02x%N] does not have DevicePath.\r\n"},
    {BcfgStr::MatchesMany, u"%H%s%N: The file '%H%s%N' matches multiple files.\r\n"},
    {BcfgStr::DidNotOpen, u"%H%s%N: The file '%H%s%N' did not open.\r\n"},
    {BcfgStr::NoFileDevicePath, u"%H%s%N: The file '%H%s%N' could not convert to DevPath.\r\n"},
    {BcfgStr::NoFreeNumber, u"%H%s%N: Could not find unused target index.\r\n"},
    {BcfgStr::Target, u"Target = %04x.\r\n"},
    {BcfgStr::CannotSet, u"%H%s%N: Unable to set %H%s%N\r\n"},
    {BcfgStr::NoFreeKey,
     u"%H%s%N: Cannot create Key#### variable: All the numbers from 0x0000 - 0xFFFF have been "
     u"used.\r\n"},
    {BcfgStr::NumberTooLarge, u"%H%s%N: Numbers must be under %d.\r\n"},
    {BcfgStr::NoOptions, u"No options found.\r\n"},
    {BcfgStr::Option,
     u"Option: %B%02x%N. Variable: %B%-11s%N\r\n  Desc    - %s\r\n  DevPath - %s\r\n"
     u"  Optional- %c\r\n"},
    {BcfgStr::Help,
     u".TH bcfg 0 \"Manages the boot and driver options.\"\r\n"
     u".SH NAME\r\n"
     u"Displays and changes the boot and driver options held in UEFI variables.\r\n"
     u".SH SYNOPSIS\r\n"
     u"BCFG driver|boot [dump [-v]] [add # file \"desc\"] [addp # file \"desc\"]\r\n"
     u"     [addh # handle \"desc\"] [rm #] [mv # #]\r\n"
     u"     [-opt # [[filename]|[\"data\"]] |\r\n"
     u"     [KeyData <ScanCode UnicodeChar>]]\r\n"
     u".SH OPTIONS\r\n"
     u"  driver   - Works on the driver options (Driver#### and DriverOrder).\r\n"
     u"  boot     - Works on the boot options (Boot#### and BootOrder).\r\n"
     u"  dump     - Lists every option of the order with its description, device\r\n"
     u"             path and whether it has optional data.\r\n"
     u"  -v       - With dump, also shows the optional data in hexadecimal.\r\n"
     u"  add      - Adds an option for a file at position # of the order. The path\r\n"
     u"             is the file's whole device path.\r\n"
     u"  addp     - The same, with a short path that starts at the file's\r\n"
     u"             partition (its hard-drive node).\r\n"
     u"  addh     - Adds an option for a handle: a controller's device path for a\r\n"
     u"             boot option, a driver image for a driver option.\r\n"
     u"  rm       - Removes the option at position # and its variable.\r\n"
     u"  mv       - Moves the option at the first position to the second.\r\n"
     u"  -opt     - Sets the optional data of the option at position #: the\r\n"
     u"             quoted text, stored as UCS-2 with its terminator, or the bytes\r\n"
     u"             of a file; or, for boot options, creates a Key#### hot key.\r\n"
     u"  #        - A position in the order, in hexadecimal; add inserts there,\r\n"
     u"             or at the end when # is past it.\r\n"
     u"  file     - The file the option starts (add, addp).\r\n"
     u"  handle   - A handle number as dh shows it, in hexadecimal (addh).\r\n"
     u"  desc     - The option's description.\r\n"
     u"  KeyData  - The hot key's EFI_BOOT_KEY_DATA as a 32-bit number; bits 30 and\r\n"
     u"             31 give the number of keys that follow (0 to 3).\r\n"
     u"  ScanCode, UnicodeChar\r\n"
     u"           - One key each: its scan code and its character.\r\n"
     u".SH DESCRIPTION\r\n"
     u"NOTES:\r\n"
     u"  1. The shell takes quotes and carets off before bcfg sees its\r\n"
     u"     arguments, so \"My OS\" reaches bcfg as one description, My OS. Quoted\r\n"
     u"     optional data for -opt must keep its quotes and is typed ^\"abc^\"; a\r\n"
     u"     plain \"abc\" is taken as a file name.\r\n"
     u"  2. A value that looks like a flag is typed with a caret: ^^-x.\r\n"
     u"  3. Positions and handle numbers are hexadecimal; KeyData, ScanCode and\r\n"
     u"     UnicodeChar are decimal unless written with 0x.\r\n"
     u"  4. A new option takes the lowest number that is neither in the order nor\r\n"
     u"     held by an existing variable, and is written active.\r\n"
     u"  5. Every variable is written non-volatile, with boot-service and runtime\r\n"
     u"     access. bcfg leaves lasterror as it was.\r\n"
     u"  6. mod #  \"desc\", modf # file, modp # file and modh # handle replace the\r\n"
     u"     description or the device path of an option and keep the rest.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * List the boot options with their optional data:\r\n"
     u"    fs0:\\> bcfg boot dump -v\r\n"
     u"  * Make a file the first boot option:\r\n"
     u"    fs0:\\> bcfg boot add 0 fs0:\\EFI\\grubx64.efi \"My OS\"\r\n"
     u"  * Add a driver at the end of the driver order, with a short path:\r\n"
     u"    fs0:\\> bcfg driver addp 9 fs0:\\drivers\\net.efi \"Network\"\r\n"
     u"  * Remove the third boot option, then move the last of five to the front:\r\n"
     u"    fs0:\\> bcfg boot rm 2\r\n"
     u"    fs0:\\> bcfg boot mv 4 0\r\n"
     u"  * Give boot option 1 the optional data abc, or the bytes of a file:\r\n"
     u"    fs0:\\> bcfg boot -opt 1 ^\"abc^\"\r\n"
     u"    fs0:\\> bcfg boot -opt 1 data.bin\r\n"
     u"  * Start boot option 0 with Ctrl+B:\r\n"
     u"    fs0:\\> bcfg boot -opt 0 0x40000200 0 0x42\r\n"
     u".SH RETURNVALUES\r\n"
     u"  SHELL_SUCCESS            The options were shown or changed.\r\n"
     u"  SHELL_INVALID_PARAMETER  An argument was wrong, an option variable\r\n"
     u"                           was corrupt, or a variable could not be written.\r\n"
     u"  SHELL_OUT_OF_RESOURCES   There was not enough memory.\r\n"
     u"  SHELL_UNSUPPORTED        A file's device path could not be had.\r\n"
     u"  SHELL_NOT_FOUND          The option to change could not be read.\r\n"
     u"  SHELL_ABORTED            A listing was broken off.\r\n"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kBcfgStrings = StringPackages<kLanguages>();
EFI_HII_HANDLE gBcfgStrings;
