// The debug log on I/O port 0x402, and assertions. Usable at any time, in any phase.
#pragma once

#include <Library/PrintLib.h>
#include <Library/SerialPortLib.h>

inline constexpr UINTN DEBUG_INIT = 0x00000001;
inline constexpr UINTN DEBUG_WARN = 0x00000002;
inline constexpr UINTN DEBUG_LOAD = 0x00000004;
inline constexpr UINTN DEBUG_FS = 0x00000008;
inline constexpr UINTN DEBUG_INFO = 0x00000040;
inline constexpr UINTN DEBUG_VERBOSE = 0x00400000;
inline constexpr UINTN DEBUG_ERROR = 0x80000000;

inline constexpr UINTN kEnabledDebugLevels =
    DEBUG_ERROR | DEBUG_INFO | DEBUG_FS | DEBUG_LOAD | DEBUG_WARN | DEBUG_INIT;

inline constexpr UINT16 kDebugPort = 0x402;
inline constexpr UINT8 kDebugPortSignature = 0xE9;

constexpr bool IsDebugPrintEnabled() { return true; }
constexpr bool IsDebugCodeEnabled() { return true; }

// The port is probed once in an image's life.
bool IsDebugPortPresent();

// Logs at most 255 characters, when Level is enabled and the port exists.
void WriteDebugMessageV(const CHAR8* Format, FormatArguments Arguments);
[[gnu::always_inline]] inline void WriteDebugMessage(UINTN Level, const CHAR8* Format,
                                                     const auto&... Values) {
  if (IsDebugPrintEnabled() && (Level & kEnabledDebugLevels) != 0) {
    WriteDebugMessageV(Format, FormatSlots{Values...});
  }
}

// Returns only when a debugger changes its loop variable.
void SpinForever();

// Logs "ASSERT file(line): description", then calls StopAfterAssertion.
[[gnu::cold]] void DebugReportAssert(const CHAR8* FileName, UINT64 LineNumber,
                                     const CHAR8* Description);

// Logs "<Macro> (Status = %r)" before the assertion.
[[gnu::cold]] void DebugReportStatus(const CHAR8* FileName, UINT64 LineNumber, const CHAR8* Macro,
                                     const CHAR8* Description, EFI_STATUS Status);

// SpinForever, unless the image links the library BreakpointAssert: then a breakpoint, after which
// the caller goes on.
void StopAfterAssertion();

// For a check whose logged text is not its C++ expression.
#define ASSERT_TEXT(Condition, Text) \
  ((Condition) ? void() : DebugReportAssert(__FILE__, __LINE__, Text))

#define ASSERT(Condition) ASSERT_TEXT(Condition, #Condition)
#define ASSERT_NOT_NULL(Pointer) ASSERT_TEXT((Pointer) != nullptr, #Pointer " != ((void *) 0)")
#define ASSERT_UNREACHABLE() DebugReportAssert(__FILE__, __LINE__, "((BOOLEAN)(0==1))")

#define INTERNAL_ASSERT_STATUS(Value, Macro, Text)                        \
  do {                                                                    \
    const EFI_STATUS AssertedStatus = (Value);                            \
    if (EFI_ERROR(AssertedStatus))                                        \
      DebugReportStatus(__FILE__, __LINE__, Macro, Text, AssertedStatus); \
  } while (false)

// These two log the name of the variable that they are given.
#define ASSERT_EFI_ERROR(Status) \
  INTERNAL_ASSERT_STATUS(Status, "ASSERT_EFI_ERROR", "!EFI_ERROR (" #Status ")")
#define ASSERT_RETURN_ERROR(Status) \
  INTERNAL_ASSERT_STATUS(Status, "ASSERT_RETURN_ERROR", "!RETURN_ERROR (" #Status ")")

// Makes a call that must succeed, and reports a failure as ASSERT_EFI_ERROR(Status) does.
#define ASSERT_SUCCEEDS(...) \
  INTERNAL_ASSERT_STATUS((__VA_ARGS__), "ASSERT_EFI_ERROR", "!EFI_ERROR (Status)")
