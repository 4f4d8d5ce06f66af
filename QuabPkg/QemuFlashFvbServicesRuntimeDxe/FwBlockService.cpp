// The volume instance, the protocol members and the driver's entry.
#include "FwBlockService.h"

#include <Library/DebugLib.h>
#include <Library/HardwareLib.h>
#include <Library/ImageEntry.h>
#include <Library/MemEncryptSevLib.h>
#include <Library/MemoryLib.h>
#include <Library/MmServicesTableLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Platform/MemoryMap.h>
#include <Settings.h>

#include "QemuFlash.h"
#include "VolumeHeader.h"
#include "VolumeRepair.h"

namespace {

constexpr UINT64 kFvbDeviceSignature = MakeSignature("FVBN");
// What the attributes member may change: the status bits.
constexpr UINT32 kFvbStatusBits =
    EFI_FVB2_READ_STATUS | EFI_FVB2_WRITE_STATUS | EFI_FVB2_LOCK_STATUS;
constexpr UINT32 kFvbFixedBits =
    EFI_FVB2_READ_DISABLED_CAP | EFI_FVB2_READ_ENABLED_CAP | EFI_FVB2_WRITE_DISABLED_CAP |
    EFI_FVB2_WRITE_ENABLED_CAP | EFI_FVB2_LOCK_CAP | EFI_FVB2_STICKY_WRITE |
    EFI_FVB2_MEMORY_MAPPED | EFI_FVB2_ERASE_POLARITY | EFI_FVB2_READ_LOCK_CAP |
    EFI_FVB2_WRITE_LOCK_CAP | EFI_FVB2_ALIGNMENT;

// The header copy follows, HeaderLength bytes long.
struct FLASH_FV_INSTANCE {
  EFI_PHYSICAL_ADDRESS FvBase;
  UINT64 NumOfBlocks;
  EFI_FIRMWARE_VOLUME_HEADER VolumeHeader;
};
static_assert(offsetof(FLASH_FV_INSTANCE, VolumeHeader) == 16);

struct FVB_GLOBAL {
  UINT32 NumFv;
  FLASH_FV_INSTANCE* FvInstance;
};

struct FLASH_FVB_DEVICE {
  UINT64 Signature;
  EFI_DEVICE_PATH_PROTOCOL* DevicePath;
  UINT64 Instance;
  MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL FvbProtocol;
};
static_assert(sizeof(FLASH_FVB_DEVICE) == 88);

struct [[gnu::packed]] FVB_MEMMAP_DEVICE_PATH {
  MEMMAP_DEVICE_PATH MemMapDevPath;
  EFI_DEVICE_PATH_PROTOCOL EndDevPath;
};
struct [[gnu::packed]] FVB_MEDIA_DEVICE_PATH {
  MEDIA_FW_VOL_DEVICE_PATH FvDevPath;
  EFI_DEVICE_PATH_PROTOCOL EndDevPath;
};
static_assert(sizeof(FVB_MEMMAP_DEVICE_PATH) == 28 && sizeof(FVB_MEDIA_DEVICE_PATH) == 24);

FVB_GLOBAL* mFvbModuleGlobal = nullptr;

UINTN InstanceSize(const FLASH_FV_INSTANCE& Instance) {
  return offsetof(FLASH_FV_INSTANCE, VolumeHeader) + Instance.VolumeHeader.HeaderLength;
}

EFI_STATUS FindFvInstance(UINT64 Index, FLASH_FV_INSTANCE*& Found) {
  if (mFvbModuleGlobal == nullptr || Index >= mFvbModuleGlobal->NumFv) return EFI_INVALID_PARAMETER;
  FLASH_FV_INSTANCE* Instance = mFvbModuleGlobal->FvInstance;
  for (UINT64 Step = 0; Step < Index; ++Step)
    Instance = AtOffset<FLASH_FV_INSTANCE>(Instance, InstanceSize(*Instance));
  Found = Instance;
  return EFI_SUCCESS;
}

FLASH_FVB_DEVICE& DeviceOf(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This) {
  auto* Device = reinterpret_cast<FLASH_FVB_DEVICE*>(ToAddress(This) -
                                                     offsetof(FLASH_FVB_DEVICE, FvbProtocol));
  ASSERT_TEXT(Device->Signature == kFvbDeviceSignature, "CR has Bad Signature");
  return *Device;
}

FLASH_FV_INSTANCE& InstanceOf(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This) {
  FLASH_FV_INSTANCE* Instance = nullptr;
  const EFI_STATUS Status = FindFvInstance(DeviceOf(This).Instance, Instance);
  ASSERT_EFI_ERROR(Status);
  return *Instance;
}

EFI_STATUS EFIAPI FlashFvbGetPhysicalAddress(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                             EFI_PHYSICAL_ADDRESS* Address) {
  *Address = InstanceOf(This).FvBase;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FlashFvbGetBlockSize(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, EFI_LBA Lba,
                                       UINTN* BlockSize, UINTN* NumberOfBlocks) {
  const FLASH_FV_INSTANCE& Instance = InstanceOf(This);
  EFI_LBA Start = 0;
  for (const EFI_FV_BLOCK_MAP_ENTRY Entry : BlockMapEntries(Instance.VolumeHeader)) {
    if (Entry.Length == 0) break;
    const EFI_LBA End = Start + Entry.NumBlocks;
    if (Lba >= Start && Lba < End) {
      if (BlockSize != nullptr) *BlockSize = Entry.Length;
      if (NumberOfBlocks != nullptr) *NumberOfBlocks = End - Lba;
      return EFI_SUCCESS;
    }
    Start = End;
  }
  return EFI_INVALID_PARAMETER;
}

EFI_STATUS EFIAPI FlashFvbRead(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_LBA Lba, UINTN Offset,
                               UINTN* NumBytes, void* Buffer) {
  return QemuFlashRead(Lba, Offset, *NumBytes, Buffer);
}

EFI_STATUS EFIAPI FlashFvbWrite(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL*, EFI_LBA Lba, UINTN Offset,
                                UINTN* NumBytes, const void* Buffer) {
  return QemuFlashWrite(Lba, Offset, *NumBytes, static_cast<const UINT8*>(Buffer));
}

constexpr FLASH_FVB_DEVICE kFvbDeviceTemplate{
    .Signature = kFvbDeviceSignature,
    .DevicePath = nullptr,
    .Instance = 0,
    .FvbProtocol = {FlashFvbGetAttributes, FlashFvbSetAttributes, FlashFvbGetPhysicalAddress,
                    FlashFvbGetBlockSize, FlashFvbRead, FlashFvbWrite, FlashFvbEraseBlocks,
                    nullptr}};

EFI_DEVICE_PATH_PROTOCOL* BuildDevicePath(const FLASH_FV_INSTANCE& Instance) {
  const EFI_FIRMWARE_VOLUME_HEADER& Header = Instance.VolumeHeader;
  if (Header.ExtHeaderOffset == 0) {
    auto* Path = static_cast<FVB_MEMMAP_DEVICE_PATH*>(AllocPool(sizeof(FVB_MEMMAP_DEVICE_PATH)));
    ASSERT_NOT_NULL(Path);
    *Path = {.MemMapDevPath = {.Header = kNodeHeader<MEMMAP_DEVICE_PATH>,
                               .MemoryType = EfiMemoryMappedIO,
                               .StartingAddress = Instance.FvBase,
                               .EndingAddress = Instance.FvBase + Header.FvLength - 1},
             .EndDevPath = kEndDevicePathNode};
    return &Path->MemMapDevPath.Header;
  }
  auto* Path = static_cast<FVB_MEDIA_DEVICE_PATH*>(AllocPool(sizeof(FVB_MEDIA_DEVICE_PATH)));
  ASSERT_NOT_NULL(Path);
  EFI_GUID Name;
  CopyMem(&Name, AtPhysical(Instance.FvBase + Header.ExtHeaderOffset), sizeof Name);
  *Path = {.FvDevPath = {.Header = kNodeHeader<MEDIA_FW_VOL_DEVICE_PATH>, .FvName = Name},
           .EndDevPath = kEndDevicePathNode};
  return &Path->FvDevPath.Header;
}

FLASH_FV_INSTANCE* BuildInstance(const EFI_FIRMWARE_VOLUME_HEADER& Header) {
  auto* Instance = static_cast<FLASH_FV_INSTANCE*>(
      AllocPool(offsetof(FLASH_FV_INSTANCE, VolumeHeader) + Header.HeaderLength));
  ASSERT_TEXT(Instance != nullptr, "mFvbModuleGlobal->FvInstance != ((void *) 0)");
  Instance->FvBase = kQemuFlashBase;
  CopyMem(&Instance->VolumeHeader, &Header, Header.HeaderLength);
  Instance->NumOfBlocks = 0;
  for (const EFI_FV_BLOCK_MAP_ENTRY Entry : BlockMapEntries(Instance->VolumeHeader))
    Instance->NumOfBlocks += Entry.NumBlocks;
  return Instance;
}

void InstallDevice() {
  auto* Device =
      static_cast<FLASH_FVB_DEVICE*>(AllocCopyPool(sizeof kFvbDeviceTemplate, &kFvbDeviceTemplate));
  ASSERT_TEXT(Device != nullptr, "FvbDevice != ((void *) 0)");
  Device->Instance = mFvbModuleGlobal->NumFv++;
  FLASH_FV_INSTANCE* Instance = nullptr;
  ASSERT_SUCCEEDS(FindFvInstance(Device->Instance, Instance));
  Device->DevicePath = BuildDevicePath(*Instance);

  WriteDebugMessage(DEBUG_INFO, "Installing QEMU flash SMM FVB\n");
  EFI_HANDLE Handle = nullptr;
  ASSERT_SUCCEEDS(gMmst->MmInstallProtocolInterface(&Handle,
                                                    &MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL::kGuid,
                                                    EFI_NATIVE_INTERFACE, &Device->FvbProtocol));
  ASSERT_SUCCEEDS(gMmst->MmInstallProtocolInterface(&Handle, &EFI_DEVICE_PATH_PROTOCOL::kGuid,
                                                    EFI_NATIVE_INTERFACE, Device->DevicePath));
}

// On the console too: nothing works without the flash, and the debug log is seldom kept.
void ReportUnusableFlash() {
  constexpr const CHAR8* kLines[] = {
      "\nThe variable flash cannot be used: it is missing, read-only, filled with zeros or shorter "
      "than 128 KiB.\n",
      "Start QEMU again with a writable copy of build/firmware/<build>/vars.bin as pflash unit "
      "1.\n"};
  for (const CHAR8* Line : kLines) {
    SerialPortPrint("%a", Line);
    WriteDebugMessage(DEBUG_ERROR, "%a", Line);
  }
}

}  // namespace

EFI_STATUS EFIAPI FlashFvbGetAttributes(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                        UINT32* Attributes) {
  *Attributes = InstanceOf(This).VolumeHeader.Attributes;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FlashFvbSetAttributes(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This,
                                        UINT32* Attributes) {
  UINT32& Current = InstanceOf(This).VolumeHeader.Attributes;
  const UINT32 Old = Current;
  const UINT32 New = *Attributes;
  if (((Old ^ New) & kFvbFixedBits) != 0) return EFI_INVALID_PARAMETER;
  if ((Old & EFI_FVB2_LOCK_STATUS) != 0 && (Old & kFvbStatusBits) != (New & kFvbStatusBits))
    return EFI_ACCESS_DENIED;
  const auto NeedsCap = [&](UINT32 Status, UINT32 ClearCap, UINT32 SetCap) {
    if ((New & Status) == (Old & Status)) return false;
    return (Old & ((New & Status) != 0 ? SetCap : ClearCap)) == 0;
  };
  if (NeedsCap(EFI_FVB2_READ_STATUS, EFI_FVB2_READ_DISABLED_CAP, EFI_FVB2_READ_ENABLED_CAP) ||
      NeedsCap(EFI_FVB2_WRITE_STATUS, EFI_FVB2_WRITE_DISABLED_CAP, EFI_FVB2_WRITE_ENABLED_CAP) ||
      ((New & EFI_FVB2_LOCK_STATUS) != 0 && (Old & EFI_FVB2_LOCK_CAP) == 0)) {
    return EFI_INVALID_PARAMETER;
  }
  Current = (Old & ~kFvbStatusBits) | (New & kFvbStatusBits);
  *Attributes = Current;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FlashFvbEraseBlocks(const MM_FIRMWARE_VOLUME_BLOCK_PROTOCOL* This, ...) {
  const UINT64 NumOfBlocks = InstanceOf(This).NumOfBlocks;
  __builtin_ms_va_list Arguments;
  __builtin_ms_va_start(Arguments, This);
  // Every run is checked before the first block is erased.
  for (EFI_LBA Start = __builtin_va_arg(Arguments, EFI_LBA); Start != EFI_LBA_LIST_TERMINATOR;
       Start = __builtin_va_arg(Arguments, EFI_LBA)) {
    const UINT64 Count = __builtin_va_arg(Arguments, UINT64);
    UINT64 End = 0;
    if (Count == 0 || __builtin_add_overflow(Start, Count, &End) || End > NumOfBlocks) {
      __builtin_ms_va_end(Arguments);
      return EFI_INVALID_PARAMETER;
    }
  }
  __builtin_ms_va_end(Arguments);

  EFI_STATUS Status = EFI_SUCCESS;
  __builtin_ms_va_start(Arguments, This);
  for (EFI_LBA Start = __builtin_va_arg(Arguments, EFI_LBA);
       Start != EFI_LBA_LIST_TERMINATOR && !EFI_ERROR(Status);
       Start = __builtin_va_arg(Arguments, EFI_LBA)) {
    const UINT64 Count = __builtin_va_arg(Arguments, UINT64);
    for (EFI_LBA Lba = Start; Lba < Start + Count && !EFI_ERROR(Status); ++Lba)
      Status = QemuFlashEraseBlock(Lba);
  }
  __builtin_ms_va_end(Arguments);
  return Status;
}

EFI_STATUS EFIAPI FlashFvbInitialize(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  // The device decodes plain addresses: under SEV its mapping must not have the encryption bit.
  if (MemEncryptSevIsEnabled()) {
    const EFI_STATUS Status = SetMemoryEncDec(0, kFlash.Base, kFlash.Size, SevMode::Decrypt, false);
    ASSERT_EFI_ERROR(Status);
  }
  if (!QemuFlashDetected()) {
    ReportUnusableFlash();
    WriteDebugMessage(DEBUG_INFO,
                      "QEMU flash was not detected. Writable FVB is not being installed.\n");
    // The machine stops as after a failed assertion, but the console has said what is wrong and
    // what to do: an assertion report would only point away from it.
    StopAfterAssertion();
    return EFI_WRITE_PROTECTED;
  }
  mFvbModuleGlobal = static_cast<FVB_GLOBAL*>(AllocZeroPool(sizeof(FVB_GLOBAL)));
  ASSERT_NOT_NULL(mFvbModuleGlobal);

  const EFI_FIRMWARE_VOLUME_HEADER* Header = nullptr;
  RETURN_IF_ERROR(SelectVolumeHeader(Header));
  mFvbModuleGlobal->FvInstance = BuildInstance(*Header);
  mFvbModuleGlobal->NumFv = 0;
  InstallDevice();

  const EFI_STATUS PcdStatus = PcdSet(PcdFlashFvbInstalled, true);
  ASSERT_RETURN_ERROR(PcdStatus);
  return EFI_SUCCESS;
}
