// Loading, starting, leaving and unloading images, on the system's PE/COFF loader.
#include "Image.h"

#include <Library/AllocationLib.h>
#include <Library/BootServicesLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/MemoryLib.h>
#include <Library/PeCoffLib.h>
#include <Library/SwitchStackLib.h>
#include <Library/UefiLib.h>
#include <Protocol/HiiPackageList.h>
#include <Support/List.h>
#include <Support/PoolVector.h>

namespace DxeCore {
namespace {

struct ImageRecord {
  LIST_NODE Link;
  EFI_HANDLE Handle;
  EFI_LOADED_IMAGE_PROTOCOL Info;
  EFI_DEVICE_PATH_PROTOCOL* FullPath;  // The interface of the loaded-image device path.
  EFI_PHYSICAL_ADDRESS Pages;
  UINT64 PageCount;  // 0 for the core, which nobody unloads.
  EFI_IMAGE_ENTRY_POINT Entry;
  UINT16 Subsystem;
  void* HiiPackages;

  bool IsStarted;
  ImageRecord* Caller;  // The image that called StartImage.
  JUMP_BUFFER* Return;  // Where Exit resumes StartImage.
  EFI_STATUS ExitStatus;
  UINTN ExitDataSize;
  CHAR16* ExitData;

  RUNTIME_IMAGE* Runtime;
};

constinit List<&ImageRecord::Link> mImages;
constinit ImageRecord* mRunning = nullptr;  // The innermost started image; nullptr for the core.

ImageRecord* FindImage(EFI_HANDLE Handle) {
  if (Handle == nullptr) return nullptr;
  return mImages.FindIf([&](const ImageRecord& Image) { return Image.Handle == Handle; });
}

struct MemoryTypes {
  EFI_MEMORY_TYPE Code;
  EFI_MEMORY_TYPE Data;
};

std::optional<MemoryTypes> TypesFor(UINT16 Subsystem) {
  switch (Subsystem) {
    case EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION:
      return MemoryTypes{EfiLoaderCode, EfiLoaderData};
    case EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER:
      return MemoryTypes{EfiBootServicesCode, EfiBootServicesData};
    case EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER:
      return MemoryTypes{EfiRuntimeServicesCode, EfiRuntimeServicesData};
    default:
      return std::nullopt;
  }
}

EFI_DEVICE_PATH_PROTOCOL* CopyPath(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  const UINTN Size = DevicePathSize(Path);
  return Size == 0 ? nullptr : static_cast<EFI_DEVICE_PATH_PROTOCOL*>(AllocCopyPool(Size, Path));
}

// Takes pages for the image at an address that meets its section alignment.
EFI_STATUS PlaceImage(PE_COFF_IMAGE_CONTEXT& Context, EFI_MEMORY_TYPE Type, ImageRecord& Image) {
  const UINT64 Slack = Context.SectionAlignment > EFI_PAGE_SIZE ? Context.SectionAlignment : 0;
  Image.PageCount = SizeToPages(Context.ImageSize + Slack);
  if (Context.RelocationsStripped) {
    Image.Pages = Context.ImageAddress;
    RETURN_IF_ERROR(gBS->AllocatePages(AllocateAddress, Type, Image.PageCount, &Image.Pages));
  } else {
    RETURN_IF_ERROR(gBS->AllocatePages(AllocateAnyPages, Type, Image.PageCount, &Image.Pages));
  }
  Context.ImageAddress = AlignUp(Image.Pages, std::max<UINT64>(Slack, EFI_PAGE_SIZE));
  return EFI_SUCCESS;
}

// The 64-bit absolute addresses in a loaded runtime image, with the values they were given.
EFI_STATUS RecordFixups(const PE_COFF_IMAGE_CONTEXT& Context, ImageRecord& Image) {
  const ByteSpan Bytes = AsBytes(ToPointer(Context.ImageAddress), Context.ImageSize);
  const ByteReader Reader{Bytes};
  const auto Dos = Reader.ReadAt<EFI_IMAGE_DOS_HEADER>(0);
  const auto Nt = Reader.ReadAt<EFI_IMAGE_NT_HEADERS64>(Context.PeCoffHeaderOffset);
  if (!Dos || !Nt ||
      Nt->OptionalHeader.NumberOfRvaAndSizes <= EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC) {
    return EFI_UNSUPPORTED;
  }
  const auto [Rva, Size] = Nt->OptionalHeader.DataDirectory[EFI_IMAGE_DIRECTORY_ENTRY_BASERELOC];
  const auto Directory = Reader.BytesAt(Rva, Size);
  if (!Directory) return EFI_LOAD_ERROR;

  PoolVector<RUNTIME_FIXUP> Fixups;
  for (ByteReader Blocks{*Directory}; !Blocks.AtEnd();) {
    const auto Block = Blocks.Read<EFI_IMAGE_BASE_RELOCATION>();
    if (!Block || Block->SizeOfBlock < sizeof *Block) return EFI_LOAD_ERROR;
    const auto Entries = Blocks.ReadBytes(Block->SizeOfBlock - sizeof *Block);
    if (!Entries) return EFI_LOAD_ERROR;
    for (ByteReader Entry{*Entries}; const auto Value = Entry.Read<UINT16>();) {
      if (*Value >> 12 != EFI_IMAGE_REL_BASED_DIR64) continue;
      const UINT64 Offset = UINT64{Block->VirtualAddress} + (*Value & 0xFFF);
      const auto Loaded = Reader.ReadAt<UINT64>(Offset);
      if (!Loaded) return EFI_LOAD_ERROR;
      RETURN_IF_ERROR(Fixups.Append({ToPointer(Context.ImageAddress + Offset), *Loaded}));
    }
  }
  // The list must outlive boot services, so it moves into runtime memory.
  const UINTN ListSize = Fixups.size() * sizeof(RUNTIME_FIXUP);
  void* Storage = nullptr;
  RETURN_IF_ERROR(
      gBS->AllocatePool(EfiRuntimeServicesData, sizeof(RUNTIME_IMAGE) + ListSize, &Storage));
  auto* const Runtime = static_cast<RUNTIME_IMAGE*>(Storage);
  auto* const Copy = reinterpret_cast<RUNTIME_FIXUP*>(Runtime + 1);
  CopyMem(Copy, Fixups.data(), ListSize);
  *Runtime = {nullptr, Context.ImageAddress, {Copy, Fixups.size()}};
  Image.Runtime = Runtime;
  return EFI_SUCCESS;
}

EFI_STATUS LoadInto(const ByteSpan File, ImageRecord& Image) {
  PE_COFF_IMAGE_CONTEXT Context = ImageContextFor(File);
  RETURN_IF_ERROR(PeCoffLoaderGetImageInfo(Context));
  const auto Types = TypesFor(Context.ImageType);
  if (Context.Machine != EFI_IMAGE_MACHINE_X64 || !Types || Context.IsTeImage) {
    return EFI_UNSUPPORTED;
  }
  RETURN_IF_ERROR(PlaceImage(Context, Types->Code, Image));
  RETURN_IF_ERROR(PeCoffLoaderLoadImage(Context));
  RETURN_IF_ERROR(PeCoffLoaderRelocateImage(Context));
  if (Context.ImageType == EFI_IMAGE_SUBSYSTEM_EFI_RUNTIME_DRIVER) {
    RETURN_IF_ERROR(RecordFixups(Context, Image));
  }
  InvalidateCodeCacheRange(ToPointer(Context.ImageAddress), Context.ImageSize);

  Image.Subsystem = Context.ImageType;
  Image.Entry = reinterpret_cast<EFI_IMAGE_ENTRY_POINT>(Context.EntryPoint);
  Image.Info.ImageBase = ToPointer(Context.ImageAddress);
  Image.Info.ImageSize = Context.ImageSize;
  Image.Info.ImageCodeType = Types->Code;
  Image.Info.ImageDataType = Types->Data;
  Image.HiiPackages = Context.HiiResourceData != 0 ? ToPointer(Context.HiiResourceData) : nullptr;
  if (Context.PdbPointer != nullptr) {
    WriteDebugMessage(DEBUG_LOAD, "Loading driver at 0x%11p EntryPoint=0x%11p %a\n",
                      Context.ImageAddress, Context.EntryPoint, Context.PdbPointer);
  }
  return EFI_SUCCESS;
}

EFI_STATUS InstallImage(ImageRecord& Image) {
  EFI_STATUS Status = gBS->InstallMultipleProtocolInterfaces(
      &Image.Handle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid, &Image.Info,
      &kLoadedImageDevicePathProtocolGuid, Image.FullPath, nullptr);
  if (!EFI_ERROR(Status) && Image.HiiPackages != nullptr) {
    Status = gBS->InstallProtocolInterface(&Image.Handle, &EFI_HII_PACKAGE_LIST_PROTOCOL::kGuid,
                                           EFI_NATIVE_INTERFACE, Image.HiiPackages);
  }
  return Status;
}

// Takes the image out of the handle database and gives its memory back.
void FreeImage(ImageRecord& Image) {
  if (Image.Handle != nullptr) {
    CloseProtocolsOfAgent(Image.Handle);
    if (Image.HiiPackages != nullptr) {
      gBS->UninstallProtocolInterface(Image.Handle, &EFI_HII_PACKAGE_LIST_PROTOCOL::kGuid,
                                      Image.HiiPackages);
    }
    gBS->UninstallMultipleProtocolInterfaces(Image.Handle, &EFI_LOADED_IMAGE_PROTOCOL::kGuid,
                                             &Image.Info, &kLoadedImageDevicePathProtocolGuid,
                                             Image.FullPath, nullptr);
  }
  if (Image.PageCount != 0) gBS->FreePages(Image.Pages, Image.PageCount);
  if (Image.Info.FilePath != nullptr) ReleasePool(Image.Info.FilePath);
  if (Image.FullPath != nullptr) ReleasePool(Image.FullPath);
  if (Image.Runtime != nullptr) ReleasePool(Image.Runtime);
  if (Image.ExitData != nullptr) ReleasePool(Image.ExitData);
  if (Image.Return != nullptr) ReleasePool(Image.Return);
  if (mImages.FindIf([&](const ImageRecord& Other) { return &Other == &Image; }) != nullptr) {
    mImages.Remove(Image);
  }
  ReleasePool(&Image);
}

// Where the file came from: the device that holds it, and its path there.
EFI_STATUS Describe(ImageRecord& Image, const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE Device,
                    const EFI_DEVICE_PATH_PROTOCOL* Rest) {
  if (Path == nullptr) return EFI_SUCCESS;
  Image.FullPath = CopyPath(Path);
  if (Image.FullPath == nullptr) return EFI_OUT_OF_RESOURCES;
  Image.Info.DeviceHandle = Device;
  if (Rest != nullptr && (Image.Info.FilePath = CopyPath(Rest)) == nullptr) {
    return EFI_OUT_OF_RESOURCES;
  }
  return EFI_SUCCESS;
}

// A buffer from the caller still needs its device, when the path leads to one.
void FindDeviceOf(const EFI_DEVICE_PATH_PROTOCOL* Path, EFI_HANDLE& Device,
                  const EFI_DEVICE_PATH_PROTOCOL*& Rest) {
  Rest = Path;
  if (Path == nullptr ||
      EFI_ERROR(gBS->LocateDevicePath(&EFI_DEVICE_PATH_PROTOCOL::kGuid, &Rest, &Device))) {
    Device = nullptr;
    Rest = Path;
  }
}

void FinishRun(ImageRecord& Image, UINTN* ExitDataSize, CHAR16** ExitData) {
  mRunning = Image.Caller;
  if (ExitDataSize != nullptr && ExitData != nullptr) {
    *ExitDataSize = Image.ExitDataSize;
    *ExitData = std::exchange(Image.ExitData, nullptr);
  }
  // An application, or a driver that failed, is done with.
  if (Image.Subsystem == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION || EFI_ERROR(Image.ExitStatus)) {
    FreeImage(Image);
  } else {
    ReleasePool(std::exchange(Image.Return, nullptr));
  }
}

}  // namespace

EFI_STATUS InstallCoreImage(void* ImageBase, UINT64 ImageSize, const EFI_GUID& FileName) {
  auto* const Image = static_cast<ImageRecord*>(AllocZeroPool(sizeof(ImageRecord)));
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } const Path{{kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>, FileName}, kEndDevicePathNode};
  Image->Info = {EFI_LOADED_IMAGE_PROTOCOL_REVISION,
                 nullptr,
                 gST,
                 nullptr,
                 nullptr,
                 nullptr,
                 0,
                 nullptr,
                 ImageBase,
                 ImageSize,
                 EfiBootServicesCode,
                 EfiBootServicesData,
                 nullptr};
  Image->Info.FilePath = CopyPath(&Path.File.Header);
  Image->Subsystem = EFI_IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER;
  Image->IsStarted = true;
  mImages.PushBack(*Image);
  RETURN_IF_ERROR(InstallImage(*Image));
  gImageHandle = Image->Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI LoadImage(BOOLEAN BootPolicy, EFI_HANDLE Parent,
                            const EFI_DEVICE_PATH_PROTOCOL* Path, const void* Source,
                            UINTN SourceSize, EFI_HANDLE* Handle) {
  if (Handle == nullptr || FindImage(Parent) == nullptr) return EFI_INVALID_PARAMETER;
  if (Source == nullptr && Path == nullptr) return EFI_NOT_FOUND;
  if (Path != nullptr && DevicePathSize(Path) == 0) return EFI_INVALID_PARAMETER;

  PoolPtr<void> Owner;
  ByteSpan File;
  EFI_HANDLE Device = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Rest = nullptr;
  if (Source != nullptr) {
    FindDeviceOf(Path, Device, Rest);
    File = AsBytes(Source, SourceSize);
  } else {
    RETURN_IF_ERROR(ReadFileOfPath(BootPolicy, Path, Owner, File, Device, Rest));
  }

  auto* const Image = static_cast<ImageRecord*>(AllocZeroPool(sizeof(ImageRecord)));
  if (Image == nullptr) return EFI_OUT_OF_RESOURCES;
  Image->Info.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  Image->Info.ParentHandle = Parent;
  Image->Info.SystemTable = gST;
  EFI_STATUS Status = LoadInto(File, *Image);
  if (!EFI_ERROR(Status)) Status = Describe(*Image, Path, Device, Rest);
  if (!EFI_ERROR(Status)) Status = InstallImage(*Image);
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_LOAD | DEBUG_ERROR, "LoadImage: the image is refused: %r\n", Status);
    FreeImage(*Image);
    return Status;
  }
  mImages.PushBack(*Image);
  *Handle = Image->Handle;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI StartImage(EFI_HANDLE Handle, UINTN* ExitDataSize, CHAR16** ExitData) {
  ImageRecord* const Image = FindImage(Handle);
  if (Image == nullptr || Image->IsStarted) return EFI_INVALID_PARAMETER;
  Image->Return = static_cast<JUMP_BUFFER*>(AllocZeroPool(sizeof(JUMP_BUFFER)));
  if (Image->Return == nullptr) return EFI_OUT_OF_RESOURCES;
  Image->IsStarted = true;
  Image->Caller = mRunning;
  mRunning = Image;

  // Exit comes back here, from whatever depth of the image's stack.
  if (SetJump(Image->Return) == 0) {
    const EFI_STATUS Status = Image->Entry(Handle, gST);
    Exit(Handle, Status, 0, nullptr);
  }
  const EFI_STATUS Status = Image->ExitStatus;
  FinishRun(*Image, ExitDataSize, ExitData);
  return Status;
}

