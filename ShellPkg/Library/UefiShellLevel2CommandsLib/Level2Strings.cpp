// The file, directory, map and clock commands' messages and help pages.
#include "Level2Strings.h"

#include <Library/HiiStringBuilder.h>

namespace {

constexpr HiiText kEnglish[] = {
    {Level2Str::MvNoMemory, u"%H%s%N: Memory is not available.\r\n"},
    {Level2Str::TooMany, u"%H%s%N: Too many arguments.\r\n"},
    {Level2Str::TooFew, u"%H%s%N: Too few arguments.\r\n"},
    {Level2Str::InvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Level2Str::UnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Level2Str::BadValue, u"%H%s%N: Bad value - '%H%s%N' for flag - '%H%s%N'\r\n"},
    {Level2Str::BadAttributeLetters, u"%H%s%N: Invalid argument - '%H-a%s%N'\r\n"},
    {Level2Str::MissingArgument, u"%H%s%N: Missing argument for flag - '%H%s%N'\r\n"},
    {Level2Str::AccessDenied, u"%H%s%N: Access denied.\r\n"},
    {Level2Str::FileError, u"%H%s%N: File '%H%s%N' error - %r\r\n"},
    {Level2Str::MvStatus, u"%H%s%N: Status: %r\r\n"},
    {Level2Str::ParametersConflict, u"%H%s%N: Parameters conflict.\r\n"},
    {Level2Str::FlagsConflict, u"%H%s%N: Flags conflict with - '%H%s%N' and '%H%s%N'\r\n"},
    {Level2Str::CannotOpen, u"%H%s%N: Cannot open file - '%H%s%N'\r\n"},
    {Level2Str::CannotClose, u"%H%s%N: Cannot close file - '%H%s%N'\r\n"},
    {Level2Str::FileAccessError, u"%H%s%N: File access error - '%H%s%N'\r\n"},
    {Level2Str::FileNotFound, u"%H%s%N: File not found - '%H%s%N'\r\n"},
    {Level2Str::NewLine, u"\r\n"},
    {Level2Str::NoCurrentDirectory, u"%H%s%N: Current directory not specified.\r\n"},
    {Level2Str::DirectoryNotFound, u"%H%s%N: Directory not found - '%H%s%N'\r\n"},
    {Level2Str::Ok, u"- [ok]\r\n"},
    {Level2Str::NotADirectory, u"%H%s%N: '%H%s%N' is not a directory.\r\n"},
    {Level2Str::NotAFile, u"%H%s%N: '%H%s%N' is not a file.\r\n"},
    {Level2Str::SfoHeader, u"ShellCommand,\"%s\"\r\n"},
    {Level2Str::Ambiguous, u"%H%s%N: The destination '%H%s%N' is ambiguous.\r\n"},
    {Level2Str::MvExistingFile, u"%H%s%N: The destination is an existing file '%H%s%N'.\r\n"},
    {Level2Str::BadFunctionValue,
     u"%H%s%N: UEFI function '%H%s%N' returned an incorrect value for: %s (%x).\r\n"},
    {Level2Str::FunctionFailed, u"%H%s%N: UEFI function '%H%s%N' returned: %r\r\n"},
    {Level2Str::CpOverwrite,
     u"Destination file already exists.  Overwrite? %BY%Nes, %BN%No, %BA%Nll, %BC%Nancel "},
    {Level2Str::CpNoRoom, u"%H%s%N: Copy failure: insufficient capacity on destination media.\r\n"},
    {Level2Str::CpReadError, u"%H%s%N: reading '%B%s%N': IO Error \r\n"},
    {Level2Str::CpWriteError, u"%H%s%N: writing '%B%s%N': IO Error \r\n"},
    {Level2Str::NoMemory, u"%H%s%N: Memory allocation was not successful.\r\n"},
    {Level2Str::SetLine, u"%V%8s %N= %H%s%N\r\n"},
    {Level2Str::SetNotDefined, u"%H%s%N: Environment Variable '%H%s%N' not defined.\r\n"},
    {Level2Str::SetCannotDelete,
     u"%H%s%N: Environment Variable '%H%s%N' could not be deleted.\r\n"},
    {Level2Str::SetCannotSet, u"%H%s%N: Unable to set %H%s%N\r\n"},
    {Level2Str::Line, u"%s\r\n"},
    {Level2Str::NoMapping, u"%H%s%N: No mapping found.\r\n"},
    {Level2Str::MapNotFound, u"%H%s%N: Cannot find mapped device - '%H%s%N'\r\n"},
    {Level2Str::MapNoTarget, u"%H%s%N: No mappable target found - '%H%s%N'\r\n"},
    {Level2Str::MapSfo, u"Mappings,\"%s\",\"%s\",\"%s\"\r\n"},
    {Level2Str::MapHeader, u"%EMapping table%N\r\n"},
    {Level2Str::MapEntry, u"%E%10s%N %HAlias(s):%N%s\r\n          %s\r\n"},
    {Level2Str::MapDetails,
     u"         Handle:      [%H%02x%N]\r\n         Media Type:  %s\r\n"
     u"         Removable:   %s\r\n         Current Dir: %s\r\n"},
    {Level2Str::AttribLine, u"Attrib: %1c%1c%1c%1c%1c %s\r\n"},
    {Level2Str::MapFloppy, u"Floppy"},
    {Level2Str::MapUnknown, u"Unknown"},
    {Level2Str::MapHardDisk, u"HardDisk"},
    {Level2Str::MapCdRom, u"CD-Rom"},
    {Level2Str::DirectoryExists, u"Directory '%B%s%N' already exists.\r\n"},
    {Level2Str::CannotCreate, u"Directory '%B%s%N' unable to create.\r\n"},
    {Level2Str::DateLine, u"%02d/%02d/%04d\r\n"},
    {Level2Str::DateSfo, u"Date,\"%02d\",\"%02d\",\"%04d\"\r\n"},
    {Level2Str::TimeZoned, u"%02d:%02d:%02d (UTC%1s%02d:%02d)"},
    {Level2Str::TimeLocal, u"%02d:%02d:%02d (LOCAL)"},
    {Level2Str::DstNone, u" DST: Not Affected\r\n"},
    {Level2Str::DstAffected, u" DST: Affected\r\n"},
    {Level2Str::DstAdjusted, u" DST: Adjusted\r\n"},
    {Level2Str::DstBoth, u" DST: Affected and Adjusted\r\n"},
    {Level2Str::ZoneMinus1200, u"UTC-12:00, International Date Line West\r\n"},
    {Level2Str::ZoneMinus1100, u"UTC-11:00, Midway Island, Samoa\r\n"},
    {Level2Str::ZoneMinus1000, u"UTC-10:00, Hawaii\r\n"},
    {Level2Str::ZoneMinus0900, u"UTC-09:00, Alaska\r\n"},
    {Level2Str::ZoneMinus0800, u"UTC-08:00, Pacific Time(US & Canada), Tijuana, Portland\r\n"},
    {Level2Str::ZoneMinus0700,
     u"UTC-07:00, Arizona, Chihuahua, La Paz, Mazatlan, Mountain Time (US & Canada)\r\n"},
    {Level2Str::ZoneMinus0600, u"UTC-06:00, Central America, Central Time(US & Canada)\r\n"},
    {Level2Str::ZoneMinus0500, u"UTC-05:00, Bogota, Lima, Quito, Eastern Time(US & Canada)\r\n"},
    {Level2Str::ZoneMinus0430, u"UTC-04:30, Caracas\r\n"},
    {Level2Str::ZoneMinus0400,
     u"UTC-04:00, Atlantic Time(Canada), Caracas, Santiago, Georgetown\r\n"},
    {Level2Str::ZoneMinus0330, u"UTC-03:30, Newfoundland\r\n"},
    {Level2Str::ZoneMinus0300, u"UTC-03:00, Brasilia, Buenos Aires, Greenland\r\n"},
    {Level2Str::ZoneMinus0200, u"UTC-02:00, Mid-Atlantic\r\n"},
    {Level2Str::ZoneMinus0100, u"UTC-01:00, Azores, Cape Verde Is.\r\n"},
    {Level2Str::ZoneUtc,
     u"UTC      , Greenwich Mean Time, Casablanca, Monrovia, Dublin, London\r\n"},
    {Level2Str::ZonePlus0100,
     u"UTC+01:00, Amsterdam, Berlin, Bern, Rome, Paris, West Central Africa\r\n"},
    {Level2Str::ZonePlus0200, u"UTC+02:00, Athens, Bucharest, Cairo, Jerusalem\r\n"},
    {Level2Str::ZonePlus0300, u"UTC+03:00, Baghdad, Kuwait, Riyadh, Moscow, Nairobi, Istanbul\r\n"},
    {Level2Str::ZonePlus0330, u"UTC+03:30, Tehran\r\n"},
    {Level2Str::ZonePlus0400, u"UTC+04:00, Abu Dhabi, Muscat, Baku, Tbilisi, Yerevan\r\n"},
    {Level2Str::ZonePlus0430, u"UTC+04:30, Kabul\r\n"},
    {Level2Str::ZonePlus0500, u"UTC+05:00, Ekaterinburg, Islamabad, Karachi, Tashkent\r\n"},
    {Level2Str::ZonePlus0530, u"UTC+05:30, Chennai, Kolkata, Mumbai, New Delhi\r\n"},
    {Level2Str::ZonePlus0545, u"UTC+05:45, Kathmandu\r\n"},
    {Level2Str::ZonePlus0600, u"UTC+06:00, Almaty, Astana, Dhaka, Sri Jayawardenepura\r\n"},
    {Level2Str::ZonePlus0630, u"UTC+06:30, Rangoon\r\n"},
    {Level2Str::ZonePlus0700, u"UTC+07:00, Bangkok, Hanio, Jakarta, Krasnoyarsk, Novosibirsk\r\n"},
    {Level2Str::ZonePlus0800,
     u"UTC+08:00, Beijing, Chongqing, Hong Kong, Urumqi, Taipei, Perth\r\n"},
    {Level2Str::ZonePlus0900, u"UTC+09:00, Osaka, Sapporo, Tokyo, Seoul, Yakutsk\r\n"},
    {Level2Str::ZonePlus0930, u"UTC+09:30, Adelaide, Darwin\r\n"},
    {Level2Str::ZonePlus1000,
     u"UTC+10:00, Canberra, Melbourne, Sydney, Guam, Hobart, Vladivostok\r\n"},
    {Level2Str::ZonePlus1100, u"UTC+11:00, Magadan, Solomon Is., New Caledonia\r\n"},
    {Level2Str::ZonePlus1200,
     u"UTC+12:00, Auckland, Wellington, Fiji, Kamchatka, Marshall Is.\r\n"},
    {Level2Str::ZonePlus1300, u"UTC+13:00, Nuku'alofa\r\n"},
    {Level2Str::ZonePlus1400, u"UTC+14:00, Line Islands\r\n"},
    {Level2Str::ZoneLocal, u"LOCAL    , Local Time\r\n"},
    {Level2Str::ZoneShort, u"UTC%1s%02d:%02d\r\n"},
    {Level2Str::ZoneLocalShort, u"LOCAL\r\n"},
    {Level2Str::ZoneUnknown, u"No additional information known."},
    {Level2Str::LoadNotImage, u"Image '%s' is not an image.\r\n"},
    {Level2Str::LoadNotDriver, u"Image '%s' is not a driver.\r\n"},
    {Level2Str::LoadDone, u"Image '%s' loaded at %x - %r\r\n"},
    {Level2Str::LoadStartFailed, u"Image '%s' error in StartImage: %r\r\n"},
    {Level2Str::LsEntry, u"%t %5s %1c % ,L11d  "},
    {Level2Str::LsFile, u"%s\r\n"},
    {Level2Str::LsProgram, u"%V%s%N\r\n"},
    {Level2Str::LsDirectory, u"%B%s%N\r\n"},
    {Level2Str::LsTotals, u"% ,L11d File(s) % ,L11d bytes\r\n% ,L11d Dir(s)\r\n"},
    {Level2Str::LsHeader, u"Directory of: %H%s%N\r\n"},
    {Level2Str::LsNotFound, u"%H%s%N: File Not Found - '%H%s%N'\r\n"},
    {Level2Str::LsVolumeInfo, u"VolumeInfo,\"%s\",\"%Ld\",\"%5s\",\"%Ld\",\"%Ld\"\r\n"},
    {Level2Str::LsFileInfo,
     u"FileInfo,\"%s\",\"%Ld\",\"%Ld\",\"%s%s%s%s%s\",\"%02d:%02d:%02d\",\"%02d.%02d.%04d\","
     u"\"%02d:%02d:%02d\",\"%02d.%02d.%04d\",\"%02d:%02d:%02d\",\"%02d.%02d.%04d\"\r\n"},
    {Level2Str::VolInfo,
     u"Volume %s (%s)\r\n%Ld bytes total disk space\r\n%Ld bytes available on disk\r\n"
     u"%d bytes in each allocation unit\r\n"},
    {Level2Str::RmAskSubtree, u"Remove Subtree '%B%s%N' [y/n]?"},
    {Level2Str::RmDeleting, u"Deleting '%B%s%N'\r\n"},
    {Level2Str::RmDeleteError, u"Delete error: %r\r\n"},
    {Level2Str::RmOpenError, u"Delete error.  Couldn't open file: %r\r\n"},
    {Level2Str::RmInvalidTarget, u"Delete error.  Invalid target '%B%s%N'\r\n"},
    {Level2Str::RmDeleted, u"Delete successful.\r\n"},
    {Level2Str::RmReadOnly, u"%H%s%N: '%H%s%N' is read-only\r\n"},
    {Level2Str::MvMoving, u"Moving %s -> %s\r\n"},
    {Level2Str::MvIntoItself, u"Cannot move a directory into itself or its subdirectory.\r\n"},
    {Level2Str::MvReadOnly, u"Cannot move to or from a read-only file or directory '%B%s%N'\r\n"},
    {Level2Str::MvCurrentDirectory,
     u"Cannot move current working directory or its subdirectory.\r\n"},
    {Level2Str::CpCopying, u"Copying %s -> %s\r\n"},
    {Level2Str::CpNeedsRecursion, u"%H%s%N: Copying a directory requires -r.\r\n"},
    {Level2Str::CpPathMissing, u"%H%s%N: The specified path does not exist - '%H%s%N'\r\n"},
    {Level2Str::CpSame, u"%H%s%N: The source and destination are the same.\r\n"},
    {Level2Str::CpParent, u"%H%s%N: The destination is a parent of the source.\r\n"},
    {Level2Str::CpDestinationReadOnly, u"%H%s%N: The destination is read-only.\r\n"},
    {Level2Str::CpDestinationOpen,
     u"%H%s%N: The destination file '%B%s%N' failed to open with create.\r\n"},
    {Level2Str::CpDirectoryCreate,
     u"%H%s%N: The destination directory '%B%s%N' could not be created.\r\n"},
    {Level2Str::CpSourceOpen, u"%H%s%N: The source file '%B%s%N' failed to open with read.\r\n"},
    {Level2Str::HelpAttrib,
     u".TH attrib 0 \"Shows or changes the attributes of files.\"\r\n"
     u".SH NAME\r\n"
     u"Displays or changes the attributes of files or directories.\r\n"
     u".SH SYNOPSIS\r\n"
     u"ATTRIB [+a|-a] [+s|-s] [+h|-h] [+r|-r] [file...] [directory...]\r\n"
     u".SH OPTIONS\r\n"
     u"  +a|-a - Sets or clears the archive attribute.\r\n"
     u"  +s|-s - Sets or clears the system attribute.\r\n"
     u"  +h|-h - Sets or clears the hidden attribute.\r\n"
     u"  +r|-r - Sets or clears the read-only attribute.\r\n"
     u"  file  - A file or directory name, or a pattern with *, ? and [].\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without an attribute flag the attributes are shown as D, A, S, H and R; without\r\n"
     u"a name, those of every entry of the current directory.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Make a file hidden and read-only:\r\n"
     u"    fs0:\\> attrib +h +r notes.txt\r\n"},
    {Level2Str::HelpCd,
     u".TH cd 0 \"Shows or changes the current directory.\"\r\n"
     u".SH NAME\r\n"
     u"Displays or changes the current directory.\r\n"
     u".SH SYNOPSIS\r\n"
     u"CD [path]\r\n"
     u".SH OPTIONS\r\n"
     u"  path - A directory of the current file system: relative, from its root (\\dir),\r\n"
     u"         or with its map name (fs0:\\dir). \"..\" is the parent.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without a path the current directory is shown. Change the file system by typing\r\n"
     u"its map name, such as fs1:.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> cd efi\\boot\r\n"
     u"  * fs0:\\efi\\boot\\> cd ..\r\n"},
    {Level2Str::HelpCp,
     u".TH cp 0 \"Copies files and directories.\"\r\n"
     u".SH NAME\r\n"
     u"Copies one or more files or directories to another location.\r\n"
     u".SH SYNOPSIS\r\n"
     u"CP [-r] [-q] src [src...] [dst]\r\n"
     u".SH OPTIONS\r\n"
     u"  -r  - Copies directories with everything below them.\r\n"
     u"  -q  - Quiet: nothing is shown and existing files are replaced without asking\r\n"
     u"        (always so in scripts).\r\n"
     u"  src - A file or directory, or a pattern with *, ? and [].\r\n"
     u"  dst - The target file or directory; the current directory by default. A\r\n"
     u"        name that begins with \\ starts at the root of the current map.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Attributes and times are not copied. A file is never copied onto itself,\r\n"
     u"also not through another map name of the same disk.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> cp -r efi fs1:\\backup\r\n"},
    {Level2Str::HelpMap,
     u".TH map 0 \"Shows or changes the names of file systems and devices.\"\r\n"
     u".SH NAME\r\n"
     u"Displays or defines mappings: the names, such as fs0:, that stand for a device.\r\n"
     u".SH SYNOPSIS\r\n"
     u"MAP [-d <sname>]\r\n"
     u"MAP [[-r][-v][-c][-f][-u][-t <type[,type...]>][sname]]\r\n"
     u"MAP [sname handle | mapping]\r\n"
     u".SH OPTIONS\r\n"
     u"  -d      - Deletes the name sname; * and ? match several.\r\n"
     u"  -r      - Makes every name afresh: FS0:, FS1:, ... for the file systems in\r\n"
     u"            the order of their device paths, and BLK0:, ... for the block\r\n"
     u"            devices. Names given with map are gone afterwards.\r\n"
     u"  -u      - Names the file systems that have come since the last rebuild,\r\n"
     u"            with the next free FS name and their consistent name; the\r\n"
     u"            other names stay.\r\n"
     u"  -v      - Shows each device's handle number, media type, whether it is\r\n"
     u"            removable, and its current directory.\r\n"
     u"  -c      - Shows only the devices with a consistent name, under that name.\r\n"
     u"  -f      - Shows only the devices with a default name (FS or BLK).\r\n"
     u"  -t      - Shows only the devices of these types: cd (CD-ROM), hd (hard\r\n"
     u"            disk), fp (floppy), separated by commas.\r\n"
     u"  -sfo    - Writes the standard format that parse reads.\r\n"
     u"  sname   - A name of letters and digits; the colon may be left out.\r\n"
     u"  handle  - The handle number of a device, as dh shows it (hexadecimal).\r\n"
     u"  mapping - A name that the device already has, with its colon.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without arguments every name is shown with its aliases and device path.\r\n"
     u"A consistent name (HD, CD, F or FP, then letters and digits) depends on\r\n"
     u"where the device is attached, so it stays the same across boots as long\r\n"
     u"as the hardware does. With sname alone only that device is shown; with\r\n"
     u"a handle or a mapping after it, sname becomes a further name of that\r\n"
     u"device. Type a name followed by its colon to make it current.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Give the first file system a name of its own, and go there:\r\n"
     u"    Shell> map data fs0:\r\n"
     u"    Shell> data:\r\n"
     u"  * Show the hard disks with their details:\r\n"
     u"    Shell> map -v -t hd\r\n"
     u"  * Remove the name again:\r\n"
     u"    Shell> map -d data\r\n"
     u"  * Name the file system of a disk attached since the shell started:\r\n"
     u"    Shell> map -u\r\n"},
    {Level2Str::HelpMkdir,
     u".TH mkdir 0 \"Creates directories.\"\r\n"
     u".SH NAME\r\n"
     u"Creates one or more directories, with the parents that they lack.\r\n"
     u".SH SYNOPSIS\r\n"
     u"MKDIR dir [dir...]\r\n"
     u".SH OPTIONS\r\n"
     u"  dir - The name of a directory to create.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> mkdir a\\b\\c\r\n"},
    {Level2Str::HelpMv,
     u".TH mv 0 \"Moves or renames files and directories.\"\r\n"
     u".SH NAME\r\n"
     u"Moves one or more files or directories, or renames one.\r\n"
     u".SH SYNOPSIS\r\n"
     u"MV src [src...] [dst]\r\n"
     u".SH OPTIONS\r\n"
     u"  src - A file or directory, or a pattern with *, ? and [].\r\n"
     u"  dst - The new name, or the directory to move into; the current directory by\r\n"
     u"        default.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Within one file system the entry is renamed; to another it is copied and the\r\n"
     u"source deleted once the copy is whole. The current directory, its parents\r\n"
     u"and read-only entries do not move.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> mv notes.txt old\\\r\n"
     u"  * fs0:\\> mv tree fs1:\\\r\n"},
    {Level2Str::HelpParse,
     u".TH parse 0 \"Takes one column of a command's standard-format output.\"\r\n"
     u".SH NAME\r\n"
     u"Retrieves a value from the standard-format output of a command.\r\n"
     u".SH SYNOPSIS\r\n"
     u"PARSE filename tablename column [-i <Instance>] [-s <Instance>]\r\n"
     u".SH OPTIONS\r\n"
     u"  filename  - A file of standard-format output; left out when it comes\r\n"
     u"              through a pipe.\r\n"
     u"  tablename - The record to read, such as FileInfo.\r\n"
     u"  column    - The field, counted from 1 (the table name).\r\n"
     u"  -i        - Only that instance of the table (all by default).\r\n"
     u"  -s        - The output of that command of the file (1 by default).\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Show the full names that ls lists:\r\n"
     u"    fs0:\\> ls -sfo | parse FileInfo 2\r\n"},
    {Level2Str::HelpReset,
     u".TH reset 0 \"Restarts or powers off the machine.\"\r\n"
     u".SH NAME\r\n"
     u"Resets the system.\r\n"
     u".SH SYNOPSIS\r\n"
     u"RESET [-w [string]]\r\n"
     u"RESET [-s [string]]\r\n"
     u"RESET [-c [string]]\r\n"
     u"RESET [-fwui]\r\n"
     u".SH OPTIONS\r\n"
     u"  -w     - A warm reset.\r\n"
     u"  -s     - Powers the machine off.\r\n"
     u"  -c     - A cold reset, as without a flag.\r\n"
     u"  string - The reason, handed to the firmware with the reset.\r\n"
     u"  -fwui  - Starts the firmware's setup page at the next boot, when it has one.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> reset -s\r\n"},
    {Level2Str::HelpRm,
     u".TH rm 0 \"Deletes files and directories.\"\r\n"
     u".SH NAME\r\n"
     u"Deletes one or more files or directories, with everything below them.\r\n"
     u".SH SYNOPSIS\r\n"
     u"RM [-q] file/directory [file/directory ...]\r\n"
     u".SH OPTIONS\r\n"
     u"  -q             - Quiet: nothing is shown and nothing asked.\r\n"
     u"  file/directory - A name, or a pattern with *, ? and [].\r\n"
     u".SH DESCRIPTION\r\n"
     u"A directory that is not empty is deleted only after a yes to the question.\r\n"
     u"The root of a file system, the current directory and its parents are never\r\n"
     u"deleted; a read-only entry is not either.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> rm -q old\\*.log\r\n"},
    {Level2Str::HelpSet,
     u".TH set 0 \"Shows, sets or deletes environment variables.\"\r\n"
     u".SH NAME\r\n"
     u"Displays, creates, changes or deletes UEFI Shell environment variables.\r\n"
     u".SH SYNOPSIS\r\n"
     u"SET [-v] [sname [value]]\r\n"
     u"SET [-d <sname>]\r\n"
     u".SH OPTIONS\r\n"
     u"  -d    - Deletes the variable.\r\n"
     u"  -v    - Makes it volatile: it lasts until the shell ends.\r\n"
     u"  sname - The name of the variable.\r\n"
     u"  value - Its new value; quote it when it holds blanks.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without arguments every variable is shown; with a name alone, that one.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> set -v greeting \"hello world\"\r\n"},
    {Level2Str::HelpDate,
     u".TH date 0 \"Shows or sets the date.\"\r\n"
     u".SH NAME\r\n"
     u"Displays and sets the current date of the system.\r\n"
     u".SH SYNOPSIS\r\n"
     u"DATE [mm/dd/[yy]yy][-sfo]\r\n"
     u".SH OPTIONS\r\n"
     u"  mm/dd/yyyy - The new date; a two-digit year 98 or 99 is 19yy, 00 to 97 20yy.\r\n"
     u"  -sfo       - Shows the date in the standard format.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> date 12/31/99\r\n"},
    {Level2Str::HelpTime,
     u".TH time 0 \"Shows or sets the time.\"\r\n"
     u".SH NAME\r\n"
     u"Displays or sets the current time of the system.\r\n"
     u".SH SYNOPSIS\r\n"
     u"TIME [hh:mm[:ss]] [-tz tz] [-d dl]\r\n"
     u".SH OPTIONS\r\n"
     u"  hh:mm[:ss] - The new time, 24-hour; the seconds become 0 when left out.\r\n"
     u"  -tz        - The zone in minutes ahead of UTC (-1440 to 1440), or _local.\r\n"
     u"  -d         - Daylight: 0 none, 1 adjust, 3 adjust and in daylight time;\r\n"
     u"               without a value the current setting is shown.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> time 13:45\r\n"
     u"  * fs0:\\> time -tz 60\r\n"},
    {Level2Str::HelpTimezone,
     u".TH timezone 0 \"Shows or sets the time zone.\"\r\n"
     u".SH NAME\r\n"
     u"Displays or sets the time zone of the system's clock.\r\n"
     u".SH SYNOPSIS\r\n"
     u"TIMEZONE [-s hh:mm | -l] [-f]\r\n"
     u".SH OPTIONS\r\n"
     u"  -s - Sets the zone: hours and minutes ahead of UTC, such as 5:30 for\r\n"
     u"       UTC+05:30 or -3:30 for UTC-03:30, or _local for the local time.\r\n"
     u"       Only the zones that -l lists can be set.\r\n"
     u"  -l - Lists the zones with the places that keep them.\r\n"
     u"  -f - Shows the zone with the places that keep it.\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without a flag the current zone is shown as UTC+hh:mm, or LOCAL when the\r\n"
     u"clock keeps no zone. The time of the clock is not changed by -s.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> timezone -s 1:00\r\n"
     u"  * fs0:\\> timezone -f\r\n"},
    {Level2Str::HelpLs,
     u".TH ls 0 \"Lists the contents of a directory.\"\r\n"
     u".SH NAME\r\n"
     u"Lists the contents of a directory or file information.\r\n"
     u".SH SYNOPSIS\r\n"
     u"LS [-r] [-a[attrib]][-sfo][file]\r\n"
     u".SH OPTIONS\r\n"
     u"  -r      - Lists the subdirectories too.\r\n"
     u"  -a      - Lists hidden and system entries too; -a followed by letters lists\r\n"
     u"            only the entries with all of those attributes: a archive,\r\n"
     u"            d directory, h hidden, r read-only, s system.\r\n"
     u"  -sfo    - Writes the standard format that parse reads.\r\n"
     u"  file    - A directory, a file, or a pattern with *, ? and [].\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> ls -r -ah *.efi\r\n"
     u"  * fs0:\\> ls -sfo | parse FileInfo 2\r\n"},
    {Level2Str::HelpLoad,
     u".TH load 0 \"Loads and connects drivers.\"\r\n"
     u".SH NAME\r\n"
     u"Loads UEFI drivers into memory and connects them to the devices.\r\n"
     u".SH SYNOPSIS\r\n"
     u"LOAD [-nc] file [file...]\r\n"
     u".SH OPTIONS\r\n"
     u"  -nc  - Loads the drivers without connecting them.\r\n"
     u"  file - A driver image, or a pattern with *, ? and [].\r\n"
     u".SH DESCRIPTION\r\n"
     u"An application is refused and unloaded again.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> load -nc *.efi\r\n"},
    {Level2Str::HelpVol,
     u".TH vol 0 \"Shows or changes a volume's label.\"\r\n"
     u".SH NAME\r\n"
     u"Displays the volume information of a file system, or sets its label.\r\n"
     u".SH SYNOPSIS\r\n"
     u"VOL [fs] [-n <VolumeLabel>]\r\n"
     u"VOL [fs] [-d]\r\n"
     u".SH OPTIONS\r\n"
     u"  fs - The map name of the file system; the current one by default.\r\n"
     u"  -n - Sets the label: at most 11 characters, without blanks or\r\n"
     u"       %^*+=[]|:;\"<>?/.\r\n"
     u"  -d - Clears the label.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * fs0:\\> vol -n DATA\r\n"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kLevel2Strings = StringPackages<kLanguages>();
EFI_HII_HANDLE gLevel2Strings;
