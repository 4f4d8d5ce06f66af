#include <Base/Address.h>
#include <Library/CpuLib.h>
#include <Library/DebugLib.h>
#include <Library/IoLib.h>

namespace {

template <typename T>
T Out(UINT16 Port, T Value) {
  Hardware::Out(Port, sizeof Value, Value);
  return Value;
}

template <typename T>
T Store(UINT64 Address, T Value) {
  Hardware::Store(Address, sizeof Value, Value);
  return Value;
}

template <typename T>
void ReadString(UINT16 Port, UINTN Count, void* Buffer) {
  if (!IsStringIoUnrollRequired()) return Hardware::InString(Port, sizeof(T), Count, Buffer);
  for (T& Element : std::span{static_cast<T*>(Buffer), Count})
    Element = Hardware::In(Port, sizeof(T));
}

template <typename T>
void WriteString(UINT16 Port, UINTN Count, const void* Buffer) {
  if (!IsStringIoUnrollRequired()) return Hardware::OutString(Port, sizeof(T), Count, Buffer);
  for (const T Element : std::span{static_cast<const T*>(Buffer), Count}) Out(Port, Element);
}

}  // namespace

UINT8 ReadPort8(UINT16 Port) { return Hardware::In(Port, 1); }
UINT16 ReadPort16(UINT16 Port) { return Hardware::In(Port, 2); }
UINT32 ReadPort32(UINT16 Port) {
  ASSERT((Port & 3) == 0);
  return Hardware::In(Port, 4);
}

UINT8 WritePort8(UINT16 Port, UINT8 Value) { return Out(Port, Value); }
UINT16 WritePort16(UINT16 Port, UINT16 Value) { return Out(Port, Value); }
UINT32 WritePort32(UINT16 Port, UINT32 Value) {
  ASSERT((Port & 3) == 0);
  return Out(Port, Value);
}

UINT8 ReadMmio8(UINT64 Address) { return Hardware::Load(Address, 1); }
UINT16 ReadMmio16(UINT64 Address) { return Hardware::Load(Address, 2); }
UINT32 ReadMmio32(UINT64 Address) {
  ASSERT((Address & 3) == 0);
  return Hardware::Load(Address, 4);
}
UINT64 ReadMmio64(UINT64 Address) { return Hardware::Load(Address, 8); }

UINT8 WriteMmio8(UINT64 Address, UINT8 Value) { return Store(Address, Value); }
UINT16 WriteMmio16(UINT64 Address, UINT16 Value) { return Store(Address, Value); }
UINT32 WriteMmio32(UINT64 Address, UINT32 Value) {
  ASSERT((Address & 3) == 0);
  return Store(Address, Value);
}
UINT64 WriteMmio64(UINT64 Address, UINT64 Value) { return Store(Address, Value); }

bool IsStringIoUnrollRequired() {
  constexpr UINT32 kHypervisorPresent = Bit(31);
  if ((Cpuid(1).Ecx & kHypervisorPresent) == 0) return false;
  const SevStatus Status = ReadSevStatus();
  return Status.SevEnabled && !Status.SevEsEnabled;
}

void IoPortReadString8(UINT16 Port, UINTN Count, void* Buffer) {
  ReadString<UINT8>(Port, Count, Buffer);
}
void IoPortReadString16(UINT16 Port, UINTN Count, void* Buffer) {
  ReadString<UINT16>(Port, Count, Buffer);
}
void IoPortReadString32(UINT16 Port, UINTN Count, void* Buffer) {
  ReadString<UINT32>(Port, Count, Buffer);
}
void IoPortWriteString8(UINT16 Port, UINTN Count, const void* Buffer) {
  WriteString<UINT8>(Port, Count, Buffer);
}
void IoPortWriteString16(UINT16 Port, UINTN Count, const void* Buffer) {
  WriteString<UINT16>(Port, Count, Buffer);
}
void IoPortWriteString32(UINT16 Port, UINTN Count, const void* Buffer) {
  WriteString<UINT32>(Port, Count, Buffer);
}
