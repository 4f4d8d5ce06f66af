// An open handle: the file protocol over a node.
#pragma once

#include <Guid/FileInfo.h>
#include <Protocol/SimpleFileSystem.h>
#include <Support/ByteReader.h>

#include "FileSystem.h"

namespace Fat {

class File {
 public:
  static EFI_STATUS NewHandle(FileSystem& Owner, Node& Target, bool IsWritable,
                              EFI_FILE_PROTOCOL** Handle);

  File(FileSystem& Owner, Node& Target, bool IsWritable);

  // Whether the volume and the file are still there.
  EFI_STATUS CheckUsable() const;

  // The members of the protocol. Close and Delete leave the handle to be freed.
  EFI_STATUS Open(EFI_FILE_PROTOCOL** Handle, const CHAR16* Path, UINT64 Mode, UINT64 Attributes);
  EFI_STATUS Close();
  EFI_STATUS Delete();
  EFI_STATUS Read(UINTN* Size, void* Buffer);
  EFI_STATUS Write(UINTN* Size, const void* Buffer);
  EFI_STATUS GetPosition(UINT64* Position);
  EFI_STATUS SetPosition(UINT64 Position);
  EFI_STATUS GetInfo(const EFI_GUID* Type, UINTN* Size, void* Buffer);
  EFI_STATUS SetInfo(const EFI_GUID* Type, UINTN Size, const void* Buffer);
  EFI_STATUS Flush();

  EFI_FILE_PROTOCOL Protocol;

 private:
  Volume& Storage() const { return mOwner->Storage(); }
  bool IsWriteProtected() const { return Storage().Storage().IsReadOnly(); }
  EFI_STATUS CheckWritable() const;
  EFI_STATUS Create(Node& Parent, NameView Name, UINT64 Attributes, Shared<Node>& Created);
  EFI_STATUS ReadDirectory(UINTN& Size, void* Buffer);

  EFI_STATUS Describe(const DirectoryEntry& Entry, NameView Name, UINTN& Size, void* Buffer);
  EFI_STATUS DescribeVolume(bool LabelOnly, UINTN& Size, void* Buffer);
  EFI_STATUS SetFileInfo(const EFI_FILE_INFO& Info, NameView Path);
  EFI_STATUS FindDestination(NameView Path, Shared<Node>& Parent, NameView& Name);
  EFI_STATUS SetLabel(NameView Text);

  Shared<FileSystem> mOwner;
  Shared<Node> mNode;
  bool mIsWritable;
  UINT64 mPosition = 0;  // In a directory, a slot.
};

}  // namespace Fat
