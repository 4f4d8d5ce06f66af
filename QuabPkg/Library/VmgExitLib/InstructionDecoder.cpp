// Decoding of the instruction that raised a #VC: its prefixes, its opcode and its ModRM operand.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "VcEvent.h"

namespace {

constexpr UINT8 kTwoByteEscape = 0x0F;
constexpr UINT8 kRexR = 0x4, kRexX = 0x2, kRexB = 0x1;
constexpr UINT8 kNoIndex = 4;
constexpr UINT8 kRipRelative = 5;  // r/m with mod 0 and no SIB; also "no base" in a SIB.

template <typename T>
INT64 ReadSigned(const UINT8*& Cursor) {
  const T Value = ReadUnaligned<T>(Cursor);
  Cursor += sizeof(T);
  return Value;
}

}  // namespace

UINT64* VcGetRegisterPointer(EFI_SYSTEM_CONTEXT_X64& Context, UINTN Register) {
  UINT64* const Registers[] = {&Context.Rax, &Context.Rcx, &Context.Rdx, &Context.Rbx,
                               &Context.Rsp, &Context.Rbp, &Context.Rsi, &Context.Rdi,
                               &Context.R8,  &Context.R9,  &Context.R10, &Context.R11,
                               &Context.R12, &Context.R13, &Context.R14, &Context.R15};
  UINT64* const Reg = Register < std::size(Registers) ? Registers[Register] : nullptr;
  ASSERT_NOT_NULL(Reg);
  return Reg;
}

UINT8* VcGetByteRegisterPointer(EFI_SYSTEM_CONTEXT_X64& Context, const VC_INSTRUCTION_DATA& Data,
                                UINTN Register) {
  constexpr UINTN kFirstHighByte = 4, kLastHighByte = 7;
  if (!Data.HasRex() && Register >= kFirstHighByte && Register <= kLastHighByte) {
    return reinterpret_cast<UINT8*>(VcGetRegisterPointer(Context, Register - kFirstHighByte)) + 1;
  }
  return reinterpret_cast<UINT8*>(VcGetRegisterPointer(Context, Register));
}

void VcDecodePrefixes(const EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  Data.Begin = Data.Prefixes = ToPointer<const UINT8>(Context.Rip);
  const UINT8* Byte = Data.Begin;
  for (;; ++Byte) {
    switch (*Byte) {
      case 0x26:
      case 0x2E:
      case 0x36:
      case 0x3E:
      case 0xF0:
        continue;
      case 0x64:
      case 0x65:
        Data.SegmentSpecified = true;
        Data.Segment = *Byte;
        continue;
      case 0x66:
        if (!Data.HasRex()) Data.DataSize = OperandSize::Size16;
        continue;
      case 0x67:
        Data.AddrSize = OperandSize::Size32;
        continue;
      case 0xF3:
        Data.Repeat = RepeatMode::Repz;
        continue;
      case 0xF2:
        Data.Repeat = RepeatMode::Repnz;
        continue;
      default:
        if ((*Byte & 0xF0) == 0x40) {
          Data.Rex = *Byte;
          if (Data.RexW()) Data.DataSize = OperandSize::Size64;
          continue;
        }
    }
    break;
  }
  Data.PrefixSize = Byte - Data.Begin;
  Data.OpCodes = Byte;
  Data.OpCodeSize = *Byte == kTwoByteEscape ? 2 : 1;
  Data.End = Data.Displacement = Data.Immediate = Byte + Data.OpCodeSize;
}

void VcDecodeModRm(EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  auto& Ext = Data.Ext;
  Data.ModRmPresent = true;
  Data.ModRmByte = *Data.End;
  const UINT8* Cursor = Data.End + 1;
  const UINT8* DisplacementStart = Cursor;

  Ext.Mod = Data.ModRmByte >> 6;
  Ext.Reg = (Data.ModRmByte >> 3 & 7) | ((Data.Rex & kRexR) != 0 ? 8 : 0);
  Ext.Rm = (Data.ModRmByte & 7) | ((Data.Rex & kRexB) != 0 ? 8 : 0);
  Ext.RegData = *VcGetRegisterPointer(Context, Ext.Reg);

  if (Ext.Mod == 3) {
    Ext.RmData = *VcGetRegisterPointer(Context, Ext.Rm);
  } else {
    if ((Ext.Rm & 7) == 4) {
      Data.SibPresent = true;
      Data.SibByte = *Cursor++;
      Ext.SibScale = Data.SibByte >> 6;
      Ext.SibIndex = (Data.SibByte >> 3 & 7) | ((Data.Rex & kRexX) != 0 ? 8 : 0);
      Ext.SibBase = (Data.SibByte & 7) | ((Data.Rex & kRexB) != 0 ? 8 : 0);
    }

    DisplacementStart = Cursor;
    INT64 Displacement = 0;
    const bool RipRelative = Ext.Mod == 0 && (Ext.Rm & 7) == kRipRelative && !Data.SibPresent;
    const bool BaselessSib = Data.SibPresent && Ext.Mod == 0 && (Ext.SibBase & 7) == kRipRelative;
    if (RipRelative || BaselessSib || (Ext.Mod == 2 && Data.AddrSize != OperandSize::Size16)) {
      Displacement = ReadSigned<INT32>(Cursor);
    } else if (Ext.Mod == 1) {
      Displacement = ReadSigned<INT8>(Cursor);
    } else if (Ext.Mod == 2) {
      Displacement = ReadSigned<INT16>(Cursor);
    }
    Data.DisplacementSize = Cursor - DisplacementStart;

    UINT64 Address = Displacement;
    if (RipRelative) {
      // Relative to the next instruction, whose start lies behind any immediate.
      Address += ToAddress(Cursor) + Data.ImmediateSize;
    } else if (Data.SibPresent) {
      if (Ext.SibIndex != kNoIndex) {
        Address += *VcGetRegisterPointer(Context, Ext.SibIndex) << Ext.SibScale;
      }
      if (!BaselessSib) Address += *VcGetRegisterPointer(Context, Ext.SibBase);
    } else {
      Address += *VcGetRegisterPointer(Context, Ext.Rm);
    }
    Ext.RmData = Address;
  }
  Data.Displacement = DisplacementStart;
  Data.End = Data.Immediate = Cursor;
}
