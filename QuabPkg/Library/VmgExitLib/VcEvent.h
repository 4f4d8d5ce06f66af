// Events in the format of event injection, and what the #VC handlers share.
#pragma once

#include <Library/VmgExitLib.h>

// Bits 0-7 vector, 8-10 type (3: exception), 11 error code valid, 31 valid, 32-63 error code.
inline constexpr UINT64 kEventValidTypeMask = 0x80000700;
inline constexpr UINT64 kEventValidException = 0x80000300;
inline constexpr UINT64 kEventErrorCodeValid = 1U << 11;
inline constexpr UINT64 kGeneralProtectionEvent = kEventValidException | EXCEPT_X64_GP_FAULT;

enum class OperandSize : UINT8 { Size8, Size16, Size32, Size64 };
enum class RepeatMode : UINT8 { None, Repz, Repnz };

constexpr UINTN BytesOf(OperandSize Size) { return UINTN{1} << static_cast<UINT8>(Size); }

// The decoder's view of the instruction at RIP. Pointers move forward as parts are decoded; End
// is where RIP goes when the instruction has been emulated.
struct VC_INSTRUCTION_DATA {
  GHCB* Ghcb;
  OperandSize DataSize = OperandSize::Size32;
  OperandSize AddrSize = OperandSize::Size64;
  bool SegmentSpecified = false;
  UINT8 Segment = 0;
  RepeatMode Repeat = RepeatMode::None;

  const UINT8* Begin;
  const UINT8* End;
  const UINT8* Prefixes;
  const UINT8* OpCodes;
  const UINT8* Displacement;
  const UINT8* Immediate;

  UINT8 Rex = 0;
  bool ModRmPresent = false;
  UINT8 ModRmByte = 0;
  bool SibPresent = false;
  UINT8 SibByte = 0;

  UINTN PrefixSize = 0;
  UINTN OpCodeSize = 0;
  UINTN DisplacementSize = 0;
  UINTN ImmediateSize = 0;  // Set before VcDecodeModRm when an immediate follows.

  struct {
    UINT8 Mod, Reg, Rm;
    UINT8 SibScale, SibIndex, SibBase;
    UINT64 RegData, RmData;
  } Ext{};

  bool HasRex() const { return Rex != 0; }
  bool RexW() const { return (Rex & 0x8) != 0; }
  UINT8 OpCode(UINTN Index) const { return OpCodes[Index]; }
};

void VcDecodePrefixes(const EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data);
void VcDecodeModRm(EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data);

// Register numbers 0-15 in the order of the instruction encoding.
UINT64* VcGetRegisterPointer(EFI_SYSTEM_CONTEXT_X64& Context, UINTN Register);

// A byte register: without a REX prefix, numbers 4-7 name AH, CH, DH and BH.
UINT8* VcGetByteRegisterPointer(EFI_SYSTEM_CONTEXT_X64& Context, const VC_INSTRUCTION_DATA& Data,
                                UINTN Register);

using VcExitHandler = UINT64 (*)(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context,
                                 VC_INSTRUCTION_DATA& Data);

UINT64 VcUnsupportedExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data);
UINT64 VcIoioExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data);
UINT64 VcMmioExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data);
