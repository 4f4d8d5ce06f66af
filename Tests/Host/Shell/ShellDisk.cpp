// FAT volumes that mtools fills, served from image files.
#include "ShellDisk.h"

#include <cstdio>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <unistd.h>

#include <Host/DxeTest.h>
#include <Library/BlockRequest.h>
#include <Library/FixedAnswer.h>

namespace {

constexpr UINT32 kBlockSize = 512;
constexpr int kKilobytes = 4096;

std::map<const EFI_BLOCK_IO_PROTOCOL*, ShellDisk*>& Disks() {
  static std::map<const EFI_BLOCK_IO_PROTOCOL*, ShellDisk*> Table;
  return Table;
}

EFI_STATUS EFIAPI ReadBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 Id, EFI_LBA Lba, UINTN Size,
                             void* Buffer) {
  ShellDisk& Disk = *Disks().at(This);
  RETURN_IF_ERROR(CheckBlockRequest(Disk.Media, Id, Lba, Size, Buffer));
  Disk.Image.seekg(static_cast<std::streamoff>(Lba * kBlockSize))
      .read(static_cast<char*>(Buffer), static_cast<std::streamsize>(Size));
  return Disk.Fault ? Disk.Fault(false, {static_cast<const UINT8*>(Buffer), Size}) : EFI_SUCCESS;
}

EFI_STATUS EFIAPI WriteBlocks(EFI_BLOCK_IO_PROTOCOL* This, UINT32 Id, EFI_LBA Lba, UINTN Size,
                              const void* Buffer) {
  ShellDisk& Disk = *Disks().at(This);
  RETURN_IF_ERROR(CheckBlockRequest(Disk.Media, Id, Lba, Size, Buffer));
  if (Disk.Fault) RETURN_IF_ERROR(Disk.Fault(true, {static_cast<const UINT8*>(Buffer), Size}));
  Disk.Image.seekp(static_cast<std::streamoff>(Lba * kBlockSize))
      .write(static_cast<const char*>(Buffer), static_cast<std::streamsize>(Size))
      .flush();
  return EFI_SUCCESS;
}

template <typename Node>
void AppendNode(std::basic_string<UINT8>& Path, const Node& Value) {
  Path.append(reinterpret_cast<const UINT8*>(&Value), sizeof Value);
}

}  // namespace

ShellDisk::ShellDisk(UINT8 PciDevice, UINT32 Partition, const std::string& Script) {
  char Name[] = "/tmp/shell-disk-XXXXXX";
  const int Descriptor = mkstemp(Name);
  close(Descriptor);
  mPath = Name;
  std::filesystem::remove(mPath);
  Run("mkfs.fat -C -s1 -F16 $I " + std::to_string(kKilobytes) + " >/dev/null");
  if (!Script.empty()) Run(Script);
  Image.open(mPath, std::ios::in | std::ios::out | std::ios::binary);
  Media.MediaPresent = true;
  Media.BlockSize = kBlockSize;
  Media.LastBlock = std::filesystem::file_size(mPath) / kBlockSize - 1;
  Media.LogicalPartition = true;
  BlockIo = {0, &Media, nullptr, ReadBlocks, WriteBlocks, kAnswer<EFI_SUCCESS>};
  Disks()[&BlockIo] = this;

  AppendNode(mDevicePath, ACPI_HID_DEVICE_PATH{kNodeHeader<ACPI_HID_DEVICE_PATH>, kPciRootHid, 0});
  AppendNode(mDevicePath, PCI_DEVICE_PATH{kNodeHeader<PCI_DEVICE_PATH>, 0, PciDevice});
  HARDDRIVE_DEVICE_PATH Drive{};
  Drive.Header = kNodeHeader<HARDDRIVE_DEVICE_PATH>;
  Drive.PartitionNumber = Partition;
  Drive.PartitionStart = 0x800 * Partition;
  Drive.PartitionSize = Media.LastBlock + 1;
  Drive.Signature[0] = PciDevice;
  Drive.Signature[1] = static_cast<UINT8>(Partition);
  Drive.MBRType = MBR_TYPE_EFI_PARTITION_TABLE_HEADER;
  Drive.SignatureType = SIGNATURE_TYPE_GUID;
  AppendNode(mDevicePath, Drive);
  AppendNode(mDevicePath, kEndDevicePathNode);

  Handle = HostDxe::Install(BlockIo);
  HostDxe::Install(EFI_DEVICE_PATH_PROTOCOL::kGuid, mDevicePath.data(), Handle);
  EXPECT_EQ(gBS->ConnectController(Handle, nullptr, nullptr, true), EFI_SUCCESS);
}

ShellDisk::~ShellDisk() {
  Disks().erase(&BlockIo);
  std::filesystem::remove(mPath);
}

std::string ShellDisk::Run(const std::string& Command) {
  FILE* const Pipe = popen(("PATH=$PATH:/usr/sbin; I=" + mPath + "; " + Command).c_str(), "r");
  std::string Output;
  for (int Byte; (Byte = fgetc(Pipe)) != EOF;) Output += static_cast<char>(Byte);
  EXPECT_EQ(pclose(Pipe), 0) << Command << "\n" << Output;
  return Output;
}
