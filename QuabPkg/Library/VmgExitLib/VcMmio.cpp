// Loads and stores to memory-mapped devices under SEV-ES, through the GHCB's shared buffer.
#include <Base/Address.h>
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "VcEvent.h"

namespace {

UINTN OperandBytes(const VC_INSTRUCTION_DATA& Data, bool ByteForm) {
  return ByteForm ? 1 : BytesOf(Data.DataSize);
}

// The register that the reg field names, at the width of the access.
UINT8* RegOperand(EFI_SYSTEM_CONTEXT_X64& Context, const VC_INSTRUCTION_DATA& Data, UINTN Bytes) {
  if (Bytes == 1) return VcGetByteRegisterPointer(Context, Data, Data.Ext.Reg);
  return reinterpret_cast<UINT8*>(VcGetRegisterPointer(Context, Data.Ext.Reg));
}

UINT64 MmioWrite(GHCB& Ghcb, const VC_INSTRUCTION_DATA& Data, const void* Source, UINTN Bytes) {
  CopyMem(Ghcb.SharedBuffer, Source, Bytes);
  Ghcb.Set(GhcbField::SwScratch, ToAddress(Ghcb.SharedBuffer));
  return VmgExit(&Ghcb, SVM_EXIT_MMIO_WRITE, Data.Ext.RmData, Bytes);
}

UINT64 MmioRead(GHCB& Ghcb, const VC_INSTRUCTION_DATA& Data, UINTN Bytes) {
  Ghcb.Set(GhcbField::SwScratch, ToAddress(Ghcb.SharedBuffer));
  return VmgExit(&Ghcb, SVM_EXIT_MMIO_READ, Data.Ext.RmData, Bytes);
}

// MOV to memory of an immediate. With REX.W the immediate has 32 bits and is sign-extended.
UINT64 StoreImmediate(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data,
                      bool ByteForm) {
  const UINTN Bytes = OperandBytes(Data, ByteForm);
  Data.ImmediateSize = Bytes == 8 ? 4 : Bytes;
  VcDecodeModRm(Context, Data);
  UINT64 Value = 0;
  CopyMem(&Value, Data.Immediate, Data.ImmediateSize);
  if (Bytes == 8) Value = static_cast<UINT64>(static_cast<INT64>(static_cast<INT32>(Value)));
  Data.End += Data.ImmediateSize;
  return MmioWrite(Ghcb, Data, &Value, Bytes);
}

// MOVZX and MOVSX from memory of one or two bytes.
UINT64 LoadExtended(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data,
                    UINTN SourceBytes, bool SignExtend) {
  VcDecodeModRm(Context, Data);
  const UINT64 Status = MmioRead(Ghcb, Data, SourceBytes);
  if (Status != 0) return Status;
  UINT64 Value = 0;
  CopyMem(&Value, Ghcb.SharedBuffer, SourceBytes);
  if (SignExtend && (Value & Bit(8 * SourceBytes - 1)) != 0) Value |= ~(Bit(8 * SourceBytes) - 1);
  UINT64& Register = *VcGetRegisterPointer(Context, Data.Ext.Reg);
  switch (Data.DataSize) {
    case OperandSize::Size16:
      Register = (Register & ~UINT64{0xFFFF}) | (Value & 0xFFFF);
      break;
    case OperandSize::Size32:
      Register = static_cast<UINT32>(Value);
      break;
    default:
      Register = Value;
  }
  return 0;
}

}  // namespace

UINT64 VcMmioExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  const bool TwoByte = Data.OpCodeSize == 2;
  const UINT8 OpCode = Data.OpCode(TwoByte ? 1 : 0);
  if (TwoByte) {
    switch (OpCode) {
      case 0xB6:
      case 0xB7:
        return LoadExtended(Ghcb, Context, Data, OpCode == 0xB6 ? 1 : 2, false);
      case 0xBE:
      case 0xBF:
        return LoadExtended(Ghcb, Context, Data, OpCode == 0xBE ? 1 : 2, true);
    }
  } else {
    switch (OpCode) {
      case 0x88:
      case 0x89: {
        VcDecodeModRm(Context, Data);
        if (Data.Ext.Mod == 3) return VcUnsupportedExit(Ghcb, Context, Data);
        const UINTN Bytes = OperandBytes(Data, OpCode == 0x88);
        return MmioWrite(Ghcb, Data, RegOperand(Context, Data, Bytes), Bytes);
      }
      case 0xC6:
      case 0xC7:
        return StoreImmediate(Ghcb, Context, Data, OpCode == 0xC6);
      case 0x8A:
      case 0x8B: {
        VcDecodeModRm(Context, Data);
        if (Data.Ext.Mod == 3) return VcUnsupportedExit(Ghcb, Context, Data);
        const UINTN Bytes = OperandBytes(Data, OpCode == 0x8A);
        const UINT64 Status = MmioRead(Ghcb, Data, Bytes);
        if (Status != 0) return Status;
        if (Bytes == 4) *VcGetRegisterPointer(Context, Data.Ext.Reg) = 0;
        CopyMem(RegOperand(Context, Data, Bytes), Ghcb.SharedBuffer, Bytes);
        return 0;
      }
    }
  }
  ASSERT_UNREACHABLE();
  return VcUnsupportedExit(Ghcb, Context, Data);
}
