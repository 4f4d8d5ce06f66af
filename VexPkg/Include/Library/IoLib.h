// I/O ports and memory-mapped registers. Each routine makes exactly one access of its width; a
// misaligned 32-bit access is an assertion. The writers return Value.
#pragma once

#include <Base/Types.h>

UINT8 ReadPort8(UINT16 Port);
UINT16 ReadPort16(UINT16 Port);
UINT32 ReadPort32(UINT16 Port);
UINT8 WritePort8(UINT16 Port, UINT8 Value);
UINT16 WritePort16(UINT16 Port, UINT16 Value);
UINT32 WritePort32(UINT16 Port, UINT32 Value);

UINT8 ReadMmio8(UINT64 Address);
UINT16 ReadMmio16(UINT64 Address);
UINT32 ReadMmio32(UINT64 Address);
UINT64 ReadMmio64(UINT64 Address);
UINT8 WriteMmio8(UINT64 Address, UINT8 Value);
UINT16 WriteMmio16(UINT64 Address, UINT16 Value);
UINT32 WriteMmio32(UINT64 Address, UINT32 Value);
UINT64 WriteMmio64(UINT64 Address, UINT64 Value);

// True under SEV without SEV-ES, where the hypervisor cannot emulate string I/O on encrypted
// memory.
bool IsStringIoUnrollRequired();

// Move Count elements through one port: with a string instruction, or one by one where that is
// required.
void IoPortReadString8(UINT16 Port, UINTN Count, void* Buffer);
void IoPortReadString16(UINT16 Port, UINTN Count, void* Buffer);
void IoPortReadString32(UINT16 Port, UINTN Count, void* Buffer);
void IoPortWriteString8(UINT16 Port, UINTN Count, const void* Buffer);
void IoPortWriteString16(UINT16 Port, UINTN Count, const void* Buffer);
void IoPortWriteString32(UINT16 Port, UINTN Count, const void* Buffer);
