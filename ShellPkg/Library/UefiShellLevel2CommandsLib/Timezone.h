// The clock's zones as timezone reads and names them.
#pragma once

#include <optional>
#include <string_view>

#include <Uefi/Hii.h>
#include <Uefi/Time.h>

// Whether Text (after one leading "-" when Minus allows it) begins with a decimal digit and holds
// only decimal digits and Separator, which occurs MinSeparators to MaxSeparators times.
bool TimeDateCheckDigits(std::u16string_view Text, CHAR16 Separator, UINTN MinSeparators,
                         UINTN MaxSeparators, bool Minus);

// The zone of "[-]h:mm", as EFI_TIME counts it (minutes behind UTC: "5:30" is -330, "-3:30" 210),
// when it is one of the zones that the table names; nothing otherwise.
std::optional<INT16> TimezoneFromText(std::u16string_view Text);

// The string of the table's row for Zone; 0 when the table has no such zone.
EFI_STRING_ID TimezoneName(INT16 Zone);