EFI_STATUS EFIAPI Exit(EFI_HANDLE Handle, EFI_STATUS Status, UINTN ExitDataSize, CHAR16* ExitData) {
  ImageRecord* const Image = FindImage(Handle);
  if (Image == nullptr || Image->PageCount == 0) return EFI_INVALID_PARAMETER;
  if (!Image->IsStarted) {
    FreeImage(*Image);
    return EFI_SUCCESS;
  }
  if (Image != mRunning) return EFI_INVALID_PARAMETER;
  Image->ExitStatus = Status;
  Image->ExitDataSize = ExitData != nullptr ? ExitDataSize : 0;
  Image->ExitData = ExitData;
  ResumeFromJumpBuffer(Image->Return, 1);
}

EFI_STATUS EFIAPI UnloadImage(EFI_HANDLE Handle) {
  ImageRecord* const Image = FindImage(Handle);
  if (Image == nullptr || Image->PageCount == 0) return EFI_INVALID_PARAMETER;
  if (Image->IsStarted) {
    if (Image->Info.Unload == nullptr) return EFI_UNSUPPORTED;
    RETURN_IF_ERROR(Image->Info.Unload(Handle));
  }
  FreeImage(*Image);
  return EFI_SUCCESS;
}

const RUNTIME_IMAGE* ListRuntimeImages() {
  const RUNTIME_IMAGE* First = nullptr;
  for (ImageRecord& Image : mImages) {
    if (Image.Runtime != nullptr) Image.Runtime->Next = std::exchange(First, Image.Runtime);
  }
  return First;
}

}  // namespace DxeCore
