// Booting one boot option: its number and BootCurrent, the hand-off preparations, the expansion of
// its path to a file, and loading and starting that file.
#include <Guid/EventGroup.h>
#include <IndustryStandard/PeImage.h>
#include <Library/FileHandleLib.h>
#include <Library/MemoryLib.h>
#include <Library/ReportStatusCodeLib.h>
#include <Pi/FirmwareFile.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/RamDisk.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/ByteReader.h>
#include <Support/ScopeExit.h>

#include "Internal.h"

BM_LEGACY_HOOKS BmLegacyHooks{};

namespace {

constexpr EFI_STATUS_CODE_VALUE kReadyToBootEvent = EFI_SOFTWARE_DXE_BS_DRIVER | 0x1001;
constexpr EFI_STATUS_CODE_VALUE kBootOptionLoadError = 0x1002;
constexpr EFI_STATUS_CODE_VALUE kBootOptionFailed = 0x1003;
constexpr EFI_STATUS_CODE_VALUE kLoadImageStart = EFI_SOFTWARE_DXE_BS_DRIVER | 0x8000;
constexpr EFI_STATUS_CODE_VALUE kStartImageStart = EFI_SOFTWARE_DXE_BS_DRIVER | 0x8001;
constexpr EFI_STATUS_CODE_VALUE kVariableWriteFailed = EFI_SOFTWARE_DXE_BS_DRIVER | 0x8002;

constexpr EFI_GUID kVariableWriteErrorGuid = "F6EE6DBB-D67F-4EA0-8B96-6A71B19D84AD"_guid;
// An interface that wants to hear when a boot option returns.
constexpr EFI_GUID kBootReturnNotifyGuid = "CDEA2BD3-FC25-4C1C-B97C-B31186064990"_guid;
struct BOOT_RETURN_NOTIFY {
  EFI_STATUS(EFIAPI* Notify)(BOOT_RETURN_NOTIFY* This, void* Context, UINTN, UINTN, UINTN, UINTN);
};

constexpr UINTN kBootWatchdogSeconds = 300;
constexpr UINT32 kFirstReadyToBootRevision = 0x20000;

// The variable-write error's extended data; the name and the data follow it.
struct VariableWriteError {
  EFI_GUID VariableGuid;
  UINTN NameSize;
  UINTN DataSize;
  EFI_STATUS SetStatus;
  UINT32 Attributes;
};
constexpr UINTN kVariableWriteErrorHeaderSize = 48;
static_assert(sizeof(VariableWriteError) <= kVariableWriteErrorHeaderSize);

// The boot-failure codes' extended data: four zero bytes, then the status.
#pragma pack(push, 1)
struct BootFailure {
  UINT32 Reserved;
  EFI_STATUS Status;
};
#pragma pack(pop)
static_assert(sizeof(BootFailure) == 12);

void ReportProgress(EFI_STATUS_CODE_VALUE Value) {
  ReportStatusCodeViaProtocol(EFI_PROGRESS_CODE, Value, &kFrontDeskFileGuid, nullptr);
}

void BmReportBootFailureCode(EFI_STATUS_CODE_VALUE ErrorCode, EFI_STATUS FailureStatus) {
  const BootFailure Data{0, FailureStatus};
  ReportStatusCodeExData(EFI_ERROR_CODE | EFI_ERROR_MINOR, EFI_SOFTWARE_DXE_BS_DRIVER | ErrorCode,
                         &kStatusCodeSpecificDataGuid, &Data, sizeof Data);
}

// The number under which the record boots: its own when its variable still matches, that of an
// equal stored option, or a temporary one, which stays outside BootOrder. Empty when there are no
// variable services at all, so that the boot goes on without a Boot#### variable.
EFI_STATUS FindBootNumber(const LOAD_OPTION_RECORD& Record, std::optional<UINT16>& Number) {
  if (Record.OptionNumber != LOAD_OPTION_NUMBER_UNASSIGNED) {
    OwnedOption Stored;
    const OptionName Name{LoadOptionTypeBoot, Record.OptionNumber};
    if (!EFI_ERROR(BmReadLoadOption(Name.CStr(), &kGlobalVariableGuid, &Stored.Record)) &&
        BmFindLoadOption(&Record, &Stored.Record, 1) == 0) {
      Number = static_cast<UINT16>(Record.OptionNumber);
      return EFI_SUCCESS;
    }
  }
  const OwnedOptions Stored = OwnedOptions::BootOptions();
  if (const INTN Index = BmFindLoadOption(&Record, Stored.Items, Stored.Count); Index >= 0) {
    Number = static_cast<UINT16>(Stored.Items[Index].OptionNumber);
    return EFI_SUCCESS;
  }

  UINTN Free = 0;
  EFI_STATUS Status = BmFindFreeOptionNumber(LoadOptionTypeBoot, &Free);
  if (!EFI_ERROR(Status)) {
    LOAD_OPTION_RECORD Temporary = Record;
    Temporary.OptionNumber = Free;
    Status = BmWriteLoadOptionVariable(&Temporary);
  }
  if (Status == EFI_NOT_AVAILABLE_YET) {
    WriteDebugMessage(DEBUG_ERROR,
                      "[Bds] No variable services (%r): booting without Boot#### or BootCurrent\n",
                      Status);
    return EFI_SUCCESS;
  }
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "[Bds] Failed to create Boot#### for a temporary boot - %r!\n",
                      Status);
    return Status;
  }
  Number = static_cast<UINT16>(Free);
  return EFI_SUCCESS;
}

