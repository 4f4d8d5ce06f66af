// The loader of PE32, PE32+ and TE images (DEPENDS BasePeCoffLib). It trusts nothing in the file.
//
//   auto Context = ImageContextFor(File);
//   RETURN_IF_ERROR(PeCoffLoaderGetImageInfo(Context));
//   Context.ImageAddress = ...;  // ImageSize bytes at a multiple of SectionAlignment
//   RETURN_IF_ERROR(PeCoffLoaderLoadImage(Context));
//   RETURN_IF_ERROR(PeCoffLoaderRelocateImage(Context));
#pragma once

#include <Base/Status.h>
#include <IndustryStandard/PeImage.h>
#include <Support/ByteReader.h>

// Reads *ReadSize bytes of the file, and lowers *ReadSize when fewer exist.
using PE_COFF_READ_FILE = EFI_STATUS (*)(const void* Handle, UINTN FileOffset, UINTN* ReadSize,
                                         void* Buffer);

enum PE_COFF_IMAGE_ERROR : UINT32 {
  IMAGE_ERROR_NONE = 0,
  IMAGE_ERROR_READ = 1,
  IMAGE_ERROR_FORMAT = 3,
  IMAGE_ERROR_STRIPPED_RUNTIME_DRIVER = 4,
  IMAGE_ERROR_ADDRESS = 5,
  IMAGE_ERROR_BUFFER_SIZE = 6,
  IMAGE_ERROR_ALIGNMENT = 7,
  IMAGE_ERROR_SECTION = 8,
  IMAGE_ERROR_RELOCATION = 9,
  IMAGE_ERROR_UNSUPPORTED = 11,
};

struct PE_COFF_IMAGE_CONTEXT {
  EFI_PHYSICAL_ADDRESS ImageAddress;  // The linked address, until the caller chooses another.
  UINT64 ImageSize;
  EFI_PHYSICAL_ADDRESS DestinationAddress;  // Where the image will run; 0 for where it is loaded.
  EFI_PHYSICAL_ADDRESS EntryPoint;
  PE_COFF_READ_FILE ImageRead;
  const void* Handle;  // The argument of ImageRead.
  void* FixupData;     // Optional, set after loading: FixupDataSize bytes that log the fix-ups.
  UINT32 SectionAlignment;
  UINT32 PeCoffHeaderOffset;
  UINT32 DebugDirectoryEntryRva;
  const void* CodeView;
  const CHAR8* PdbPointer;
  UINT64 SizeOfHeaders;
  PE_COFF_IMAGE_ERROR ImageError;  // The reason for the last failure.
  UINT64 FixupDataSize;
  UINT16 Machine;
  UINT16 ImageType;  // The subsystem.
  BOOLEAN RelocationsStripped;
  BOOLEAN IsTeImage;
  EFI_PHYSICAL_ADDRESS HiiResourceData;
};

// A context that reads the file from memory. It refers to the span itself until the image is
// loaded.
PE_COFF_IMAGE_CONTEXT ImageContextFor(const ByteSpan& File);
PE_COFF_IMAGE_CONTEXT ImageContextFor(const ByteSpan&& File) = delete;

// Checks the headers and describes the image in Context.
// EFI_UNSUPPORTED  The file is malformed, cut short, or for an unknown processor.
// The reader's own errors are passed on.
EFI_STATUS PeCoffLoaderGetImageInfo(PE_COFF_IMAGE_CONTEXT& Context);

// Lays the image out at ImageAddress, which may be the file itself when file offsets equal RVAs.
// EFI_BUFFER_TOO_SMALL   ImageSize is less than the image needs.
// EFI_INVALID_PARAMETER  The image cannot run at ImageAddress, or its entry point is outside it.
// EFI_LOAD_ERROR         A part of the image cannot be read or placed.
// EFI_UNSUPPORTED        The headers, the debug record or the resources are malformed.
EFI_STATUS PeCoffLoaderLoadImage(PE_COFF_IMAGE_CONTEXT& Context);

// Applies the base relocations of a loaded image.
// EFI_LOAD_ERROR   They are malformed, or reach outside the image.
// EFI_UNSUPPORTED  One has an unknown type.
EFI_STATUS PeCoffLoaderRelocateImage(PE_COFF_IMAGE_CONTEXT& Context);

// Relocates a running image once more, for VirtualAddress. Values that the image has changed since
// they were logged in FixupData are left alone.
EFI_STATUS PeCoffLoaderRelocateForRuntime(PE_COFF_IMAGE_CONTEXT& Context, UINT64 VirtualAddress);

// The Machine of the image in memory at Pe32Data, or 0 when there is none.
UINT16 PeCoffLoaderGetMachineType(const void* Pe32Data);

// Whether that image has lost its base relocations, and so runs only at its linked address.
bool PeCoffLoaderIsStripped(const void* Pe32Data);
