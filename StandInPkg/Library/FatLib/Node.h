// A file or directory that is in use. However often it is open, it has one node.
#pragma once

#include <Support/List.h>

#include "Directory.h"
#include "Shared.h"

namespace Fat {

// A node keeps its parent alive. Each change leaves the volume consistent, in the cache; Commit
// puts it on the disk. Where the volume contradicts itself the status is EFI_VOLUME_CORRUPTED.
class Node {
 public:
  // No parent makes the root.
  Node(Volume& Owner, Node* Parent, UINTN Slot);
  ~Node();

  Node* Parent() const { return mParent.Get(); }
  bool IsRoot() const { return !mParent; }
  bool IsDeleted() const { return mIsDeleted; }
  bool IsDirectory() const { return Entry().IsDirectory(); }
  bool IsWithin(const Node& Ancestor) const;

  const DirectoryEntry& Entry() const;
  void GetName(NameBuffer& Name) const;

  // For attributes and times.
  EFI_STATUS SetEntry(const DirectoryEntry& Changed);

  // Reads the chain, and a directory's entries, unless that has been done.
  EFI_STATUS Load();

  // Of a directory that is loaded.
  Directory& Entries() { return mEntries; }

  // EFI_NOT_FOUND  There is no such name, or this is no directory.
  EFI_STATUS OpenChild(NameView Name, Shared<Node>& Child);

  // The name must be valid, and not taken.
  EFI_STATUS CreateChild(NameView Name, UINT8 Attributes, Shared<Node>& Child);
  EFI_STATUS MoveTo(Node& NewParent, NameView Name);

  // EFI_ACCESS_DENIED  This is the root, or a directory that is not empty.
  EFI_STATUS Delete();

  // Reads must stay within the file. Writes and Resize extend it, with zeros where nothing is
  // written; on EFI_VOLUME_FULL nothing has changed.
  EFI_STATUS Read(UINT64 Offset, UINTN Size, void* Buffer);
  EFI_STATUS Write(UINT64 Offset, UINTN Size, const void* Buffer);
  EFI_STATUS Resize(UINT64 Size);

  EFI_STATUS Commit();

  UINTN References = 0;

 private:
  UINT32 FirstCluster() const;
  UINT32 ClusterInDotDot() const { return IsRoot() ? 0 : FirstCluster(); }
  EFI_STATUS LoadDirectory();
  EFI_STATUS MakeDirectoryBody(Chain& Body, DirectoryEntry Self);
  EFI_STATUS Extend(UINT64 Size, UINT64 ZeroUpTo);
  EFI_STATUS RecordSize(UINT64 Size);

  Volume& mVolume;
  Shared<Node> mParent;
  UINTN mSlot;
  Chain mChain{mVolume};
  Directory mEntries{mChain};
  bool mIsLoaded = false;
  bool mIsDeleted = false;
  bool mNeedsTimestamp = false;  // Reading the clock is slow, so it waits for Commit.
  LIST_NODE mSibling{};
  List<&Node::mSibling> mChildren;
};

}  // namespace Fat
