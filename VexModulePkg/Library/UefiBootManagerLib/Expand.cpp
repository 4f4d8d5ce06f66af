// From the path of a boot option, which may be a short form, to the full paths of its files.
#include <Library/MemoryLib.h>
#include <Protocol/BlockIo.h>
#include <Protocol/FirmwareVolume2.h>
#include <Protocol/LoadFile.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleFileSystem.h>
#include <Protocol/UsbIo.h>

#include "Internal.h"

namespace {

constexpr CHAR16 kRemovableMediaBootFile[] = u"\\EFI\\BOOT\\BOOTX64.EFI";
constexpr UINTN kCachedPartitions = 12;
constexpr UINTN kEndNodeSize = sizeof(EFI_DEVICE_PATH_PROTOCOL);

using Candidates = PoolVector<PoolDevicePath>;

// The first candidate, or the one after Previous; null when there is none.
PoolDevicePath PickAfter(Candidates& List, const EFI_DEVICE_PATH_PROTOCOL* Previous) {
  UINTN Index = 0;
  if (Previous != nullptr) {
    while (Index < List.size() && !BmIsSameDevicePath(List[Index].Get(), Previous)) ++Index;
    ++Index;
  }
  return Index < List.size() ? std::move(List[Index]) : nullptr;
}

void Add(Candidates& List, PoolDevicePath Path) {
  if (Path) List.Append(std::move(Path));
}

PoolDevicePath WithBootFile(EFI_HANDLE Handle) {
  return BuildFileDevicePath(Handle, kRemovableMediaBootFile);
}

// Whether Path, without its end, begins with Prefix, without its end.
bool StartsWith(const EFI_DEVICE_PATH_PROTOCOL* Path, const EFI_DEVICE_PATH_PROTOCOL* Prefix) {
  const UINTN PathSize = UtilGetDevicePathSize(Path) - kEndNodeSize;
  const UINTN PrefixSize = UtilGetDevicePathSize(Prefix) - kEndNodeSize;
  return PathSize >= PrefixSize && CompareMem(Path, Prefix, PrefixSize) == 0;
}

PoolDevicePath BmExpandMediaDevicePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                       const EFI_DEVICE_PATH_PROTOCOL* Previous) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (!EFI_ERROR(BmLocate(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, FilePath, Handle, &Remaining))) {
    ASSERT(IsDevicePathEnd(Remaining));
    return Previous == nullptr ? WithBootFile(Handle) : nullptr;
  }
  const EFI_STATUS Located = BmLocate(EFI_BLOCK_IO_PROTOCOL::kGuid, FilePath, Handle, &Remaining);
  ASSERT_EFI_ERROR(Located);
  if (EFI_ERROR(Located)) return nullptr;

  // A read makes the driver notice a changed medium, and then install its file systems.
  gBS->ConnectController(Handle, nullptr, nullptr, true);
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (!EFI_ERROR(HandleProtocol(Handle, BlockIo))) {
    PoolBytes Block;
    if (!EFI_ERROR(Block.Resize(BlockIo->Media->BlockSize))) {
      BlockIo->ReadBlocks(BlockIo, BlockIo->Media->MediaId, 0, Block.size(), Block.data());
    }
  }

  Candidates List;
  for (const EFI_HANDLE FileSystem : BmHandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(FileSystem);
    if (Path != nullptr && StartsWith(Path, FilePath)) Add(List, WithBootFile(FileSystem));
  }
  return PickAfter(List, Previous);
}

const HARDDRIVE_DEVICE_PATH* FindHardDriveNode(const EFI_DEVICE_PATH_PROTOCOL* Path) {
  for (const EFI_DEVICE_PATH_PROTOCOL* Node : DevicePathNodes{Path}) {
    if (const auto* const HardDrive = NodeAs<HARDDRIVE_DEVICE_PATH>(Node)) return HardDrive;
  }
  return nullptr;
}

