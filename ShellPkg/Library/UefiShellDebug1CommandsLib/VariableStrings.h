// The texts of setvar and dmpstore.
#pragma once

#include "Debug1Strings.h"

namespace Debug1Str {
enum : EFI_STRING_ID {
  SetvarShow = 596,
  SetvarNotSet = 597,
  SetvarNotRead = 598,
  SetvarNoDevicePath = 599,
  DmpSave = 766,
  DmpLoad = 767,
  DmpNotSet = 768,
  DmpBadFile = 769,
  DmpVariable = 770,
  DmpNamedVariable = 771,
  DmpDelete = 772,
  DmpNoMatch = 773,
  DmpSfoNoMatch = 774,
  DmpNoMatchGuidName = 775,
  DmpSfoDeleted = 776,
  DmpNoMatchName = 777,
  DmpSfoNoMatchName = 778,
  DmpNoMatchGuid = 779,
  DmpSfoNoMatchGuid = 780,
  DmpSfoVariable = 781,
};
}  // namespace Debug1Str

inline constexpr HiiText kVariableTexts[] = {
    {Debug1Str::SetvarShow, u"%g - %s - %04x Bytes\r\n"},
    {Debug1Str::SetvarNotSet, u"%H%s%N: Unable to set - %H%g%N - %H%s%N\r\n"},
    {Debug1Str::SetvarNotRead, u"%H%s%N: Unable to get - %H%g%N - %H%s%N\r\n"},
    {Debug1Str::SetvarNoDevicePath,
     u"%H%s%N: DevicePathFromText conversion was not successful.\r\n"},
    {Debug1Str::DmpSave, u"Save variable to file: %H%s%N.\r\n"},
    {Debug1Str::DmpLoad, u"Load and set variables from file: %H%s%N.\r\n"},
    {Debug1Str::DmpNotSet, u"%H%s%N: Failed to set variable %H%s%N: %r.\r\n"},
    {Debug1Str::DmpBadFile, u"%H%s%N: Incorrect file format.\r\n"},
    {Debug1Str::DmpVariable, u"Variable %H%s%N '%H%g%N:%H%s%N' DataSize = 0x%02x\r\n"},
    {Debug1Str::DmpNamedVariable, u"Variable %H%s%N '%H%s%N:%H%s%N' DataSize = 0x%02x\r\n"},
    {Debug1Str::DmpDelete, u"Delete variable '%H%g%N:%H%s%N': %r\r\n"},
    {Debug1Str::DmpNoMatch, u"%H%s%N: No matching variables found.\r\n"},
    {Debug1Str::DmpSfoNoMatch, u"VariableInfo,\"\",\"\",\"\",\"\",\"\"\r\n"},
    {Debug1Str::DmpNoMatchGuidName, u"%H%s%N: No matching variables found. Guid %g, Name %s\r\n"},
    {Debug1Str::DmpSfoDeleted, u"VariableInfo,\"%s\",\"%g\",\"\",\"\",\"\"\r\n"},
    {Debug1Str::DmpNoMatchName, u"%H%s%N: No matching variables found. Name %s\r\n"},
    {Debug1Str::DmpSfoNoMatchName, u"VariableInfo,\"%s\",\"\",\"\",\"\",\"\"\r\n"},
    {Debug1Str::DmpNoMatchGuid, u"%H%s%N: No matching variables found. Guid %g\r\n"},
    {Debug1Str::DmpSfoNoMatchGuid, u"VariableInfo,\"\",\"%g\",\"\",\"\",\"\"\r\n"},
    {Debug1Str::DmpSfoVariable, u"VariableInfo,\"%s\",\"%g\",\"0x%x\",\"0x%x\",\"%s\"\r\n"},
    {Debug1Str::HelpSetvar, WithCrLf(uR"(.TH setvar 0 "Shows, sets or deletes a UEFI variable."
.SH NAME
Displays or changes a UEFI variable.
.SH SYNOPSIS
SETVAR variable-name [-guid guid][-bs][-rt][-nv] [=data]
.SH OPTIONS
  variable-name - The name of the variable.
  -guid         - Its vendor GUID (the global variable GUID by default).
  -bs           - A new variable is reachable at boot time.
  -rt           - A new variable is reachable at run time (and boot time).
  -nv           - A new variable is kept across restarts.
  =data         - The new value; several items are joined, "=" alone deletes:
                  =0x12 a number, =H0102 or =0102 bytes, =Stext ASCII text,
                  =Ltext UCS-2 text, =Ppath or =--path a device path.
.SH DESCRIPTION
Without data the variable is shown. An existing variable keeps its
attributes.
.SH EXAMPLES
  * Shell> setvar Test -guid 11111111-2222-3333-4444-555555555555 -nv -bs =H0102
)")},
    {Debug1Str::HelpDmpstore,
     WithCrLf(uR"(.TH dmpstore 0 "Shows, deletes, saves or loads UEFI variables."
.SH NAME
Manages all UEFI variables.
.SH SYNOPSIS
DMPSTORE [-b] [-d] [-all | ([variable] [-guid guid])] [-sfo]
DMPSTORE [-all | ([variable] [-guid guid])] [-s file]
DMPSTORE [-all | ([variable] [-guid guid])] [-l file]
.SH OPTIONS
  -b       - Stops after each screen.
  -d       - Deletes the variables.
  -s       - Saves the variables to a file.
  -l       - Loads and sets the variables of a file.
  -all     - Every variable, whatever its GUID.
  -guid    - Only the variables of this GUID (the global GUID by default).
  -sfo     - Writes the standard format that parse reads.
  variable - A name, or a pattern with *, ? and [].
.SH EXAMPLES
  * Shell> dmpstore -all -s fs0:\vars.bin
)")},
};
