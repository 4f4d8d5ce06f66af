// The debug log, the report of an assertion, and the serial port's diagnostic output.
#include <Library/DebugLib.h>
#include <Library/IoLib.h>
#include <Library/SerialPortLib.h>

namespace {

constexpr UINTN kMessageSize = 256;

constexpr UINT16 kSerialDataPort = kCom1Base + UartRegister::kData;
constexpr UINT16 kSerialLineStatusPort = kCom1Base + UartRegister::kLineStatus;

enum class PortState : UINT8 { Unknown, Absent, Present };
PortState mDebugPort = PortState::Unknown;

}  // namespace

bool IsDebugPortPresent() {
  if (mDebugPort == PortState::Unknown) {
    mDebugPort =
        ReadPort8(kDebugPort) == kDebugPortSignature ? PortState::Present : PortState::Absent;
  }
  return mDebugPort == PortState::Present;
}

void WriteDebugMessageV(const CHAR8* Format, FormatArguments Arguments) {
  if (!IsDebugPortPresent()) return;
  CHAR8 Message[kMessageSize];
  IoPortWriteString8(kDebugPort, AsciiVFormat(Message, sizeof Message, Format, Arguments), Message);
}

void SerialPortPrintV(const CHAR8* Format, FormatArguments Arguments) {
  CHAR8 Message[kMessageSize];
  const UINTN Length = AsciiVFormat(Message, sizeof Message, Format, Arguments);
  for (const CHAR8 Character : std::span{Message, Length}) {
    while ((ReadPort8(kSerialLineStatusPort) & kUartTransmitterEmpty) == 0) {
    }
    WritePort8(kSerialDataPort, Character);
  }
}

[[gnu::noinline]] void SpinForever() {
  for (volatile UINTN Index = 0; Index == 0;) {
  }
}

[[gnu::weak]] void StopAfterAssertion() { SpinForever(); }

void DebugReportAssert(const CHAR8* FileName, UINT64 LineNumber, const CHAR8* Description) {
  WriteDebugMessage(DEBUG_ERROR, "ASSERT %a(%Lu): %a\n", FileName, LineNumber, Description);
  StopAfterAssertion();
}

void DebugReportStatus(const CHAR8* FileName, UINT64 LineNumber, const CHAR8* Macro,
                       const CHAR8* Description, EFI_STATUS Status) {
  WriteDebugMessage(DEBUG_ERROR, "\n%a (Status = %r)\n", Macro, Status);
  DebugReportAssert(FileName, LineNumber, Description);
}