// Start and size may change with the disk; the partition's identity may not.
bool MatchesPartition(const EFI_DEVICE_PATH_PROTOCOL* Path, const HARDDRIVE_DEVICE_PATH& Wanted) {
  const HARDDRIVE_DEVICE_PATH* const Found = FindHardDriveNode(Path);
  if (Found == nullptr) return false;
  HARDDRIVE_DEVICE_PATH Node;
  CopyMem(&Node, Found, sizeof Node);
  return Node.PartitionNumber == Wanted.PartitionNumber && Node.MBRType == Wanted.MBRType &&
         Node.SignatureType == Wanted.SignatureType &&
         CompareMem(Node.Signature, Wanted.Signature, sizeof Node.Signature) == 0;
}

// An absent or unreadable cache is empty; a malformed one is deleted.
PoolDevicePath ReadPartitionCache() {
  PoolDevicePath Cache;
  if (ReadDevicePathVariable(kHddpVariableName, kHddpVariableGuid, Cache) == EFI_COMPROMISED_DATA) {
    const EFI_STATUS Deleted =
        gRT->SetVariable(kHddpVariableName, &kHddpVariableGuid, 0, 0, nullptr);
    ASSERT(!EFI_ERROR(Deleted) || Deleted == EFI_NOT_FOUND);
  }
  return Cache;
}

void WritePartitionCache(const PoolDevicePath& Cache) {
  const EFI_STATUS Status = gRT->SetVariable(kHddpVariableName, &kHddpVariableGuid, kVariableNvBs,
                                             UtilGetDevicePathSize(Cache.Get()), Cache.Get());
  if (EFI_ERROR(Status)) {
    WriteDebugMessage(DEBUG_ERROR, "[Bds] %s cannot be saved - %r\n", kHddpVariableName, Status);
  }
}

PoolDevicePath ExpandOnPartition(const EFI_DEVICE_PATH_PROTOCOL* Partition,
                                 const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  const PoolDevicePath Full = UtilAppendDevicePath(Partition, GetNextDevicePathNode(FilePath));
  return Full ? PoolDevicePath{BmExpandNextDevicePath(Full.Get(), nullptr)} : nullptr;
}

PoolDevicePath ExpandHardDriveShortForm(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  HARDDRIVE_DEVICE_PATH Wanted;
  CopyMem(&Wanted, FilePath, sizeof Wanted);
  PoolDevicePath Cache = ReadPartitionCache();

  bool IsFirst = true;
  const EFI_DEVICE_PATH_PROTOCOL* Cursor = Cache.Get();
  while (Cursor != nullptr) {
    UINTN Size = 0;
    const PoolDevicePath Instance = UtilGetNextDevicePathInstance(&Cursor, &Size);
    if (!Instance) break;
    if (MatchesPartition(Instance.Get(), Wanted) &&
        !EFI_ERROR(BmConnectDevicePath(Instance.Get(), nullptr))) {
      if (PoolDevicePath Full = ExpandOnPartition(Instance.Get(), FilePath)) {
        if (!IsFirst) {
          BmPrependCachedDevicePath(Cache, Instance.Get());
          WritePartitionCache(Cache);
        }
        return Full;
      }
    }
    IsFirst = false;
  }

  BmConnectEverything();
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_BLOCK_IO_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    if (Path == nullptr || !MatchesPartition(Path, Wanted)) continue;
    if (PoolDevicePath Full = ExpandOnPartition(Path, FilePath)) {
      BmPrependCachedDevicePath(Cache, Path);
      WritePartitionCache(Cache);
      return Full;
    }
  }
  return nullptr;
}

bool HasRemovableMedia(EFI_HANDLE Handle, bool& Removable) {
  EFI_BLOCK_IO_PROTOCOL* BlockIo = nullptr;
  if (EFI_ERROR(HandleProtocol(Handle, BlockIo))) return false;
  Removable = BlockIo->Media->RemovableMedia;
  return true;
}

// Removable media first, then fixed disks, then file systems without a disk.
PoolDevicePath ExpandFileShortForm(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                   const EFI_DEVICE_PATH_PROTOCOL* Previous) {
  BmConnectEverything();
  const PoolVector<EFI_HANDLE> FileSystems = BmHandlesWith(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid);
  enum Pass { kRemovable, kFixed, kNoDisk };
  Candidates List;
  for (const Pass Wanted : {kRemovable, kFixed, kNoDisk}) {
    for (const EFI_HANDLE Handle : FileSystems) {
      bool Removable = false;
      const Pass Kind = !HasRemovableMedia(Handle, Removable) ? kNoDisk
                        : Removable                           ? kRemovable
                                                              : kFixed;
      if (Kind == Wanted) Add(List, UtilAppendDevicePath(GetHandleDevicePath(Handle), FilePath));
    }
  }
  return PickAfter(List, Previous);
}

