// The script-control commands' messages and help pages.
#include "Level1Strings.h"

#include <Library/HiiStringBuilder.h>

namespace {

constexpr HiiText kEnglish[] = {
    {Level1Str::OutsideScript, u"The command '%H%s%N' is incorrect outside of a script\r\n"},
    {Level1Str::UnknownFlag, u"%H%s%N: Unknown flag - '%H%s%N'\r\n"},
    {Level1Str::BadArgumentOnLine, u"The argument '%B%s%N' is incorrect. Line: %d\r\n"},
    {Level1Str::BadIndexVar, u"The script's Indexvar '%B%s%N' is incorrect\r\n"},
    {Level1Str::TooFew, u"%H%s%N: Too few arguments\r\n"},
    {Level1Str::TooMany, u"%H%s%N: Too many arguments\r\n"},
    {Level1Str::InvalidArgument, u"%H%s%N: Invalid argument - '%H%s%N'\r\n"},
    {Level1Str::ThenNotLast, u"%H%s%N: Then cannot be followed by anything\r\n"},
    {Level1Str::SyntaxAfter, u"%H%s%N: Syntax after '%H%s%N' is incorrect\r\n"},
    {Level1Str::SyntaxAnalyzing, u"Syntax after analyzing %s\r\n"},
    {Level1Str::NoMatch, u"No matching '%H%s%N' for '%H%s%N' statement found. Line: %d\r\n"},
    {Level1Str::NoOperator, u"Binary operator not found first in '%H%s%N'\r\n"},
    {Level1Str::SyntaxAfterItem, u"Syntax after %s\r\n"},
    {Level1Str::StallFailed, u"%H%s%N: BootService Stall() failed\r\n"},
    {Level1Str::HelpExit,
     u".TH exit 0 \"Exits the shell or the running script.\"\r\n"
     u".SH NAME\r\n"
     u"Exits the UEFI Shell or the current script.\r\n"
     u".SH SYNOPSIS\r\n"
     u"EXIT [/b] [exit-code]\r\n"
     u".SH OPTIONS\r\n"
     u"  /b        - Ends only the running script; its code becomes lasterror.\r\n"
     u"  exit-code - The code to return: decimal, or hexadecimal after 0x (0 when absent).\r\n"
     u".SH DESCRIPTION\r\n"
     u"Without /b every running script ends and the shell returns exit-code to its caller.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * End the running script with the code 3:\r\n"
     u"    fs0:\\> exit /b 3\r\n"},
    {Level1Str::HelpFor,
     u".TH for 0 \"Loops over a set of values or a range of numbers.\"\r\n"
     u".SH NAME\r\n"
     u"Starts a loop that ENDFOR closes, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"FOR %indexvar IN set\r\n"
     u"    command [arguments]\r\n"
     u"ENDFOR\r\n"
     u"FOR %indexvar RUN (start end [step])\r\n"
     u"    command [arguments]\r\n"
     u"ENDFOR\r\n"
     u".SH OPTIONS\r\n"
     u"  %indexvar - A percent sign and one letter, replaced in the loop's lines.\r\n"
     u"  set       - Values separated by blanks; quoted values may hold blanks, and values\r\n"
     u"              with *, ? or [] stand for the files they match.\r\n"
     u"  start end - The first and last numbers of the range (a leading - negates).\r\n"
     u"  step      - The increment; 1, or -1 when start is above end, by default.\r\n"
     u".SH DESCRIPTION\r\n"
     u"The lines up to the matching ENDFOR run once for each value, with %indexvar\r\n"
     u"replaced by it. Loops may nest.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Show each .nsh file, then count from 0 to 10 in steps of 5:\r\n"
     u"    for %a in *.nsh\r\n"
     u"      echo %a\r\n"
     u"    endfor\r\n"
     u"    for %i run (0 10 5)\r\n"
     u"      echo %i\r\n"
     u"    endfor\r\n"},
    {Level1Str::HelpEndfor,
     u".TH endfor 0 \"Ends a for loop.\"\r\n"
     u".SH NAME\r\n"
     u"Closes the loop of the matching FOR, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"ENDFOR\r\n"
     u".SH DESCRIPTION\r\n"
     u"Goes back to the matching FOR, which runs the next pass or ends the loop.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * A loop of three passes:\r\n"
     u"    for %i run (1 3)\r\n"
     u"      echo %i\r\n"
     u"    endfor\r\n"},
    {Level1Str::HelpGoto,
     u".TH goto 0 \"Jumps to a label of the script.\"\r\n"
     u".SH NAME\r\n"
     u"Continues the script at a label, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"GOTO label\r\n"
     u".SH OPTIONS\r\n"
     u"  label - The name of a line that reads :label.\r\n"
     u".SH DESCRIPTION\r\n"
     u"The label is searched from the next line to the end of the script and then from\r\n"
     u"its top; a label inside a FOR loop that starts after the GOTO is no target.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Skip a line:\r\n"
     u"    goto done\r\n"
     u"    echo skipped\r\n"
     u"    :done\r\n"},
    {Level1Str::HelpEndif,
     u".TH endif 0 \"Ends an if block.\"\r\n"
     u".SH NAME\r\n"
     u"Closes the block of the matching IF, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"ENDIF\r\n"
     u".SH EXAMPLES\r\n"
     u"  * if exist fs0:\\a.txt then\r\n"
     u"      echo found\r\n"
     u"    endif\r\n"},
    {Level1Str::HelpIf,
     u".TH if 0 \"Runs lines of a script only when a condition holds.\"\r\n"
     u".SH NAME\r\n"
     u"Runs the lines up to ELSE or ENDIF when the condition holds, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"IF [NOT] EXIST filename THEN\r\n"
     u"IF [/i] [NOT] string1 == string2 THEN\r\n"
     u"IF [/i] [/s] condition THEN\r\n"
     u"  command ...\r\n"
     u"[ELSE\r\n"
     u"  command ...]\r\n"
     u"ENDIF\r\n"
     u".SH OPTIONS\r\n"
     u"  /i        - Compares texts ignoring case.\r\n"
     u"  /s        - Compares numbers as texts.\r\n"
     u"  condition - Terms joined by AND or OR, read from left to right; each term is\r\n"
     u"              [NOT] followed by isint(value), exist(path), exists(path),\r\n"
     u"              available(file), profile(name) or item operator item.\r\n"
     u"  item      - A text, or efierror(n), pierror(n), oemerror(n) for a status.\r\n"
     u"  operator  - gt, lt, eq, ne, ge, le, == (signed numbers or texts), ugt, ult, uge,\r\n"
     u"              ule (unsigned numbers).\r\n"
     u".SH DESCRIPTION\r\n"
     u"Two items are compared as numbers when both are decimal, or hexadecimal after 0x,\r\n"
     u"unless /s is given; otherwise as texts. The condition is decided as soon as an OR\r\n"
     u"follows a true part or an AND a false one. NOT must be a word of its own.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * if %lasterror% eq efierror(14) then\r\n"
     u"      echo not found\r\n"
     u"    else\r\n"
     u"      echo found\r\n"
     u"    endif\r\n"},
    {Level1Str::HelpShift,
     u".TH shift 0 \"Moves the script's parameters down by one.\"\r\n"
     u".SH NAME\r\n"
     u"Makes %1 the new %0, %2 the new %1 and so on, in a script only.\r\n"
     u".SH SYNOPSIS\r\n"
     u"SHIFT\r\n"
     u".SH EXAMPLES\r\n"
     u"  * In a script called as \"s.nsh a b\", after shift %1 reads b:\r\n"
     u"    shift\r\n"
     u"    echo %1\r\n"},
    {Level1Str::HelpElse,
     u".TH else 0 \"Starts the lines that run when an if fails.\"\r\n"
     u".SH NAME\r\n"
     u"Starts the part of an IF block that runs when its condition does not hold.\r\n"
     u".SH SYNOPSIS\r\n"
     u"ELSE\r\n"
     u".SH EXAMPLES\r\n"
     u"  * if %1 == a then\r\n"
     u"      echo a\r\n"
     u"    else\r\n"
     u"      echo other\r\n"
     u"    endif\r\n"},
    {Level1Str::HelpStall,
     u".TH stall 0 \"Waits a number of microseconds.\"\r\n"
     u".SH NAME\r\n"
     u"Stalls the processor for the given time.\r\n"
     u".SH SYNOPSIS\r\n"
     u"STALL microseconds\r\n"
     u".SH OPTIONS\r\n"
     u"  microseconds - Decimal, or hexadecimal after 0x.\r\n"
     u".SH EXAMPLES\r\n"
     u"  * Wait one second:\r\n"
     u"    fs0:\\> stall 1000000\r\n"},
};
constexpr HiiLanguage kLanguages[] = {{"en-US", u"English", kEnglish}};

}  // namespace

constinit const HiiPackages kLevel1Strings = StringPackages<kLanguages>();
EFI_HII_HANDLE gLevel1Strings;