void EFIAPI IgnoreEvent(EFI_EVENT, void*) {}

void SignalReadyToBoot() {
  if (gST->Hdr.Revision < kFirstReadyToBootRevision) {
    WriteDebugMessage(DEBUG_ERROR, "EFI1.1 can't support ReadyToBootEvent!");
    ASSERT_UNREACHABLE();
    return;
  }
  EFI_EVENT Event = nullptr;
  if (EFI_ERROR(gBS->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, IgnoreEvent, nullptr,
                                   &kEventReadyToBootGuid, &Event))) {
    return;
  }
  gBS->SignalEvent(Event);
  gBS->CloseEvent(Event);
}

bool IsLoadableImage(ByteSpan File) {
  constexpr UINTN kSmallestImage = 64;
  constexpr UINTN kPeHeaderOffsetAt = 0x3C;
  constexpr UINTN kPeHeaderReach = 0x108;
  constexpr UINTN kMagicAt = 0x18;
  constexpr UINTN kSubsystemAt = 0x5C;
  const ByteReader Reader{File};
  if (File.size() < kSmallestImage || Reader.ReadAt<UINT16>(0) != EFI_IMAGE_DOS_SIGNATURE) {
    return false;
  }
  const UINT32 PeHeader = *Reader.ReadAt<UINT32>(kPeHeaderOffsetAt);
  if (PeHeader >= File.size() || PeHeader + kPeHeaderReach > File.size()) return false;
  const UINT16 Magic = *Reader.ReadAt<UINT16>(PeHeader + kMagicAt);
  return Reader.ReadAt<UINT32>(PeHeader) == EFI_IMAGE_NT_SIGNATURE &&
         (Magic == EFI_IMAGE_NT_OPTIONAL_HDR32_MAGIC ||
          Magic == EFI_IMAGE_NT_OPTIONAL_HDR64_MAGIC) &&
         Reader.ReadAt<UINT16>(PeHeader + kSubsystemAt) == EFI_IMAGE_SUBSYSTEM_EFI_APPLICATION;
}

// A file-path node's name, which need not be aligned.
PoolString FileNodeName(const EFI_DEVICE_PATH_PROTOCOL* Node) {
  const UINTN Bytes = GetDevicePathNodeLength(Node) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  PoolString Name;
  if (EFI_ERROR(Name.Reserve(Bytes / sizeof(CHAR16)))) return Name;
  CopyMem(Name.Get(), AtOffset<void>(Node, sizeof(EFI_DEVICE_PATH_PROTOCOL)), Bytes & ~UINTN{1});
  Name.Get()[Bytes / sizeof(CHAR16)] = 0;
  Name.Remeasure();
  return Name;
}

struct FileHandle {
  FileHandle() = default;
  FileHandle(const FileHandle&) = delete;
  ~FileHandle() {
    if (File != nullptr) File->Close(File);
  }
  EFI_FILE_PROTOCOL* File = nullptr;
};