PoolDevicePath BmExpandFvFilePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  EFI_HANDLE Handle = nullptr;
  if (!EFI_ERROR(BmLocate(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, FilePath, Handle))) {
    return UtilDuplicateDevicePath(FilePath);
  }
  if (!BmFirstNodeIs(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* const FileNode = GetNextDevicePathNode(FilePath);

  EFI_HANDLE OwnVolume = nullptr;
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (!EFI_ERROR(HandleProtocol(gImageHandle, Loaded))) OwnVolume = Loaded->DeviceHandle;
  PoolVector<EFI_HANDLE> Volumes = BmHandlesWith(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid);
  if (OwnVolume != nullptr) Volumes.Insert(0, OwnVolume);
  for (UINTN Index = 0; Index < Volumes.size(); ++Index) {
    if (Index != 0 && Volumes[Index] == OwnVolume) continue;
    const PoolDevicePath Candidate =
        UtilAppendDevicePathNode(GetHandleDevicePath(Volumes[Index]), FileNode);
    if (!Candidate) continue;
    EFI_HANDLE Found = nullptr;
    if (!EFI_ERROR(BmLocate(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, Candidate.Get(), Found))) {
      return BmExpandFvFilePath(Candidate.Get());
    }
  }
  return nullptr;
}

bool IsFvFileShortForm(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  if (!BmFirstNodeIs(FilePath, HARDWARE_DEVICE_PATH, HW_MEMMAP_DP)) return false;
  const EFI_DEVICE_PATH_PROTOCOL* const File = GetNextDevicePathNode(FilePath);
  return BmFirstNodeIs(File, MEDIA_DEVICE_PATH, MEDIA_PIWG_FW_FILE_DP) &&
         IsDevicePathEnd(GetNextDevicePathNode(File));
}

// The load-file handle whose path is RAM disk's parent.
EFI_HANDLE FindRamDiskBlockIo(EFI_HANDLE LoadFileHandle) {
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_BLOCK_IO_PROTOCOL::kGuid)) {
    const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
    EFI_HANDLE Parent = nullptr;
    const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
    if (Path != nullptr &&
        !EFI_ERROR(BmLocate(EFI_LOAD_FILE_PROTOCOL::kGuid, Path, Parent, &Remaining)) &&
        Parent == LoadFileHandle &&
        BmFirstNodeIs(Remaining, MEDIA_DEVICE_PATH, MEDIA_RAM_DISK_DP)) {
      return Handle;
    }
  }
  return nullptr;
}

PoolDevicePath BmExpandLoadFile(EFI_HANDLE LoadFileHandle,
                                const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  EFI_LOAD_FILE_PROTOCOL* LoadFile = nullptr;
  ASSERT_SUCCEEDS(HandleProtocol(LoadFileHandle, LoadFile));
  if (LoadFile == nullptr) return nullptr;
  UINTN Size = 0;
  const EFI_STATUS Status = LoadFile->LoadFile(LoadFile, FilePath, true, &Size, nullptr);
  if (Status == EFI_BUFFER_TOO_SMALL) {
    return UtilDuplicateDevicePath(GetHandleDevicePath(LoadFileHandle));
  }
  if (Status != EFI_WARN_FILE_SYSTEM) return nullptr;

  // The device delivers a RAM disk, which lives as long as the image that boots from it.
  void* const Disk = AllocPagesOfType(EfiReservedMemoryType, SizeToPages(Size));
  if (Disk == nullptr) {
    const PoolString Device = DevicePathAsText(GetHandleDevicePath(LoadFileHandle), false, false);
    const PoolString File = DevicePathAsText(FilePath, false, false);
    WriteDebugMessage(DEBUG_ERROR,
                      "%a:%a: failed to allocate reserved pages: BufferSize=%Lu LoadFile=\"%s\" "
                      "FilePath=\"%s\"\n",
                      "FrontDesk", "BmExpandLoadFile", Size, Device, File);
    return nullptr;
  }
  if (EFI_ERROR(LoadFile->LoadFile(LoadFile, FilePath, true, &Size, Disk))) {
    ReleasePages(Disk, SizeToPages(Size));
    return nullptr;
  }
  const EFI_HANDLE RamDisk = FindRamDiskBlockIo(LoadFileHandle);
  if (RamDisk == nullptr) return nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* const RamDiskPath = GetHandleDevicePath(RamDisk);
  if (PoolDevicePath Full = BmExpandMediaDevicePath(RamDiskPath, nullptr)) return Full;
  BmDestroyRamDisk(RamDiskPath);
  return nullptr;
}

