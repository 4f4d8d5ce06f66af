// The setup page: its callback, the list of disks and the disks that it creates.
#include "Page.h"

#include <Guid/FileInfo.h>
#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/FileExplorerLib.h>
#include <Library/FileHandleLib.h>
#include <Library/HiiOpCodeLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/SimpleTextInput.h>
#include <Support/Record.h>
#include <Support/ScopeExit.h>

namespace {

constexpr UINTN kPopUpAttribute = 0x17;  // Light grey on blue.
constexpr UINTN kListEntryLength = 128;

RAM_DISK_FORM_PRIVATE* mPrivate = nullptr;

// Repeats until the user presses Enter.
void ShowError(const CHAR16* Message) {
  EFI_INPUT_KEY Key{};
  do {
    ShowPopUpLines(kPopUpAttribute, &Key, {u"", Message, u"Press ENTER to continue ...", u""});
  } while (Key.UnicodeChar != CHAR_CARRIAGE_RETURN);
}

// Opens the file at Path read-only, one directory at a time; null on any failure.
EFI_FILE_PROTOCOL* OpenFileAt(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  EFI_HANDLE Device = nullptr;
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  if (EFI_ERROR(gBS->LocateDevicePath(&EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, &Path, &Device)) ||
      EFI_ERROR(gBS->HandleProtocol(Device, &EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid,
                                    reinterpret_cast<void**>(&FileSystem)))) {
    return nullptr;
  }
  EFI_FILE_PROTOCOL* Current = nullptr;
  if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Current))) return nullptr;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (Node->Type != MEDIA_DEVICE_PATH || Node->SubType != MEDIA_FILEPATH_DP) break;
    // The name may lie at an odd address: it is copied out before use.
    const UINTN NodeLength = GetDevicePathNodeLength(Node);
    if (NodeLength < sizeof(EFI_DEVICE_PATH_PROTOCOL)) break;
    const UINTN NameSize = NodeLength - sizeof(EFI_DEVICE_PATH_PROTOCOL);
    PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::Zeroed(NameSize + sizeof(CHAR16));
    if (!Name) break;
    CopyMem(Name.Get(), reinterpret_cast<const UINT8*>(Node) + sizeof(*Node), NameSize);
    EFI_FILE_PROTOCOL* Next = nullptr;
    const EFI_STATUS Status = Current->Open(Current, &Next, Name.Get(), EFI_FILE_MODE_READ, 0);
    Current->Close(Current);
    if (EFI_ERROR(Status)) return nullptr;
    Current = Next;
  }
  return Current;
}

void CreateFromChosenFile(RAM_DISK_FORM_PRIVATE& Private) {
  PoolDevicePath Path;
  if (EFI_ERROR(RamDiskChooseFile(Path)) || !Path) return;
  EFI_FILE_PROTOCOL* File = OpenFileAt(Path.Get());
  if (File == nullptr) return;
  const EFI_STATUS Status = RamDiskCreateFromForm(0, File, Private.NewDiskMemoryType);
  File->Close(File);
  if (!EFI_ERROR(Status)) RamDiskUpdateList(Private);
}

void RemoveMarkedDisks() {
  for (RAM_DISK_INSTANCE& Disk : mRamDiskList) {
    if (Disk.MarkedForRemoval) RamDiskUnregister(Disk.DevicePath.Get());
  }
}

EFI_STATUS OnChanged(RAM_DISK_FORM_PRIVATE& Private, EFI_QUESTION_ID Question,
                     const EFI_IFR_TYPE_VALUE& Value, EFI_BROWSER_ACTION_REQUEST& Request) {
  switch (Question) {
    case kRemoveSelected:
      RemoveMarkedDisks();
      RamDiskUpdateList(Private);
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
      break;
    case kNewSize:
      Private.NewDiskSize = Value.u64;
      break;
    case kCreateAndExit:
      if (!EFI_ERROR(
              RamDiskCreateFromForm(Private.NewDiskSize, nullptr, Private.NewDiskMemoryType))) {
        RamDiskUpdateList(Private);
        Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      }
      break;
    case kDiscardAndExit:
      Request = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
      break;
    case kMemoryType:
      Private.NewDiskMemoryType = Value.u8;
      break;
    default:
      if (Question >= kFirstListEntry && Question <= kLastListEntry) {
        for (RAM_DISK_INSTANCE& Disk : mRamDiskList) {
          if (Disk.ListQuestionId == Question) Disk.MarkedForRemoval = Value.u8 != 0;
        }
      }
      break;
  }
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI RamDiskCallback(const EFI_HII_CONFIG_ACCESS_PROTOCOL* This,
                                  EFI_BROWSER_ACTION Action, EFI_QUESTION_ID Question,
                                  UINT8 /*Type*/, EFI_IFR_TYPE_VALUE* Value,
                                  EFI_BROWSER_ACTION_REQUEST* Request) {
  if (This == nullptr || Value == nullptr || Request == nullptr) return EFI_INVALID_PARAMETER;
  RAM_DISK_FORM_PRIVATE& Private = RecordOf<&RAM_DISK_FORM_PRIVATE::ConfigAccess>(This);
  switch (Action) {
    case EFI_BROWSER_ACTION_RETRIEVE:
      if (Question == kNewSize) {
        Value->u64 = Private.NewDiskSize = kDefaultDiskSize;
      } else if (Question == kMemoryType) {
        Value->u8 = Private.NewDiskMemoryType = kBootServicesDisk;
      } else {
        return EFI_UNSUPPORTED;
      }
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_FORM_OPEN:
      if (Question != kCreateFromFile) return EFI_UNSUPPORTED;
      RamDiskUpdateList(Private);
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGING:
      if (Question == kCreateFromFile) CreateFromChosenFile(Private);
      return EFI_SUCCESS;
    case EFI_BROWSER_ACTION_CHANGED:
      return OnChanged(Private, Question, *Value, *Request);
    default:
      return EFI_UNSUPPORTED;
  }
}

// Pool of the page's memory types; null for another type.
void* AllocateDisk(UINT64 Size, UINT8 MemoryType) {
  if (Size > SIZE_MAX) return nullptr;
  switch (MemoryType) {
    case kBootServicesDisk:
      return AllocPoolOfType(Size, EfiBootServicesData);
    case kReservedDisk:
      return AllocPoolOfType(Size, EfiReservedMemoryType);
    default:
      return nullptr;
  }
}

}  // namespace