EFI_STATUS ReadFromFileSystem(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Remaining,
                              PoolBytes& File) {
  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL* FileSystem = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Handle, FileSystem));
  FileHandle Current;
  RETURN_IF_ERROR(FileSystem->OpenVolume(FileSystem, &Current.File));
  const PoolDevicePath Path = UtilDuplicateDevicePath(Remaining);
  if (!Path) return EFI_OUT_OF_RESOURCES;
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path.Get()}) {
    if (!BmFirstNodeIs(Node, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) return EFI_UNSUPPORTED;
    const PoolString Name = FileNodeName(Node);
    if (!Name) return EFI_OUT_OF_RESOURCES;
    FileHandle Next;
    RETURN_IF_ERROR(
        Current.File->Open(Current.File, &Next.File, Name.CStr(), EFI_FILE_MODE_READ, 0));
    std::swap(Current.File, Next.File);
  }
  const PoolPtr<EFI_FILE_INFO> Info = FileHandleQueryInfo(Current.File);
  if (!Info) return EFI_DEVICE_ERROR;
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) return EFI_UNSUPPORTED;
  RETURN_IF_ERROR(File.Resize(Info->FileSize));
  UINTN Size = File.size();
  RETURN_IF_ERROR(Current.File->Read(Current.File, &Size, File.data()));
  return File.Resize(Size);
}

EFI_STATUS ReadFromLoadFile(EFI_HANDLE Handle, const EFI_DEVICE_PATH_PROTOCOL* Remaining,
                            PoolBytes& File) {
  EFI_LOAD_FILE_PROTOCOL* LoadFile = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Handle, LoadFile));
  UINTN Size = 0;
  EFI_STATUS Status = LoadFile->LoadFile(LoadFile, Remaining, true, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  RETURN_IF_ERROR(File.Resize(Size));
  RETURN_IF_ERROR(LoadFile->LoadFile(LoadFile, Remaining, true, &Size, File.data()));
  return File.Resize(Size);
}

EFI_STATUS ReadFromVolume(EFI_HANDLE Handle, const EFI_GUID& Name, PoolBytes& File) {
  EFI_FIRMWARE_VOLUME2_PROTOCOL* Volume = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Handle, Volume));
  void* Buffer = nullptr;
  UINTN Size = 0;
  UINT32 Authentication = 0;
  EFI_STATUS Status =
      Volume->ReadSection(Volume, &Name, EFI_SECTION_PE32, 0, &Buffer, &Size, &Authentication);
  if (EFI_ERROR(Status)) {
    UINT8 Type = 0;
    UINT32 Attributes = 0;
    Status = Volume->ReadFile(Volume, &Name, &Buffer, &Size, &Type, &Attributes, &Authentication);
  }
  RETURN_IF_ERROR(Status);
  File = PoolBytes::Adopt(static_cast<UINT8*>(Buffer), Size);
  return EFI_SUCCESS;
}

// The file behind a full path, from a firmware volume, a file system or a load-file device.
PoolBytes ReadBootFile(const EFI_DEVICE_PATH_PROTOCOL* FullPath) {
  PoolBytes File;
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (!EFI_ERROR(BmLocate(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, FullPath, Handle, &Remaining))) {
    if (const EFI_GUID* const Name = GetFvFileNameGuid(Remaining)) {
      if (EFI_ERROR(ReadFromVolume(Handle, *Name, File))) File = {};
      return File;
    }
  }
  if (!EFI_ERROR(BmLocate(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, FullPath, Handle, &Remaining))) {
    if (EFI_ERROR(ReadFromFileSystem(Handle, Remaining, File))) File = {};
    return File;
  }
  if (!EFI_ERROR(BmLocate(EFI_LOAD_FILE_PROTOCOL::kGuid, FullPath, Handle, &Remaining))) {
    if (EFI_ERROR(ReadFromLoadFile(Handle, Remaining, File))) File = {};
  }
  return File;
}

// Walks the expansions of the option's path to the first that gives an application.
PoolDevicePath FindBootFile(const LOAD_OPTION_RECORD& Record, PoolBytes& File) {
  BmConnectDevicePath(Record.FilePath, nullptr);
  PoolDevicePath FullPath;
  for (;;) {
    FullPath = PoolDevicePath{BmExpandNextDevicePath(Record.FilePath, FullPath.Get())};
    if (!FullPath) return FullPath;
    File = ReadBootFile(FullPath.Get());
    if (File.empty()) continue;
    if (IsLoadableImage({File.data(), File.size()})) return FullPath;
    if (const PoolDevicePath RamDisk = BmGetRamDiskDevicePath(Record.FilePath)) {
      BmDestroyRamDisk(RamDisk.Get());
    }
    File = {};
  }
}