bool IsIpNode(const EFI_DEVICE_PATH_PROTOCOL* Node, UINT8 SubType) {
  return BmFirstNodeIs(Node, MESSAGING_DEVICE_PATH, SubType);
}

// Node by node; addresses and URIs may differ, since DHCP may give them anew.
bool MatchesLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL* Path,
                         const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  const auto SkipDns = [](const EFI_DEVICE_PATH_PROTOCOL* Node) {
    return IsIpNode(Node, MSG_DNS_DP) ? GetNextDevicePathNode(Node) : Node;
  };
  while (!IsDevicePathEnd(Path) && !IsDevicePathEnd(FilePath)) {
    const UINTN Length = GetDevicePathNodeLength(Path);
    if (Length != GetDevicePathNodeLength(FilePath) || CompareMem(Path, FilePath, Length) != 0) {
      const auto* const Left = SkipDns(Path);
      const auto* const Right = SkipDns(FilePath);
      const bool Tolerated = (IsIpNode(Left, MSG_IPv4_DP) && IsIpNode(Right, MSG_IPv4_DP)) ||
                             (IsIpNode(Left, MSG_IPv6_DP) && IsIpNode(Right, MSG_IPv6_DP)) ||
                             (IsIpNode(Left, MSG_URI_DP) && IsIpNode(Right, MSG_URI_DP));
      if (!Tolerated) return false;
      Path = Left;
      FilePath = Right;
    }
    Path = GetNextDevicePathNode(Path);
    FilePath = GetNextDevicePathNode(FilePath);
  }
  return IsDevicePathEnd(Path) && IsDevicePathEnd(FilePath);
}

PoolDevicePath ExpandLoadFilePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (EFI_ERROR(BmLocate(EFI_LOAD_FILE_PROTOCOL::kGuid, FilePath, Handle, &Remaining)) ||
      !IsDevicePathEnd(Remaining)) {
    Handle = nullptr;
    for (const EFI_HANDLE Candidate : BmHandlesWith(EFI_LOAD_FILE_PROTOCOL::kGuid)) {
      const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Candidate);
      if (Path != nullptr && MatchesLoadFilePath(Path, FilePath)) {
        Handle = Candidate;
        break;
      }
    }
  }
  return Handle != nullptr ? BmExpandLoadFile(Handle, FilePath) : nullptr;
}

PoolDevicePath ExpandUriShortForm(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                  const EFI_DEVICE_PATH_PROTOCOL* Previous) {
  BmConnectEverything();
  bool PassedPrevious = Previous == nullptr;
  for (const EFI_HANDLE Handle : BmHandlesWith(EFI_LOAD_FILE_PROTOCOL::kGuid)) {
    PoolDevicePath Full = BmExpandLoadFile(Handle, FilePath);
    if (!Full) continue;
    if (PassedPrevious) return Full;
    PassedPrevious = BmIsSameDevicePath(Full.Get(), Previous);
    // A skipped result has made a RAM disk that nobody boots.
    if (const PoolDevicePath RamDisk = BmGetRamDiskDevicePath(Full.Get())) {
      BmDestroyRamDisk(RamDisk.Get());
    }
  }
  return nullptr;
}

PoolDevicePath ExpandUsbShortForm(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                  const EFI_DEVICE_PATH_PROTOCOL* UsbNode,
                                  const EFI_DEVICE_PATH_PROTOCOL* Previous) {
  if (UsbNode == FilePath) BmConnectUsbShortFormDevicePath(FilePath);
  Candidates List;
  for (const EFI_HANDLE Handle : BmFindUsbDevices(FilePath, UsbNode)) {
    const PoolDevicePath Full =
        UtilAppendDevicePath(GetHandleDevicePath(Handle), GetNextDevicePathNode(UsbNode));
    if (Full) Add(List, PoolDevicePath{BmExpandNextDevicePath(Full.Get(), nullptr)});
  }
  return PickAfter(List, Previous);
}