EFI_STATUS RamDiskCreateFromForm(UINT64 Size, EFI_FILE_PROTOCOL* File, UINT8 MemoryType) {
  if (File != nullptr) {
    const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(File);
    if (!Info) {
      ShowError(u"Not enough memory to get the file information!");
      return EFI_OUT_OF_RESOURCES;
    }
    Size = Info->FileSize;
  }
  void* const Memory = AllocateDisk(Size, MemoryType);
  if (Memory == nullptr) {
    ShowError(u"Not enough memory to create the RAM disk!");
    return EFI_OUT_OF_RESOURCES;
  }
  // The memory is the disk's only once it is registered.
  ScopeExit FreeMemory{[Memory] { ReleasePool(Memory); }};
  if (File != nullptr) {
    UINTN Read = Size;
    if (EFI_ERROR(File->Read(File, &Read, Memory)) || Read < Size) {
      ShowError(u"File content read error!");
      return EFI_DEVICE_ERROR;
    }
  }
  PoolDevicePath Path;
  const EFI_STATUS Status =
      RamDiskRegister(ToAddress(Memory), Size, &kVirtualDiskGuid, nullptr, Path.Put());
  if (EFI_ERROR(Status)) {
    ShowError(u"Fail to register the newly created RAM disk!");
    return Status;
  }
  FreeMemory.Dismiss();
  mRamDiskList.Last()->OwnsMemory = true;
  return EFI_SUCCESS;
}

void RamDiskUpdateList(RAM_DISK_FORM_PRIVATE& Private) {
  HiiFormUpdate Update{kListStartLabel, kListEndLabel};
  ASSERT(static_cast<bool>(Update));
  if (!Update) return;
  UINTN Index = 0;
  for (RAM_DISK_INSTANCE& Disk : mRamDiskList) {
    Disk.MarkedForRemoval = false;
    Disk.ListQuestionId = static_cast<EFI_QUESTION_ID>(kFirstListEntry + Index);
    CHAR16 Text[kListEntryLength];
    UnicodeFormatFromAscii(Text, "  RAM Disk %d: [0x%lx, 0x%lx]\n", Index, Disk.Base,
                           Disk.Base + Disk.Size - 1);
    const EFI_STRING_ID Prompt = HiiStoreString(Private.Page.HiiHandle, 0, Text);
    ASSERT(Prompt != 0);
    HiiAppendCheckBoxOpCode(*Update,
                            {Disk.ListQuestionId, Prompt, Str::SelectForRemove, Ifr::kCallback});
    ++Index;
  }
  Update.Apply(Private.Page.HiiHandle, kRamDiskFormSetGuid, kMainForm);
}

EFI_STATUS RamDiskSetUpPage(EFI_HANDLE /*ImageHandle*/) {
  auto Private = MakePool<RAM_DISK_FORM_PRIVATE>();
  if (!Private) return EFI_OUT_OF_RESOURCES;
  Private->ConfigAccess = {NoVarstoreExtractConfig, NoVarstoreRouteConfig, RamDiskCallback};
  RETURN_IF_ERROR(Private->Page.Publish(kRamDiskFormSetGuid, Private->ConfigAccess,
                                        kRamDiskFormSetGuid, {kRamDiskStrings, kRamDiskForms}));
  mPrivate = Private.Release();
  return EFI_SUCCESS;
}

void* RamDiskPagePrivate() { return mPrivate; }

void RamDiskRemovePage() {
  if (mPrivate == nullptr) return;
  mPrivate->Page.Withdraw();
  const PoolPtr<RAM_DISK_FORM_PRIVATE> Freed{std::exchange(mPrivate, nullptr)};
}

EFI_STATUS RamDiskChooseFile(PoolDevicePath& File) {
  return BrowseForFile(nullptr, nullptr, nullptr, File);
}
