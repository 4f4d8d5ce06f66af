// FAT volumes for the shell's host tests: mkfs.fat formats an image file and mtools fills it, and
// the FAT driver serves it from a block device whose path is that of a partition of a PCI disk:
// PciRoot(0x0)/Pci(Device,0x0)/HD(Partition,GPT,...). The same tools judge what the shell wrote.
#pragma once

#include <fstream>
#include <functional>
#include <span>
#include <string>

#include <Protocol/BlockIo.h>
#include <Protocol/DevicePath.h>

class ShellDisk {
 public:
  // Script runs after the format, with $I naming the image, e.g. "mmd -i $I ::dir".
  ShellDisk(UINT8 PciDevice, UINT32 Partition, const std::string& Script = "");
  ~ShellDisk();
  ShellDisk(const ShellDisk&) = delete;

  // Runs a command with $I naming the image and returns its output; it must succeed.
  std::string Run(const std::string& Command);
  // The file's bytes as mtools reads them.
  std::string Read(const std::string& Path) { return Run("mtype -i $I ::" + Path); }

  // Sees each transfer's bytes (after a read, before a write); a failing status fails the
  // transfer, so a test can break a disk at a chosen file's contents.
  std::function<EFI_STATUS(bool Write, std::span<const UINT8> Bytes)> Fault;

  EFI_HANDLE Handle = nullptr;  // The block device; the file system joins it once connected.
  std::fstream Image;
  EFI_BLOCK_IO_MEDIA Media{};
  EFI_BLOCK_IO_PROTOCOL BlockIo{};

 private:
  std::string mPath;
  std::basic_string<UINT8> mDevicePath;
};
