// Port I/O under SEV-ES: IN, OUT and their string forms, through the GHCB's shared buffer.
#include <algorithm>

#include <Base/Address.h>
#include <Library/MemoryLib.h>

#include "VcEvent.h"

namespace {

// Exit information 1 of the IOIO intercept.
constexpr UINT64 kIoioIn = Bit(0);
constexpr UINT64 kIoioString = Bit(2);
constexpr UINT64 kIoioRepeat = Bit(3);
constexpr UINT64 kIoioData8 = Bit(4), kIoioData16 = Bit(5), kIoioData32 = Bit(6);
constexpr UINT64 kIoioAddress16 = Bit(7), kIoioAddress32 = Bit(8), kIoioAddress64 = Bit(9);
constexpr UINT64 kIoioSegmentDs = 3 << 10;
constexpr unsigned kIoioPortShift = 16;

struct IoForm {
  UINT64 Info;
  bool ImmediatePort;
};

// Nothing for an opcode that is not port I/O.
bool DecodeForm(UINT8 OpCode, IoForm& Form) {
  switch (OpCode & ~1) {
    case 0xE4:
      Form = {kIoioIn, true};
      return true;
    case 0xE6:
      Form = {0, true};
      return true;
    case 0xEC:
      Form = {kIoioIn, false};
      return true;
    case 0xEE:
      Form = {0, false};
      return true;
    case 0x6C:
      Form = {kIoioIn | kIoioString, false};
      return true;
    case 0x6E:
      Form = {kIoioString | kIoioSegmentDs, false};
      return true;
  }
  return false;
}

UINT64 AddressSizeBit(OperandSize Size) {
  if (Size == OperandSize::Size16) return kIoioAddress16;
  return Size == OperandSize::Size32 ? kIoioAddress32 : kIoioAddress64;
}

UINT64 StringExits(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, const VC_INSTRUCTION_DATA& Data,
                   UINT64 Info, UINTN ElementSize) {
  const bool Repeated = Data.Repeat != RepeatMode::None;
  const UINTN Capacity = sizeof Ghcb.SharedBuffer / ElementSize;
  const bool In = (Info & kIoioIn) != 0;
  // The direction flag is not consulted: addresses always increase.
  for (UINT64 Count = Repeated ? Context.Rcx : 1; Count > 0;) {
    const UINT64 Elements = std::min<UINT64>(Count, Capacity);
    const UINTN Bytes = Elements * ElementSize;
    if (!In) {
      CopyMem(Ghcb.SharedBuffer, ToPointer(Context.Rsi), Bytes);
      Context.Rsi += Bytes;
    }
    Ghcb.Set(GhcbField::SwScratch, ToAddress(Ghcb.SharedBuffer));
    const UINT64 Status = VmgExit(&Ghcb, SVM_EXIT_IOIO, Info, Elements);
    if (Status != 0) return Status;
    if (In) {
      CopyMem(ToPointer(Context.Rdi), Ghcb.SharedBuffer, Bytes);
      Context.Rdi += Bytes;
    }
    if (Repeated) Context.Rcx -= Elements;
    Count -= Elements;
  }
  return 0;
}

}  // namespace

UINT64 VcIoioExit(GHCB& Ghcb, EFI_SYSTEM_CONTEXT_X64& Context, VC_INSTRUCTION_DATA& Data) {
  const UINT8 OpCode = Data.OpCode(0);
  IoForm Form;
  if (!DecodeForm(OpCode, Form)) return VcUnsupportedExit(Ghcb, Context, Data);

  UINT64 Info = Form.Info;
  if (Form.ImmediatePort) {
    Info |= UINT64{*Data.Immediate} << kIoioPortShift;
    Data.ImmediateSize = 1;
    Data.End += 1;
  } else {
    Info |= (Context.Rdx & 0xFFFF) << kIoioPortShift;
  }
  UINTN Size = 1;
  if ((OpCode & 1) == 0) {
    Info |= kIoioData8;
  } else if (Data.DataSize == OperandSize::Size16) {
    Info |= kIoioData16;
    Size = 2;
  } else {
    Info |= kIoioData32;
    Size = 4;
  }
  Info |= AddressSizeBit(Data.AddrSize);
  if (Data.Repeat != RepeatMode::None) Info |= kIoioRepeat;

  if ((Info & kIoioString) != 0) return StringExits(Ghcb, Context, Data, Info, Size);

  const UINT64 SizeMask = Bit(8 * Size) - 1;
  const bool In = (Info & kIoioIn) != 0;
  Ghcb.Set(GhcbField::Rax, In ? 0 : Context.Rax & SizeMask);
  const UINT64 Status = VmgExit(&Ghcb, SVM_EXIT_IOIO, Info, 0);
  if (Status != 0 || !In) return Status;
  if (!Ghcb.IsValid(GhcbField::Rax)) return VcUnsupportedExit(Ghcb, Context, Data);
  // As on the processor, a 32-bit IN clears the upper half of RAX; 8 and 16 bits keep the rest.
  const UINT64 Kept = Size == 4 ? 0 : Context.Rax & ~SizeMask;
  Context.Rax = Kept | (Ghcb.Get(GhcbField::Rax) & SizeMask);
  return 0;
}
