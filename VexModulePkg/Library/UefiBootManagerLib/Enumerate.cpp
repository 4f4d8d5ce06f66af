// The automatic boot options: one for each bootable device, kept in step with BootOrder.
#include <Library/MemoryLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/LoadFile.h>
#include <Protocol/PlatformBootManager.h>
#include <Protocol/SimpleFileSystem.h>

#include "Internal.h"

namespace {

class Candidates {
 public:
  Candidates() = default;
  Candidates(const Candidates&) = delete;
  ~Candidates() {
    for (LOAD_OPTION_RECORD& Option : mOptions) BmFreeLoadOption(&Option);
  }

  void Add(EFI_HANDLE Handle) {
    const PoolString Description = PoolString::Adopt(BmMakeBootDescription(Handle));
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    if (!Description || Path == nullptr) return;
    LOAD_OPTION_RECORD Option{};
    const EFI_STATUS Status = BmInitLoadOption(
        &Option, LOAD_OPTION_NUMBER_UNASSIGNED, LoadOptionTypeBoot, LOAD_OPTION_ACTIVE,
        Description.CStr(), Path, reinterpret_cast<const UINT8*>(&kAutoCreatedOptionGuid),
        sizeof kAutoCreatedOptionGuid);
    ASSERT_EFI_ERROR(Status);
    const EFI_STATUS Grown = mOptions.Append(Option);
    ASSERT_EFI_ERROR(Grown);
    if (EFI_ERROR(Grown)) BmFreeLoadOption(&Option);
  }

  // The first of each group of equal descriptions keeps it; the others get " 2", " 3", ...
  void MakeDescriptionsUnique() {
    PoolVector<bool> Visited;
    ASSERT_SUCCEEDS(Visited.Resize(mOptions.size()));
    for (UINTN First = 0; First < mOptions.size(); ++First) {
      if (Visited[First]) continue;
      Visited[First] = true;
      const std::u16string_view Shared{mOptions[First].Description};
      UINTN Counter = 2;
      for (UINTN Later = First + 1; Later < mOptions.size(); ++Later) {
        if (Visited[Later] || Shared != mOptions[Later].Description) continue;
        Visited[Later] = true;
        PoolString Numbered = Formatted(u"%s %d", mOptions[First].Description, Counter++);
        if (!Numbered) continue;
        ReleasePool(mOptions[Later].Description);
        mOptions[Later].Description = Numbered.Release();
      }
    }
  }

  LOAD_OPTION_RECORD* Release(UINTN& Count) {
    Count = mOptions.size();
    return mOptions.Release();
  }

 private:
  PoolVector<LOAD_OPTION_RECORD> mOptions;
};

bool IsAutoCreated(const LOAD_OPTION_RECORD& Option) {
  return Option.OptionalDataSize == sizeof(EFI_GUID) &&
         CompareMem(Option.OptionalData, &kAutoCreatedOptionGuid, sizeof(EFI_GUID)) == 0 &&
         DevicePathType(Option.FilePath) != BBS_DEVICE_PATH;
}

void AddBlockDevices(Candidates& Found) {
  const PoolVector<EFI_HANDLE> Handles = BmHandlesWith(EFI_BLOCK_IO_PROTOCOL::kGuid);
  for (const bool Removable : {true, false}) {
    for (const EFI_HANDLE Handle : Handles) {
      EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
      if (EFI_ERROR(HandleProtocol(Handle, BlockIo)) || BlockIo->Media->LogicalPartition ||
          BlockIo->Media->RemovableMedia != Removable) {
        continue;
      }
      Found.Add(Handle);
    }
  }
}

void AddFileSystemsWithoutDisk(Candidates& Found) {
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid)) {
    EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
    if (EFI_ERROR(HandleProtocol(Handle, BlockIo))) Found.Add(Handle);
  }
}

void AddLoadFileDevices(Candidates& Found) {
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_LOAD_FILE_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    if (Path != nullptr && !BmIsOwnFvFilePath(Path)) Found.Add(Handle);
  }
}

}  // namespace

LOAD_OPTION_RECORD* BmEnumerateAutoBootOptions(UINTN* Count) {
  Candidates Found;
  AddBlockDevices(Found);
  AddFileSystemsWithoutDisk(Found);
  AddLoadFileDevices(Found);
  Found.MakeDescriptionsUnique();
  LOAD_OPTION_RECORD* Options = Found.Release(*Count);

  auto* const Platform = LocateProtocolOrNull<PLATFORM_BOOT_MANAGER_PROTOCOL>();
  LOAD_OPTION_RECORD* Updated = nullptr;
  UINTN UpdatedCount = 0;
  if (Platform != nullptr &&
      !EFI_ERROR(Platform->RefreshAllBootOptions(Options, *Count, &Updated, &UpdatedCount))) {
    if (Options != nullptr) BmFreeLoadOptions(Options, *Count);
    Options = Updated;
    *Count = UpdatedCount;
  }
  return Options;
}

void BmRefreshAutoBootOptions() {
  if (BmLegacyHooks.Refresh != nullptr) BmLegacyHooks.Refresh();
  OwnedOptions Found;
  Found.Items = BmEnumerateAutoBootOptions(&Found.Count);
  const OwnedOptions Stored = OwnedOptions::BootOptions();

  for (const LOAD_OPTION_RECORD& Option : Stored) {
    if (IsAutoCreated(Option) && BmFindLoadOption(&Option, Found.Items, Found.Count) < 0) {
      ASSERT_SUCCEEDS(BmDeleteLoadOptionVariable(Option.OptionNumber, LoadOptionTypeBoot));
    }
  }
  for (UINTN Index = 0; Index < Found.Count; ++Index) {
    LOAD_OPTION_RECORD& Option = Found.Items[Index];
    if (BmFindLoadOption(&Option, Stored.Items, Stored.Count) >= 0) continue;
    const EFI_STATUS Status = BmAddLoadOptionToOrder(&Option);
    if (EFI_ERROR(Status)) {
      WriteDebugMessage(DEBUG_ERROR, "[Bds] The boot option \"%s\" cannot be stored - %r\n",
                        Option.Description, Status);
    }
  }
}
