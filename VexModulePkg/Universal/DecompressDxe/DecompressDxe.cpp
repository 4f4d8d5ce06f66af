// DecompressDxe: the decompress protocol over the decoder library.
#include <Library/ImageEntry.h>
#include <Library/UefiDecompressLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Decompress.h>

namespace {

EFI_STATUS EFIAPI GetInfo(EFI_DECOMPRESS_PROTOCOL*, const void* Source, UINT32 SourceSize,
                          UINT32* DestinationSize, UINT32* ScratchSize) {
  return UefiDecompressGetInfo(Source, SourceSize, DestinationSize, ScratchSize);
}

EFI_STATUS EFIAPI Decompress(EFI_DECOMPRESS_PROTOCOL*, const void* Source, UINT32 SourceSize,
                             void* Destination, UINT32 DestinationSize, void* Scratch,
                             UINT32 ScratchSize) {
  return UefiDecompress(Source, SourceSize, Destination, DestinationSize, Scratch, ScratchSize);
}

EFI_DECOMPRESS_PROTOCOL mDecompress{GetInfo, Decompress};

EFI_STATUS Main(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  EFI_HANDLE Handle = nullptr;
  return gBS->InstallMultipleProtocolInterfaces(&Handle, &EFI_DECOMPRESS_PROTOCOL::kGuid,
                                                &mDecompress, nullptr);
}

}  // namespace

UEFI_IMAGE_ENTRY(Main)