bool IsWholeMedium(const EFI_DEVICE_PATH_PROTOCOL* FilePath) {
  EFI_HANDLE Handle = nullptr;
  const EFI_DEVICE_PATH_PROTOCOL* Remaining = nullptr;
  if (EFI_ERROR(BmLocate(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, FilePath, Handle, &Remaining)) &&
      EFI_ERROR(BmLocate(EFI_BLOCK_IO_PROTOCOL::kGuid, FilePath, Handle, &Remaining))) {
    return false;
  }
  return IsDevicePathEnd(Remaining);
}

}  // namespace

void BmPrependCachedDevicePath(PoolDevicePath& Cache, const EFI_DEVICE_PATH_PROTOCOL* DevicePath) {
  if (BmDevicePathInMultiInstance(Cache.Get(), DevicePath)) {
    EFI_DEVICE_PATH_PROTOCOL* const Left = BmDeleteDevicePathInstance(Cache.Get(), DevicePath);
    if (Left != Cache.Get()) Cache.Reset(Left);
  }
  Cache = Cache ? UtilAppendDevicePathInstance(DevicePath, Cache.Get())
                : UtilDuplicateDevicePath(DevicePath);
  if (!Cache) return;
  // The end of the twelfth instance becomes the end of the whole path.
  UINTN Instances = 0;
  for (EFI_DEVICE_PATH_PROTOCOL* Node = Cache.Get(); !IsDevicePathEnd(Node);
       Node = GetNextDevicePathNode(Node)) {
    if (IsEndTypeDevicePathNode(Node) && ++Instances == kCachedPartitions) {
      WriteEndDevicePathNode(Node);
      return;
    }
  }
}

EFI_DEVICE_PATH_PROTOCOL* BmExpandNextDevicePath(const EFI_DEVICE_PATH_PROTOCOL* FilePath,
                                                 const EFI_DEVICE_PATH_PROTOCOL* PreviousFullPath) {
  ASSERT_NOT_NULL(FilePath);
  if (FilePath == nullptr) return nullptr;
  if (IsWholeMedium(FilePath)) return BmExpandMediaDevicePath(FilePath, PreviousFullPath).Release();
  if (BmFirstNodeIs(FilePath, MEDIA_DEVICE_PATH, MEDIA_HARDDRIVE_DP)) {
    return PreviousFullPath == nullptr ? ExpandHardDriveShortForm(FilePath).Release() : nullptr;
  }
  if (BmFirstNodeIs(FilePath, MEDIA_DEVICE_PATH, MEDIA_FILEPATH_DP)) {
    return ExpandFileShortForm(FilePath, PreviousFullPath).Release();
  }
  if (BmFirstNodeIs(FilePath, MESSAGING_DEVICE_PATH, MSG_URI_DP)) {
    return ExpandUriShortForm(FilePath, PreviousFullPath).Release();
  }
  EFI_HANDLE Handle = nullptr;
  if (EFI_ERROR(BmLocate(EFI_USB_IO_PROTOCOL::kGuid, FilePath, Handle))) {
    if (const EFI_DEVICE_PATH_PROTOCOL* const UsbNode = BmFindUsbShortFormNode(FilePath)) {
      return ExpandUsbShortForm(FilePath, UsbNode, PreviousFullPath).Release();
    }
  }
  if (PreviousFullPath != nullptr) return nullptr;
  if (!EFI_ERROR(BmLocate(EFI_FIRMWARE_VOLUME2_PROTOCOL::kGuid, FilePath, Handle)) ||
      IsFvFileShortForm(FilePath)) {
    return BmExpandFvFilePath(FilePath).Release();
  }
  if (!EFI_ERROR(BmLocate(EFI_SIMPLE_FILE_SYSTEM_PROTOCOL::kGuid, FilePath, Handle))) {
    return UtilDuplicateDevicePath(FilePath).Release();
  }
  return ExpandLoadFilePath(FilePath).Release();
}