// Loads the option's file. On failure the record holds the status.
EFI_HANDLE LoadBootImage(LOAD_OPTION_RECORD& Record, PoolDevicePath& RamDisk) {
  PoolBytes File;
  PoolDevicePath FullPath = FindBootFile(Record, File);
  WriteDebugMessage(DEBUG_INFO, "[Bds] Expand ");
  BmDebugPrintDevicePath(Record.FilePath);
  WriteDebugMessage(DEBUG_INFO, " -> ");
  if (FullPath) BmDebugPrintDevicePath(FullPath.Get());
  WriteDebugMessage(DEBUG_INFO, "\n");

  EFI_STATUS Status = EFI_NOT_FOUND;
  EFI_HANDLE Image = nullptr;
  if (FullPath) {
    RamDisk = BmGetRamDiskDevicePath(FullPath.Get());
    ReportProgress(kLoadImageStart);
    Status = gBS->LoadImage(true, gImageHandle, FullPath.Get(), File.data(), File.size(), &Image);
    if (EFI_ERROR(Status)) {
      if (Status == EFI_SECURITY_VIOLATION) gBS->UnloadImage(Image);
      if (RamDisk) BmDestroyRamDisk(RamDisk.Get());
      Image = nullptr;
    }
  }
  if (Image == nullptr) {
    BmReportBootFailureCode(kBootOptionLoadError, Status);
    Record.Status = Status;
  }
  return Image;
}

void NotifyBootReturned() {
  auto* const Notify =
      static_cast<BOOT_RETURN_NOTIFY*>(LocateProtocolOrNull(kBootReturnNotifyGuid));
  if (Notify != nullptr) ASSERT_SUCCEEDS(Notify->Notify(Notify, nullptr, 0, 0, 0, 0));
}

void StartBootImage(LOAD_OPTION_RECORD& Record, EFI_HANDLE Image, const PoolDevicePath& RamDisk) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  ASSERT_SUCCEEDS(HandleProtocol(Image, Loaded));
  const bool IsAutoCreated =
      Record.OptionalDataSize == sizeof(EFI_GUID) &&
      CompareMem(Record.OptionalData, &kAutoCreatedOptionGuid, sizeof(EFI_GUID)) == 0;
  if (Loaded != nullptr) {
    if (!IsAutoCreated) {
      Loaded->LoadOptionsSize = Record.OptionalDataSize;
      Loaded->LoadOptions = Record.OptionalData;
    }
    Loaded->ParentHandle = nullptr;
  }

  gBS->SetWatchdogTimer(kBootWatchdogSeconds, 0, 0, nullptr);
  ReportProgress(kStartImageStart);
  Record.Status = gBS->StartImage(Image, &Record.ExitDataSize, &Record.ExitData);
  WriteDebugMessage(DEBUG_INFO | DEBUG_LOAD, "Image Return Status = %r\n", Record.Status);
  if (RamDisk) BmDestroyRamDisk(RamDisk.Get());
  if (EFI_ERROR(Record.Status)) BmReportBootFailureCode(kBootOptionFailed, Record.Status);
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  NotifyBootReturned();
}

void BootLegacyOption(LOAD_OPTION_RECORD& Record) {
  // Only BBS paths of the kind the legacy handler knows can be booted; there is no image here.
  if (BmFirstNodeIs(Record.FilePath, BBS_DEVICE_PATH, BBS_BBS_DP) && BmLegacyHooks.Boot) {
    BmLegacyHooks.Boot(&Record);
    return;
  }
  Record.Status = EFI_UNSUPPORTED;
}

}  // namespace

EFI_STATUS BmWriteVariableOrReport(const CHAR16* Name, const EFI_GUID& Guid, UINT32 Attributes,
                                   UINTN DataSize, const void* Data) {
  const EFI_STATUS Status = gRT->SetVariable(Name, &Guid, Attributes, DataSize, Data);
  if (!EFI_ERROR(Status)) return Status;
  const UINTN NameSize = (std::u16string_view{Name}.size() + 1) * sizeof(CHAR16);
  PoolBytes Report;
  if (EFI_ERROR(Report.Resize(kVariableWriteErrorHeaderSize + NameSize + DataSize))) {
    return Status;
  }
  const VariableWriteError Header{Guid, NameSize, DataSize, Status, Attributes};
  CopyMem(Report.data(), &Header, sizeof Header);
  CopyMem(Report.data() + kVariableWriteErrorHeaderSize, Name, NameSize);
  if (DataSize != 0) {
    CopyMem(Report.data() + kVariableWriteErrorHeaderSize + NameSize, Data, DataSize);
  }
  ReportStatusCodeExData(EFI_ERROR_CODE, kVariableWriteFailed, &kVariableWriteErrorGuid,
                         Report.data(), Report.size());
  return Status;
}

