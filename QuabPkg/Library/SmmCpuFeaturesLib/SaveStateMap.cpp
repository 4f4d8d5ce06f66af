// The register table of both layouts. A register of eight bytes in the 64-bit map is stored as two
// halves, which need not be adjacent.
#include <Base/Address.h>
#include <Library/MemoryLib.h>
#include <Library/SmmCpuFeaturesLib.h>

namespace {

struct RegisterSlot {
  EFI_MM_SAVE_STATE_REGISTER Register;
  UINT8 Width32;
  UINT8 Width64;
  UINT16 Offset32;
  UINT16 Offset64Low;
  UINT16 Offset64High;
  bool Writable;
};

using enum EFI_MM_SAVE_STATE_REGISTER;
constexpr RegisterSlot kSlots[] = {
    {EFI_MM_SAVE_STATE_REGISTER_GDTBASE, 0, 8, 0, 0x268, 0x26C, false},
    {EFI_MM_SAVE_STATE_REGISTER_IDTBASE, 0, 8, 0, 0x288, 0x28C, false},
    {EFI_MM_SAVE_STATE_REGISTER_LDTBASE, 0, 8, 0, 0x278, 0x27C, false},
    {EFI_MM_SAVE_STATE_REGISTER_GDTLIMIT, 0, 0, 0, 0, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_IDTLIMIT, 0, 0, 0, 0, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_LDTLIMIT, 0, 0, 0, 0, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_LDTINFO, 0, 0, 0, 0, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_ES, 4, 4, 0x3A8, 0x200, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_CS, 4, 4, 0x3AC, 0x210, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_SS, 4, 4, 0x3B0, 0x220, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_DS, 4, 4, 0x3B4, 0x230, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_FS, 4, 4, 0x3B8, 0x240, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_GS, 4, 4, 0x3BC, 0x250, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_LDTR_SEL, 0, 4, 0, 0x270, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_TR_SEL, 4, 4, 0x3C4, 0x290, 0, false},
    {EFI_MM_SAVE_STATE_REGISTER_DR7, 4, 8, 0x3C8, 0x360, 0x364, false},
    {EFI_MM_SAVE_STATE_REGISTER_DR6, 4, 8, 0x3CC, 0x368, 0x36C, false},
    {EFI_MM_SAVE_STATE_REGISTER_R8, 0, 8, 0, 0x3B8, 0x3BC, true},
    {EFI_MM_SAVE_STATE_REGISTER_R9, 0, 8, 0, 0x3B0, 0x3B4, true},
    {EFI_MM_SAVE_STATE_REGISTER_R10, 0, 8, 0, 0x3A8, 0x3AC, true},
    {EFI_MM_SAVE_STATE_REGISTER_R11, 0, 8, 0, 0x3A0, 0x3A4, true},
    {EFI_MM_SAVE_STATE_REGISTER_R12, 0, 8, 0, 0x398, 0x39C, true},
    {EFI_MM_SAVE_STATE_REGISTER_R13, 0, 8, 0, 0x390, 0x394, true},
    {EFI_MM_SAVE_STATE_REGISTER_R14, 0, 8, 0, 0x388, 0x38C, true},
    {EFI_MM_SAVE_STATE_REGISTER_R15, 0, 8, 0, 0x380, 0x384, true},
    {EFI_MM_SAVE_STATE_REGISTER_RAX, 4, 8, 0x3D0, 0x3F8, 0x3FC, true},
    {EFI_MM_SAVE_STATE_REGISTER_RBX, 4, 8, 0x3DC, 0x3E0, 0x3E4, true},
    {EFI_MM_SAVE_STATE_REGISTER_RCX, 4, 8, 0x3D4, 0x3F0, 0x3F4, true},
    {EFI_MM_SAVE_STATE_REGISTER_RDX, 4, 8, 0x3D8, 0x3E8, 0x3EC, true},
    {EFI_MM_SAVE_STATE_REGISTER_RSP, 4, 8, 0x3E0, 0x3D8, 0x3DC, true},
    {EFI_MM_SAVE_STATE_REGISTER_RBP, 4, 8, 0x3E4, 0x3D0, 0x3D4, true},
    {EFI_MM_SAVE_STATE_REGISTER_RSI, 4, 8, 0x3E8, 0x3C8, 0x3CC, true},
    {EFI_MM_SAVE_STATE_REGISTER_RDI, 4, 8, 0x3EC, 0x3C0, 0x3C4, true},
    {EFI_MM_SAVE_STATE_REGISTER_RIP, 4, 8, 0x3F0, 0x378, 0x37C, true},
    {EFI_MM_SAVE_STATE_REGISTER_RFLAGS, 4, 8, 0x3F4, 0x370, 0x374, true},
    {EFI_MM_SAVE_STATE_REGISTER_CR0, 4, 8, 0x3FC, 0x358, 0x35C, false},
    {EFI_MM_SAVE_STATE_REGISTER_CR3, 4, 8, 0x3F8, 0x350, 0x354, false},
    {EFI_MM_SAVE_STATE_REGISTER_CR4, 0, 4, 0, 0x348, 0, false},
};

constexpr UINTN kHalf = 4;

const RegisterSlot* FindSlot(EFI_MM_SAVE_STATE_REGISTER Register) {
  for (const RegisterSlot& Slot : kSlots) {
    if (Slot.Register == Register) return &Slot;
  }
  return nullptr;
}

// Moves Width bytes between the register's place in the map and the caller's buffer.
EFI_STATUS Access(UINT8* Map, UINTN Width, EFI_MM_SAVE_STATE_REGISTER Register, UINT8* Buffer,
                  bool IsWrite) {
  const RegisterSlot* const Slot = FindSlot(Register);
  if (Slot == nullptr) return EFI_NOT_FOUND;
  if (IsWrite && !Slot->Writable) return EFI_UNSUPPORTED;
  const bool Is64 = IsSaveStateMap64(Map);
  const UINTN Available = Is64 ? Slot->Width64 : Slot->Width32;
  if (Available == 0) return EFI_NOT_FOUND;
  if (Width > Available) return EFI_INVALID_PARAMETER;
  const auto Move = [&](UINTN Offset, UINTN BufferOffset, UINTN Size) {
    if (IsWrite) {
      CopyMem(Map + Offset, Buffer + BufferOffset, Size);
    } else {
      CopyMem(Buffer + BufferOffset, Map + Offset, Size);
    }
  };
  if (!Is64) {
    Move(Slot->Offset32, 0, Width);
    return EFI_SUCCESS;
  }
  Move(Slot->Offset64Low, 0, Width < kHalf ? Width : kHalf);
  if (Width > kHalf) Move(Slot->Offset64High, kHalf, Width - kHalf);
  return EFI_SUCCESS;
}

}  // namespace

bool IsSaveStateMap64(const void* SaveState) {
  UINT16 Revision = 0;
  CopyMem(&Revision, AtOffset(SaveState, kSaveStateRevisionOffset), sizeof Revision);
  return Revision != 0;
}

EFI_STATUS ReadSaveStateRegister(const void* SaveState, UINTN Width,
                                 EFI_MM_SAVE_STATE_REGISTER Register, void* Buffer) {
  return Access(static_cast<UINT8*>(const_cast<void*>(SaveState)), Width, Register,
                static_cast<UINT8*>(Buffer), false);
}

EFI_STATUS WriteSaveStateRegister(void* SaveState, UINTN Width, EFI_MM_SAVE_STATE_REGISTER Register,
                                  const void* Buffer) {
  return Access(static_cast<UINT8*>(SaveState), Width, Register,
                static_cast<UINT8*>(const_cast<void*>(Buffer)), true);
}
