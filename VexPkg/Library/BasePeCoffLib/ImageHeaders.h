// The three header formats reduced to one, and the loader's two views of an image: file and memory.
#pragma once

#include <Library/PeCoffLib.h>

struct ImageHeaders {
  UINT64 SectionTable;  // A file offset.
  UINT16 NumberOfSections;
  UINT32 Adjustment;  // How far a TE image's bytes lie below their RVAs and file offsets.
  UINT64 LinkedAddress;
  UINTN ImageBaseOffset;  // The ImageBase field, from the start of the PE or TE header.
  UINTN ImageBaseSize;
  UINT32 AddressOfEntryPoint;
  EFI_IMAGE_DATA_DIRECTORY Resources;
  EFI_IMAGE_DATA_DIRECTORY Security;
  EFI_IMAGE_DATA_DIRECTORY Relocations;
  EFI_IMAGE_DATA_DIRECTORY Debug;
};

inline EFI_STATUS Fail(PE_COFF_IMAGE_CONTEXT& Context, PE_COFF_IMAGE_ERROR Error,
                       EFI_STATUS Status) {
  Context.ImageError = Error;
  return Status;
}

// Exactly Size bytes of the file; EFI_UNSUPPORTED when it has fewer.
EFI_STATUS ReadImageFile(PE_COFF_IMAGE_CONTEXT& Context, UINT64 Offset, UINTN Size, void* Buffer);

EFI_STATUS ReadSectionHeader(PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                             UINTN Index, EFI_IMAGE_SECTION_HEADER& Section);

// PeCoffLoaderGetImageInfo, which also gives the headers.
EFI_STATUS InspectImage(PE_COFF_IMAGE_CONTEXT& Context, ImageHeaders& Headers);

// The headers as they stand in a loaded image.
std::optional<ImageHeaders> LoadedHeaders(const PE_COFF_IMAGE_CONTEXT& Context);

// Size bytes of the loaded image at an RVA, or nullptr unless all of them lie inside it.
inline UINT8* ImageBytes(const PE_COFF_IMAGE_CONTEXT& Context, const ImageHeaders& Headers,
                         UINT64 Rva, UINT64 Size) {
  if (Rva < Headers.Adjustment || !FitsWithin(Rva - Headers.Adjustment, Size, Context.ImageSize)) {
    return nullptr;
  }
  return ToPointer<UINT8>(Context.ImageAddress + Rva - Headers.Adjustment);
}
