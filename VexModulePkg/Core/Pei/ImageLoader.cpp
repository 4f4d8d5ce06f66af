#include "ImageLoader.h"

#include <Library/MemoryLib.h>
#include <Library/PeCoffLib.h>
#include <Ppi/LoadFile.h>

#include "PpiDatabase.h"
#include "VolumeServices.h"

namespace {

constexpr UINTN kMaxModuleName = 508;

bool IsPeiExecutable(EFI_FV_FILETYPE Type) {
  return Type == EFI_FV_FILETYPE_PEI_CORE || Type == EFI_FV_FILETYPE_PEIM ||
         Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

bool BelongsInMemory(const PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle) {
  EFI_FV_FILE_INFO File{};
  ASSERT_SUCCEEDS(PeiFfsGetFileInfo(FileHandle, &File));
  return IsPeiExecutable(File.FileType) ? Core.ShadowsModules() : Core.PeiMemoryInstalled;
}

// 0 when there are no pages.
UINT64 AllocateImage(const PE_COFF_IMAGE_CONTEXT& Context, const void* File) {
  // The headers that a TE image lost still take up room, so that its sections stay aligned.
  const UINTN Stripped = Context.IsTeImage ? ReadUnaligned<EFI_TE_IMAGE_HEADER>(File).StrippedSize -
                                                 sizeof(EFI_TE_IMAGE_HEADER)
                                           : 0;
  const UINTN Slack = Context.SectionAlignment > EFI_PAGE_SIZE ? Context.SectionAlignment : 0;
  const UINT64 Pages = ToAddress(
      AllocPagesOfType(EfiBootServicesCode, SizeToPages(Stripped + Context.ImageSize + Slack)));
  if (Pages == 0) return 0;
  return AlignUp(Pages, std::max(Slack, EFI_PAGE_SIZE)) + Stripped;
}

EFI_STATUS ChooseAddress(PE_COFF_IMAGE_CONTEXT& Context, const void* File, bool InMemory) {
  const UINT64 LinkedAddress = Context.ImageAddress;
  Context.ImageAddress = ToAddress(File);
  if (!InMemory) return EFI_SUCCESS;
  if (Context.RelocationsStripped) {
    WriteDebugMessage(DEBUG_INFO,
                      "The image at 0x%08x without reloc section can't be loaded into memory\n",
                      File);
  } else if (const UINT64 Address = AllocateImage(Context, File); Address != 0) {
    Context.ImageAddress = Address;
  } else if (LinkedAddress != ToAddress(File)) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

EFI_STATUS PlaceImage(PE_COFF_IMAGE_CONTEXT& Context, const void* File, bool InMemory) {
  RETURN_IF_ERROR(ChooseAddress(Context, File, InMemory));
  const EFI_STATUS Status = PeCoffLoaderLoadImage(Context);
  if (Context.ImageError == IMAGE_ERROR_ALIGNMENT) {
    WriteDebugMessage(DEBUG_ERROR,
                      "PEIM Image Address 0x%11p doesn't meet with section alignment 0x%x.\n",
                      Context.ImageAddress, Context.SectionAlignment);
  }
  RETURN_IF_ERROR(Status);
  RETURN_IF_ERROR(PeCoffLoaderRelocateImage(Context));
  if (Context.ImageAddress != ToAddress(File)) {
    InvalidateCodeCacheRange(ToPointer(Context.ImageAddress), Context.ImageSize);
  }
  return EFI_SUCCESS;
}

void LogLoadedImage(const PE_COFF_IMAGE_CONTEXT& Context) {
  WriteDebugMessage(DEBUG_INFO, "Loading PEIM at 0x%11p EntryPoint=0x%11p ", Context.ImageAddress,
                    Context.EntryPoint);
  if (Context.PdbPointer != nullptr) {
    std::string_view Name = Context.PdbPointer;
    Name.remove_prefix(Name.find_last_of("\\/") + 1);
    CHAR8 Stem[kMaxModuleName + 1] = {};
    CopyMem(Stem, Name.data(), std::min({Name.find('.'), Name.size(), kMaxModuleName}));
    WriteDebugMessage(DEBUG_INFO, "%a.efi", Stem);
  }
  WriteDebugMessage(DEBUG_INFO, "\n");
}

EFI_STATUS EFIAPI LoadFile(const EFI_PEI_LOAD_FILE_PPI*, EFI_PEI_FILE_HANDLE FileHandle,
                           EFI_PHYSICAL_ADDRESS* ImageAddress, UINT64* ImageSize,
                           EFI_PHYSICAL_ADDRESS* EntryPoint, UINT32* AuthenticationState) {
  *ImageAddress = *ImageSize = *EntryPoint = *AuthenticationState = 0;
  PEI_FOUNDATION_INSTANCE& Core = CurrentInstance();
  void* Data = nullptr;
  const auto FindImage = [&](EFI_SECTION_TYPE Type) {
    return PeiFindSectionData3(Core.Services(), Type, 0, FileHandle, &Data, AuthenticationState);
  };
  if (EFI_ERROR(FindImage(EFI_SECTION_TE))) RETURN_IF_ERROR(FindImage(EFI_SECTION_PE32));
  WriteDebugMessage(DEBUG_INFO, "Loading PEIM %g\n", FileHandle);

  const ByteSpan File = BoundSectionData(Core, FileHandle, Data);
  PE_COFF_IMAGE_CONTEXT Context = ImageContextFor(File);
  RETURN_IF_ERROR(PeCoffLoaderGetImageInfo(Context));
  const EFI_STATUS Status = PlaceImage(Context, Data, BelongsInMemory(Core, FileHandle));
  ASSERT_EFI_ERROR(Status);
  RETURN_IF_ERROR(Status);

  *ImageAddress = Context.ImageAddress;
  *ImageSize = Context.ImageSize;
  *EntryPoint = Context.EntryPoint;
  if (Context.Machine != EFI_IMAGE_MACHINE_X64 && Context.Machine != EFI_IMAGE_MACHINE_IA32) {
    return EFI_UNSUPPORTED;
  }
  LogLoadedImage(Context);
  return EFI_SUCCESS;
}

constexpr EFI_PEI_LOAD_FILE_PPI kLoadFile{LoadFile};
constexpr EFI_PEI_PPI_DESCRIPTOR kLoadFileDescriptor{kLastPpi, &EFI_PEI_LOAD_FILE_PPI::kGuid,
                                                     &kLoadFile};

EFI_STATUS CheckRunnable(const void* Image, PeimProgress State) {
  const bool IsStrip = State == PeimProgress::RegisteredForShadow && PeCoffLoaderIsStripped(Image);
  ASSERT(!IsStrip);
  const bool IsNative = PeCoffLoaderGetMachineType(Image) == EFI_IMAGE_MACHINE_X64;
  ASSERT_TEXT(IsNative, "((PeCoffLoaderGetMachineType ((void *) (UINTN) ImageAddress)) == 0x8664)");
  return IsNative && !IsStrip ? EFI_SUCCESS : EFI_UNSUPPORTED;
}

}  // namespace

void InstallImageLoader(PEI_FOUNDATION_INSTANCE& Core) {
  if (Core.LoadFileDescriptor == nullptr) {
    ASSERT_SUCCEEDS(PeiInstallPpi(Core.Services(), &kLoadFileDescriptor));
  } else {
    // This fails, rightly, when a module has replaced the loader meanwhile.
    PeiReInstallPpi(Core.Services(), Core.LoadFileDescriptor, &kLoadFileDescriptor);
  }
  Core.LoadFileDescriptor = &kLoadFileDescriptor;
}

EFI_STATUS LoadModule(PEI_FOUNDATION_INSTANCE& Core, EFI_PEI_FILE_HANDLE FileHandle,
                      PeimProgress State, LoadedModule& Module) {
  for (UINTN Instance = 0;; ++Instance) {
    const auto* const Descriptor = FindPpiDescriptor(Core, EFI_PEI_LOAD_FILE_PPI::kGuid, Instance);
    if (Descriptor == nullptr) return EFI_NOT_FOUND;
    const auto* const Loader = static_cast<const EFI_PEI_LOAD_FILE_PPI*>(Descriptor->Ppi);
    EFI_PHYSICAL_ADDRESS Address = 0;
    UINT64 Size = 0;
    if (!EFI_ERROR(Loader->LoadFile(Loader, FileHandle, &Address, &Size, &Module.EntryPoint,
                                    &Module.AuthenticationState))) {
      return CheckRunnable(ToPointer(Address), State);
    }
  }
}
