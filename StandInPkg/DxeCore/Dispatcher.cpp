// The volumes, the queue of their drivers, and the dispatcher that starts them.
#include "Dispatcher.h"

#include <Library/AllocationLib.h>
#include <Library/DebugLib.h>
#include <Library/DependencyLib.h>
#include <Library/HobLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/List.h>

#include "Image.h"
#include "VolumeProtocol.h"

namespace DxeCore {
namespace {

enum class DriverState { Queued, Started };

struct QueuedDriver {
  LIST_NODE Link;
  PublishedVolume* Volume;
  EFI_GUID Name;
  std::optional<ByteSpan> Dependencies;
  bool IsApriori;
  DriverState State;
};

struct KnownVolume {
  LIST_NODE Link;
  PublishedVolume* Volume;
};

// Apriori drivers come first, in the apriori file's order; the others in the order of the files.
constinit List<&QueuedDriver::Link> mQueue;
constinit List<&KnownVolume::Link> mVolumes;
constinit bool mIsDispatching = false;

bool IsDriverType(EFI_FV_FILETYPE Type) {
  return Type == EFI_FV_FILETYPE_DRIVER || Type == EFI_FV_FILETYPE_COMBINED_PEIM_DRIVER;
}

bool IsQueued(const EFI_GUID& Name) {
  return mQueue.FindIf([&](const QueuedDriver& Driver) { return Driver.Name == Name; }) != nullptr;
}

EFI_STATUS Enqueue(PublishedVolume& Volume, const FirmwareFile& File, bool IsApriori) {
  if (IsQueued(File.Header->Name)) return EFI_SUCCESS;
  auto* const Driver = static_cast<QueuedDriver*>(AllocPool(sizeof(QueuedDriver)));
  if (Driver == nullptr) return EFI_OUT_OF_RESOURCES;
  *Driver = {{},
             &Volume,
             File.Header->Name,
             FindSection(File.Data, EFI_SECTION_DXE_DEPEX),
             IsApriori,
             DriverState::Queued};
  mQueue.PushBack(*Driver);
  return EFI_SUCCESS;
}

// The volumes in files of this volume are published as they are found.
void QueueDrivers(PublishedVolume& Volume) {
  const FirmwareVolume& Bytes = Volume.Volume;
  if (const auto Apriori = Bytes.FindFile(kDxeAprioriFileGuid)) {
    const ByteSpan Names = FindSection(Apriori->Data, EFI_SECTION_RAW).value_or(ByteSpan{});
    for (ByteReader Reader{Names}; const auto Name = Reader.Read<EFI_GUID>();) {
      const auto File = Bytes.FindFile(*Name);
      if (File && IsDriverType(File->Header->Type)) Enqueue(Volume, *File, true);
    }
  }
  FileWalker Files{Bytes};
  while (const auto File = Files.Next()) {
    if (IsDriverType(File->Header->Type)) {
      Enqueue(Volume, *File, false);
    } else if (File->Header->Type == EFI_FV_FILETYPE_FIRMWARE_VOLUME_IMAGE) {
      if (const auto Inner = FindSection(File->Data, EFI_SECTION_FIRMWARE_VOLUME_IMAGE)) {
        EFI_HANDLE Handle = nullptr;
        ProcessFirmwareVolume(Inner->data(), Inner->size(), &Handle);
      }
    }
  }
  if (Files.IsCorrupt()) {
    WriteDebugMessage(DEBUG_ERROR, "The volume at 0x%p is damaged: its later files are left out\n",
                      Bytes.Bytes().data());
  }
}

bool IsInstalled(const EFI_GUID& Protocol) {
  void* Interface = nullptr;
  return !EFI_ERROR(gBS->LocateProtocol(&Protocol, nullptr, &Interface));
}

bool IsReady(const QueuedDriver& Driver) {
  if (Driver.IsApriori || !Driver.Dependencies) return true;
  return EvaluateDependencyExpression(*Driver.Dependencies, IsInstalled);
}

// Loads the driver through the volume's path with the file's node in place of its end, so that
// its loaded image says where it came from.
EFI_STATUS StartDriver(const QueuedDriver& Driver) {
  const auto* const VolumePath =
      reinterpret_cast<const EFI_DEVICE_PATH_PROTOCOL*>(&Driver.Volume->Path);
  const UINTN VolumeNodes = DevicePathSize(VolumePath) - sizeof(EFI_DEVICE_PATH_PROTOCOL);
  struct {
    MEDIA_FW_VOL_FILEPATH_DEVICE_PATH File;
    EFI_DEVICE_PATH_PROTOCOL End;
  } const Tail{{kNodeHeader<MEDIA_FW_VOL_FILEPATH_DEVICE_PATH>, Driver.Name}, kEndDevicePathNode};
  UINT8 Path[sizeof(VolumeDevicePath) + sizeof Tail];
  CopyMem(Path, VolumePath, VolumeNodes);
  CopyMem(Path + VolumeNodes, &Tail, sizeof Tail);

  EFI_HANDLE Image = nullptr;
  RETURN_IF_ERROR(gBS->LoadImage(
      false, gImageHandle, reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL*>(Path), nullptr, 0, &Image));
  return gBS->StartImage(Image, nullptr, nullptr);
}

}  // namespace

EFI_STATUS EFIAPI ProcessFirmwareVolume(const void* Header, UINTN Size, EFI_HANDLE* Handle) {
  if (Header == nullptr || Handle == nullptr) return EFI_INVALID_PARAMETER;
  const auto Known = [&](const KnownVolume& Entry) {
    return Entry.Volume->Volume.Bytes().data() == Header;
  };
  if (mVolumes.FindIf(Known) != nullptr) return EFI_ALREADY_STARTED;
  auto* const Entry = static_cast<KnownVolume*>(AllocPool(sizeof(KnownVolume)));
  if (Entry == nullptr) return EFI_OUT_OF_RESOURCES;
  if (const EFI_STATUS Status = PublishVolume(AsBytes(Header, Size), Entry->Volume);
      EFI_ERROR(Status)) {
    ReleasePool(Entry);
    return Status;
  }
  mVolumes.PushBack(*Entry);
  *Handle = Entry->Volume->Handle;
  QueueDrivers(*Entry->Volume);
  return EFI_SUCCESS;
}

void PublishHobVolumes(const void* HobList) {
  const auto Publish = [](EFI_PHYSICAL_ADDRESS Base, UINT64 Length) {
    EFI_HANDLE Handle = nullptr;
    const EFI_STATUS Status = ProcessFirmwareVolume(ToPointer(Base), Length, &Handle);
    if (EFI_ERROR(Status) && Status != EFI_ALREADY_STARTED) {
      WriteDebugMessage(DEBUG_ERROR, "The volume at 0x%lx is refused: %r\n", Base, Status);
    }
  };
  for (const auto& Volume : Hobs<EFI_HOB_FIRMWARE_VOLUME>{HobList}) {
    Publish(Volume.BaseAddress, Volume.Length);
  }
  for (const auto& Volume : Hobs<EFI_HOB_FIRMWARE_VOLUME2>{HobList}) {
    Publish(Volume.BaseAddress, Volume.Length);
  }
}

EFI_STATUS EFIAPI Dispatch() {
  if (mIsDispatching) return EFI_ALREADY_STARTED;
  mIsDispatching = true;
  bool StartedAny = false;
  for (bool Progress = true; Progress;) {
    Progress = false;
    // A driver may publish a volume, whose drivers join the end of the queue.
    for (QueuedDriver& Driver : mQueue) {
      if (Driver.State != DriverState::Queued || !IsReady(Driver)) continue;
      Driver.State = DriverState::Started;
      Progress = StartedAny = true;
      WriteDebugMessage(DEBUG_DISPATCH, "Dispatching %g\n", &Driver.Name);
      const EFI_STATUS Status = StartDriver(Driver);
      if (EFI_ERROR(Status)) {
        WriteDebugMessage(DEBUG_ERROR, "The driver %g failed: %r\n", &Driver.Name, Status);
      }
    }
  }
  mIsDispatching = false;
  return StartedAny ? EFI_SUCCESS : EFI_NOT_FOUND;
}

}  // namespace DxeCore
