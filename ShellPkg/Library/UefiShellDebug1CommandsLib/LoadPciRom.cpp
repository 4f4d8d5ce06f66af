// loadpcirom: loads and starts the UEFI drivers of PCI option ROM files, then connects every
// controller.
#include <Library/DevicePathLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Decompress.h>
#include <Support/List.h>
#include <Support/ScopeExit.h>

#include "Debug1Commands.h"
#include "FileCommon.h"
#include "FirmwareStrings.h"
#include "PciRomWalk.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {{u"-nc", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"loadpcirom", kFlags);
using FileList = ListRange<&EFI_SHELL_FILE_INFO::Link>;

// The PE image of Driver, expanded when it is compressed; false when that fails.
bool Expand(const PciRomDriver& Driver, PoolPtr<UINT8>& Owned, ByteSpan& Image) {
  Image = Driver.Image;
  if (!Driver.Compressed) return true;
  void* Interface = nullptr;
  if (EFI_ERROR(gBS->LocateProtocol(&EFI_DECOMPRESS_PROTOCOL::kGuid, nullptr, &Interface))) {
    return false;
  }
  auto* const Decompressor = static_cast<EFI_DECOMPRESS_PROTOCOL*>(Interface);
  const auto Size = static_cast<UINT32>(Driver.Image.size());
  UINT32 Original = 0, ScratchSize = 0;
  if (EFI_ERROR(Decompressor->GetInfo(Decompressor, Driver.Image.data(), Size, &Original,
                                      &ScratchSize))) {
    return false;
  }
  Owned = PoolPtr<UINT8>::Zeroed(Original + 1);
  const auto Scratch = PoolPtr<UINT8>::Zeroed(ScratchSize + 1);
  if (!Owned || !Scratch ||
      EFI_ERROR(Decompressor->Decompress(Decompressor, Driver.Image.data(), Size, Owned.Get(),
                                         Original, Scratch.Get(), ScratchSize))) {
    return false;
  }
  Image = AsBytes(Owned.Get(), Original);
  return true;
}

EFI_STATUS StartDriver(const CHAR16* FileName, const PciRomDriver& Driver) {
  PoolPtr<UINT8> Owned;
  ByteSpan Image;
  if (!Expand(Driver, Owned, Image)) return EFI_NOT_FOUND;
  PoolString Name;
  Name.AppendFormat(u"%s[%d]", FileName, Driver.Index);
  const PoolDevicePath Path = BuildFileDevicePath(nullptr, Name ? Name.CStr() : FileName);
  EFI_HANDLE Loaded = nullptr;
  EFI_STATUS Status = gBS->LoadImage(true, gImageHandle, Path.Get(),
                                     const_cast<UINT8*>(Image.data()), Image.size(), &Loaded);
  if (EFI_ERROR(Status)) {
    if (Status == EFI_SECURITY_VIOLATION && Loaded != nullptr) gBS->UnloadImage(Loaded);
    Debug1Print(Debug1Str::RomNotLoaded, u"loadpcirom", FileName, Driver.Index);
    return EFI_NOT_FOUND;
  }
  Status = gBS->StartImage(Loaded, nullptr, nullptr);
  if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::RomNotStarted, u"loadpcirom", FileName, Driver.Index);
    return EFI_NOT_FOUND;
  }
  return EFI_SUCCESS;
}

}  // namespace

// Loads and starts every UEFI driver of one ROM file. EFI_SUCCESS once one has started, else
// EFI_NOT_FOUND.
EFI_STATUS LoadPciRomImages(const CHAR16* FileName, const void* RomBuffer, UINTN RomSize) {
  EFI_STATUS Status = EFI_NOT_FOUND;
  UINTN Index = 0;
  const PciRomEnd End =
      PciRomWalk(AsBytes(RomBuffer, RomSize), Index, [&](const PciRomDriver& Driver) {
        if (!EFI_ERROR(StartDriver(FileName, Driver))) Status = EFI_SUCCESS;
      });
  if (End == PciRomEnd::Corrupt) Debug1Print(Debug1Str::RomCorrupt, u"loadpcirom", FileName, Index);
  return Status;
}

namespace {

SHELL_STATUS LoadFile(const EFI_SHELL_FILE_INFO& Entry) {
  if (EFI_ERROR(Entry.Status) || Entry.Handle == nullptr) {
    Debug1Print(Debug1Str::CannotOpen, u"loadpcirom", Entry.FullName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Entry.Info != nullptr && (Entry.Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Debug1Print(Debug1Str::NoDirectories, u"loadpcirom", Entry.FullName);
    return SHELL_INVALID_PARAMETER;
  }
  PoolPtr<UINT8> Rom;
  UINT64 Size = 0;
  const EFI_STATUS Read = Debug1ReadWholeFile(Entry.Handle, Rom, Size);
  if (Read == EFI_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::NoMemory, u"loadpcirom");
    return SHELL_OUT_OF_RESOURCES;
  }
  if (EFI_ERROR(Read)) {
    Debug1Print(Debug1Str::ReadError, u"loadpcirom", Entry.FullName);
    return SHELL_INVALID_PARAMETER;
  }
  const EFI_STATUS Status = LoadPciRomImages(Entry.FullName, Rom.Get(), static_cast<UINTN>(Size));
  Debug1Print(Debug1Str::RomLoadResult, Entry.FullName, Status);
  return SHELL_SUCCESS;
}

void ConnectAll() {
  PoolPtr<EFI_HANDLE> Handles;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->LocateHandleBuffer(AllHandles, nullptr, nullptr, &Count, Handles.Put()))) {
    return;
  }
  for (UINTN Index = 0; Index < Count && !ShellLibBreakRequested(); ++Index) {
    gBS->ConnectController(Handles[Index], nullptr, nullptr, true);
  }
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdLoadpcirom(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    if (Params.PositionalCount() < 2) {
      Debug1Print(Debug1Str::TooFew, u"loadpcirom");
      return SHELL_INVALID_PARAMETER;
    }
    EFI_SHELL_FILE_INFO* List = nullptr;
    const ScopeExit Free{[&List] {
      if (List != nullptr) ShellLibFreeFileList(&List);
    }};
    for (UINTN Index = 1; Index < Params.PositionalCount(); ++Index) {
      const EFI_STATUS Status =
          ShellLibOpenFileList(Params.Positional(Index), EFI_FILE_MODE_READ, &List);
      if (EFI_ERROR(Status)) {
        Debug1Print(Debug1Str::CannotOpen, u"loadpcirom", Params.Positional(Index));
        return SHELL_ACCESS_DENIED;
      }
    }
    if (List == nullptr || IsListEmpty(&List->Link)) {
      Debug1Print(Debug1Str::FileNotSpecified, u"loadpcirom");
      return SHELL_NOT_FOUND;
    }
    SHELL_STATUS Result = SHELL_SUCCESS;
    for (const EFI_SHELL_FILE_INFO& Entry : FileList{List->Link}) {
      if (ShellLibBreakRequested()) break;
      const SHELL_STATUS Status = LoadFile(Entry);
      if (Status != SHELL_SUCCESS) Result = Status;
    }
    if (!Params.HasFlag(u"-nc")) ConnectAll();
    return Result;
  });
}