bool BmIsOwnFvFilePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (EFI_ERROR(BmLocate(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, FilePath, Handle, &Remaining))) {
    return false;
  }
  const EFI_GUID* const Name = GetFvFileNameGuid(Remaining);
  return Name != nullptr && *Name == kFrontDeskFileGuid;
}

PoolDevicePath BmGetRamDiskDevicePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (EFI_ERROR(BmLocate(EFI_LOAD_FILE_PROTOCOL::kGuid, FilePath, Handle, &Remaining)) ||
      !BmFirstNodeIs(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
    return nullptr;
  }
  const UINTN Size = ToAddress(GetNextDevicePathNode(Remaining)) - ToAddress(FilePath);
  auto Path = PoolDevicePath::Zeroed(Size + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  if (!Path) return Path;
  CopyMem(Path.Get(), FilePath, Size);
  WriteEndDevicePathNode(AtOffset<void>(Path.Get(), Size));
  return Path;
}

void BmDestroyRamDisk(const EFI_DEVICE_PATH_PROTOCOL* RamDiskDevicePath) {
  static EFI_RAM_DISK_PROTOCOL* RamDiskProtocol = nullptr;
  ASSERT_NOT_NULL(RamDiskDevicePath);
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  const EFI_STATUS Located =
      BmLocate(EFI_LOAD_FILE_PROTOCOL::kGuid, RamDiskDevicePath, Handle, &Remaining);
  ASSERT_EFI_ERROR(Located);
  const auto* const Node =
      EFI_ERROR(Located) ? nullptr : NodeAs<MEDIA_RAM_DISK_DEVICE_PATH>(Remaining);
  ASSERT_NOT_NULL(Node);
  if (Node == nullptr) return;
  UINT64 Start = 0;
  UINT64 End = 0;
  CopyMem(&Start, &Node->StartingAddr, sizeof Start);
  CopyMem(&End, &Node->EndingAddr, sizeof End);
  if (RamDiskProtocol == nullptr) RamDiskProtocol = LocateProtocolOrNull<EFI_RAM_DISK_PROTOCOL>();
  ASSERT_NOT_NULL(RamDiskProtocol);
  if (RamDiskProtocol == nullptr) return;
  ASSERT_SUCCEEDS(RamDiskProtocol->Unregister(RamDiskDevicePath));
  ReleasePages(ToPointer(Start), SizeToPages(End - Start + 1));
}

void BmBootLoadOption(LOAD_OPTION_RECORD* Record) {
  if (Record == nullptr) return;
  if (Record->FilePath == nullptr || Record->OptionType != LoadOptionTypeBoot) {
    Record->Status = EFI_INVALID_PARAMETER;
    return;
  }
  std::optional<UINT16> Number;
  if (const EFI_STATUS Status = FindBootNumber(*Record, Number); EFI_ERROR(Status)) {
    Record->Status = Status;
    return;
  }
  bool HasBootCurrent = false;
  if (Number) {
    HasBootCurrent =
        !EFI_ERROR(BmWriteVariableOrReport(EFI_BOOT_CURRENT_VARIABLE_NAME, kGlobalVariableGuid,
                                           kVariableBsRt, sizeof *Number, &*Number));
  }

  if (BmIsOwnFvFilePath(Record->FilePath)) {
    WriteDebugMessage(DEBUG_INFO, "[Bds] Booting Boot Manager Menu.\n");
    BmStopHotkeyService();
  } else {
    SignalReadyToBoot();
    ReportProgress(kReadyToBootEvent);
    BmRepairAllControllers(0);
  }
  BmSetMemoryTypeInformationVariable(Record->Attributes & LOAD_OPTION_CATEGORY);

  if (Record->Description != nullptr) {
    WriteDebugMessage(DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting %s\n", Record->Description);
  } else {
    WriteDebugMessage(DEBUG_INFO | DEBUG_LOAD, "[Bds]Booting from unknown device path\n");
  }
  if (DevicePathType(Record->FilePath) == BBS_DEVICE_PATH) {
    BootLegacyOption(*Record);
    return;
  }
  PoolDevicePath RamDisk;
  const EFI_HANDLE Image = LoadBootImage(*Record, RamDisk);
  if (Image == nullptr) return;
  StartBootImage(*Record, Image, RamDisk);

  const EFI_STATUS Deleted =
      gRT->SetVariable(EFI_BOOT_CURRENT_VARIABLE_NAME, &kGlobalVariableGuid, 0, 0, nullptr);
  // Without variable services there was no BootCurrent to delete.
  if (HasBootCurrent) ASSERT(Deleted == EFI_SUCCESS || Deleted == EFI_NOT_FOUND);
}
