// The evaluator of dependency expressions, for the dispatchers of every phase (DEPENDS
// DependencyLib).
#pragma once

#include <Base/Guid.h>
#include <Support/ByteReader.h>

// The debug level of dispatch traces, which the builds leave disabled.
inline constexpr UINTN DEBUG_DISPATCH = 0x80;

// IsInstalled is asked only about the GUIDs that the result depends on. A malformed expression is
// false, as is one with the ordering opcodes BEFORE, AFTER or SOR.
bool EvaluateDependencyExpression(ByteSpan Expression, bool (*IsInstalled)(const EFI_GUID& Guid));
