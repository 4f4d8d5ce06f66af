// Applies the base relocations of a loaded image.
#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>

#include "ImageHeaders.h"

namespace {

// A value in the image that depends on its address.
struct Fixup {
  UINT8* Target;
  UINTN Size;
  UINTN Shift;  // Which bits of an address it holds.

  void Add(UINT64 Distance) const {
    UINT64 Value = 0;
    CopyMem(&Value, Target, Size);
    Value += Distance >> Shift;
    CopyMem(Target, &Value, Size);
  }
};

std::optional<Fixup> FixupOfType(UINTN Type) {
  switch (Type) {
    case EFI_IMAGE_REL_BASED_HIGH:
      return Fixup{.Size = sizeof(UINT16), .Shift = 16};
    case EFI_IMAGE_REL_BASED_LOW:
      return Fixup{.Size = sizeof(UINT16)};
    case EFI_IMAGE_REL_BASED_HIGHLOW:
      return Fixup{.Size = sizeof(UINT32)};
    case EFI_IMAGE_REL_BASED_DIR64:
      return Fixup{.Size = sizeof(UINT64)};
    default:
      return std::nullopt;
  }
}

EFI_STATUS Malformed(PE_COFF_IMAGE_CONTEXT& Context) {
  return Fail(Context, IMAGE_ERROR_RELOCATION, EFI_LOAD_ERROR);
}

// Calls Visit(fix-up, its slot in the log); the slot is nullptr when no log is kept.
EFI_STATUS ForEachFixup(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers, auto Visit) {
  const auto [Rva, Size] = Headers.Relocations;
  if (Size == 0) return EFI_SUCCESS;
  const UINT8* const Directory = ImageBytes(Context, Headers, Rva, Size);
  if (Directory == nullptr) return Malformed(Context);

  UINTN Logged = 0;
  const auto NextSlot = [&](UINTN SlotSize) -> UINT8* {
    if (Context.FixupData == nullptr) return nullptr;
    Logged = AlignUp(Logged, SlotSize) + SlotSize;
    ASSERT_TEXT(Logged <= Context.FixupDataSize,
                "(UINTN)FixupData <= (UINTN)ImageContext->FixupData + ImageContext->FixupDataSize");
    return AtOffset(Context.FixupData, Logged - SlotSize);
  };

  for (ByteReader Blocks{Directory, Size}; !Blocks.AtEnd();) {
    const auto Block = Blocks.Read<EFI_IMAGE_BASE_RELOCATION>();
    if (!Block || Block->SizeOfBlock < sizeof *Block) return Malformed(Context);
    const auto EntryBytes = Blocks.ReadBytes(Block->SizeOfBlock - sizeof *Block);
    // A TE image lacks the start of its first page, so a page is only checked against the end.
    if (!EntryBytes || Block->VirtualAddress >= Context.ImageSize + Headers.Adjustment) {
      return Malformed(Context);
    }
    for (ByteReader Entries{*EntryBytes}; const auto Entry = Entries.Read<UINT16>();) {
      const UINTN Type = *Entry >> kRelocationTypeShift;
      if (Type == EFI_IMAGE_REL_BASED_ABSOLUTE) continue;
      auto Value = FixupOfType(Type);
      if (!Value) return Fail(Context, IMAGE_ERROR_RELOCATION, EFI_UNSUPPORTED);
      const UINT64 TargetRva = UINT64{Block->VirtualAddress} + (*Entry & kRelocationOffsetMask);
      Value->Target = ImageBytes(Context, Headers, TargetRva, Value->Size);
      if (Value->Target == nullptr) return Malformed(Context);
      Visit(*Value, NextSlot(Value->Size));
    }
  }
  return EFI_SUCCESS;
}

}  // namespace

EFI_STATUS PeCoffLoaderRelocateImage(PE_COFF_IMAGE_CONTEXT& Context) {
  Context.ImageError = IMAGE_ERROR_NONE;
  if (Context.RelocationsStripped) return EFI_SUCCESS;
  const auto Headers = LoadedHeaders(Context);
  if (!Headers) return Malformed(Context);

  const UINT64 Base =
      Context.DestinationAddress != 0 ? Context.DestinationAddress : Context.ImageAddress;
  if (const UINT64 Distance = Base - Headers->LinkedAddress; Distance != 0) {
    const UINT64 ImageBase = Base - Headers->Adjustment;
    CopyMem(ToPointer(Context.ImageAddress + Context.PeCoffHeaderOffset + Headers->ImageBaseOffset),
            &ImageBase, Headers->ImageBaseSize);
    RETURN_IF_ERROR(ForEachFixup(Context, *Headers, [&](const Fixup& Value, UINT8* Slot) {
      Value.Add(Distance);
      if (Slot != nullptr) CopyMem(Slot, Value.Target, Value.Size);
    }));
  }
  Context.EntryPoint += Base - Context.ImageAddress;
  return EFI_SUCCESS;
}

EFI_STATUS PeCoffLoaderRelocateForRuntime(PE_COFF_IMAGE_CONTEXT& Context, UINT64 VirtualAddress) {
  const auto Headers = LoadedHeaders(Context);
  if (!Headers) return Malformed(Context);
  const UINT64 Distance = VirtualAddress - Context.ImageAddress;
  return ForEachFixup(Context, *Headers, [&](const Fixup& Value, const UINT8* Slot) {
    if (Slot == nullptr || CompareMem(Slot, Value.Target, Value.Size) == 0) Value.Add(Distance);
  });
}
