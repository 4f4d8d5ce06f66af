// The operations on files and directories.
#include "Node.h"

#include <Protocol/SimpleFileSystem.h>

#include "Timestamp.h"

namespace Fat {
namespace {

// The root has no directory entry on the volume, so Entry returns this one for it. Its attribute
// is what makes IsDirectory true for the root.
constexpr DirectoryEntry kRootEntry{.Name = kBlankName, .Attributes = kDirectoryAttribute};
constexpr UINTN kDotDotSlot = 1;

}  // namespace

// The parent's list only links its children and takes no reference, while a child holds one on its
// parent through mParent. Counting both ways would keep the pair alive forever.
Node::Node(Volume& Owner, Node* Parent, UINTN Slot) : mVolume(Owner), mParent(Parent), mSlot(Slot) {
  if (mParent) mParent->mChildren.PushFront(*this);
}

// The body runs before mParent gives up its reference, so the parent still exists while this node
// leaves its list.
Node::~Node() {
  if (mParent) mParent->mChildren.Remove(*this);
}

// The search starts at the node itself, so a node counts as within itself.
bool Node::IsWithin(const Node& Ancestor) const {
  const Node* Current = this;
  while (Current != nullptr && Current != &Ancestor) Current = Current->Parent();
  return Current != nullptr;
}

const DirectoryEntry& Node::Entry() const {
  return IsRoot() ? kRootEntry : mParent->mEntries.At(mSlot);
}

void Node::GetName(NameBuffer& Name) const {
  Name.Length = 0;
  if (!IsRoot()) mParent->mEntries.GetName(mSlot, Name);
}

EFI_STATUS Node::SetEntry(const DirectoryEntry& Changed) {
  if (IsRoot()) return EFI_ACCESS_DENIED;
  // A modification time set on purpose cancels the pending one, which Commit would otherwise write
  // over it.
  if (Changed.Modified != Entry().Modified) mNeedsTimestamp = false;
  return mParent->mEntries.Update(mSlot, Changed);
}

UINT32 Node::FirstCluster() const {
  return IsRoot() ? mVolume.Geometry().RootCluster : mVolume.FirstClusterOf(Entry());
}

EFI_STATUS Node::LoadDirectory() {
  // A directory that contains itself would make the tree endless.
  for (const Node* Above = Parent(); Above != nullptr; Above = Above->Parent()) {
    // Where RootCluster is 0, this also turns down a subdirectory whose first cluster is 0, which
    // would read as the root again.
    if (Above->FirstCluster() == FirstCluster()) return EFI_VOLUME_CORRUPTED;
  }
  // On FAT12 and FAT16 RootCluster stays 0, because the root lies in an area of its own and not in
  // a chain of clusters.
  if (IsRoot() && FirstCluster() == 0) mChain.LoadRootArea();
  return mEntries.Load();
}

EFI_STATUS Node::Load() {
  if (mIsLoaded) return EFI_SUCCESS;
  RETURN_IF_ERROR(mChain.Load(FirstCluster()));
  if (IsDirectory()) {
    RETURN_IF_ERROR(LoadDirectory());
  } else if (Entry().Size > mChain.Capacity()) {
    return EFI_VOLUME_CORRUPTED;
  }
  // Set only after every step has succeeded, so that a failed load is tried again by the next
  // call.
  mIsLoaded = true;
  return EFI_SUCCESS;
}

EFI_STATUS Node::OpenChild(NameView Name, Shared<Node>& Child) {
  if (!IsDirectory()) return EFI_NOT_FOUND;
  RETURN_IF_ERROR(Load());
  const auto Slot = mEntries.Find(Name);
  if (!Slot) return EFI_NOT_FOUND;
  // A deleted node stays in the list while a handle holds it. Without the second test, a new entry
  // in its old slot would be opened as the deleted file.
  Node* const Open =
      mChildren.FindIf([&](const Node& Each) { return Each.mSlot == *Slot && !Each.mIsDeleted; });
  Child = Open != nullptr ? Open : MakePool<Node>(mVolume, this, *Slot).Release();
  return Child ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

EFI_STATUS Node::MakeDirectoryBody(Chain& Body, DirectoryEntry Self) {
  DirectoryEntry Dots[] = {Self, Self};
  RETURN_IF_ERROR(Body.Resize(sizeof Dots));
  // The two entries fill 64 bytes, but Resize provides whole clusters. The rest must be zero,
  // since a zero byte at the start of an entry ends a FAT directory.
  RETURN_IF_ERROR(Body.Zero(0, Body.Capacity()));
  for (DirectoryEntry& Dot : Dots) Dot.Attributes = kDirectoryAttribute;
  Dots[0].Name = kDotName;
  Dots[0].SetFirstCluster(Body.FirstCluster());
  Dots[kDotDotSlot].Name = kDotDotName;
  Dots[kDotDotSlot].SetFirstCluster(ClusterInDotDot());
  return Body.Write(0, sizeof Dots, Dots);
}

EFI_STATUS Node::CreateChild(NameView Name, UINT8 Attributes, Shared<Node>& Child) {
  RETURN_IF_ERROR(Load());
  const Timestamp Now = CurrentTimestamp();
  DirectoryEntry New{
      .Attributes = Attributes, .Created = Now, .AccessDate = Now.Date, .Modified = Now};
  if (!New.IsDirectory()) New.Attributes |= EFI_FILE_ARCHIVE;

  Chain Body{mVolume};
  EFI_STATUS Status = New.IsDirectory() ? MakeDirectoryBody(Body, New) : EFI_SUCCESS;
  New.SetFirstCluster(Body.FirstCluster());
  UINTN Slot;
  if (!EFI_ERROR(Status)) Status = mEntries.Add(Name, New, Slot);
  if (EFI_ERROR(Status)) {
    // Gives back the clusters of a directory that got no entry, or they would stay allocated with
    // nothing pointing to them. The caller gets the status of the step that failed.
    Body.Resize(0);
    return Status;
  }
  return OpenChild(Name, Child);
}

EFI_STATUS Node::MoveTo(Node& NewParent, NameView Name) {
  RETURN_IF_ERROR(NewParent.Load());
  // The ".." entry is rewritten at the end, so a directory that can't be loaded has to fail here,
  // before anything has moved.
  if (IsDirectory()) RETURN_IF_ERROR(Load());

  // The new entry comes first: it is the step that can run out of room.
  UINTN NewSlot;
  RETURN_IF_ERROR(NewParent.mEntries.Add(Name, Entry(), NewSlot));
  RETURN_IF_ERROR(mParent->mEntries.Remove(mSlot));
  // Must come before mParent is assigned: the assignment may drop the last reference to the old
  // parent, and its list with it.
  mParent->mChildren.Remove(*this);
  NewParent.mChildren.PushFront(*this);
  mParent = &NewParent;
  mSlot = NewSlot;

  if (!IsDirectory() || mEntries.At(kDotDotSlot).Name != kDotDotName) return EFI_SUCCESS;
  DirectoryEntry DotDot = mEntries.At(kDotDotSlot);
  DotDot.SetFirstCluster(NewParent.ClusterInDotDot());
  return mEntries.Update(kDotDotSlot, DotDot);
}

EFI_STATUS Node::Delete() {
  RETURN_IF_ERROR(Load());
  if (IsRoot() || (IsDirectory() && !mEntries.IsEmpty())) return EFI_ACCESS_DENIED;
  // The entry goes before the clusters do, so that no entry ever refers to clusters that are
  // already free.
  RETURN_IF_ERROR(mParent->mEntries.Remove(mSlot));
  mIsDeleted = true;
  // The slot is no longer this node's, and Commit must not write a time to it.
  mNeedsTimestamp = false;
  return mChain.Resize(0);
}

EFI_STATUS Node::RecordSize(UINT64 Size) {
  DirectoryEntry Changed = Entry();
  // The cast loses nothing, as Write and Resize first check the size against kMaxFileSize.
  Changed.Size = static_cast<UINT32>(Size);
  Changed.SetFirstCluster(mChain.FirstCluster());
  Changed.Attributes |= EFI_FILE_ARCHIVE;
  mNeedsTimestamp = true;
  return mParent->mEntries.Update(mSlot, Changed);
}

// Gives the file a size of at least Size, and clears what is new before ZeroUpTo.
EFI_STATUS Node::Extend(UINT64 Size, UINT64 ZeroUpTo) {
  // With a size of 70,001, a write of 3 bytes at 71,001 arrives as Extend(71,004, 71,001): the
  // size becomes 71,004, and the 1,000 bytes from 70,001 on are cleared. A write inside the file
  // keeps the old size and clears nothing.
  const UINT64 OldSize = Entry().Size;
  // Growing the chain comes first, so that a full volume leaves the recorded size as it was.
  if (Size > mChain.Capacity()) RETURN_IF_ERROR(mChain.Resize(Size));
  RETURN_IF_ERROR(RecordSize(Size > OldSize ? Size : OldSize));
  return ZeroUpTo > OldSize ? mChain.Zero(OldSize, ZeroUpTo - OldSize) : EFI_SUCCESS;
}

EFI_STATUS Node::Read(UINT64 Offset, UINTN Size, void* Buffer) {
  RETURN_IF_ERROR(Load());
  return mChain.Read(Offset, Size, Buffer);
}

EFI_STATUS Node::Write(UINT64 Offset, UINTN Size, const void* Buffer) {
  RETURN_IF_ERROR(Load());
  if (!FitsWithin(Offset, Size, kMaxFileSize)) return EFI_VOLUME_FULL;
  RETURN_IF_ERROR(Extend(Offset + Size, Offset));
  return mChain.Write(Offset, Size, Buffer);
}

EFI_STATUS Node::Resize(UINT64 Size) {
  RETURN_IF_ERROR(Load());
  if (Size > kMaxFileSize) return EFI_VOLUME_FULL;
  if (Size > Entry().Size) return Extend(Size, Size);
  RETURN_IF_ERROR(mChain.Resize(Size));
  return RecordSize(Size);
}

EFI_STATUS Node::Commit() {
  if (mNeedsTimestamp) {
    DirectoryEntry Changed = Entry();
    Changed.Modified = CurrentTimestamp();
    Changed.AccessDate = Changed.Modified.Date;
    RETURN_IF_ERROR(SetEntry(Changed));
    mNeedsTimestamp = false;
  }
  return mVolume.Flush();
}

}  // namespace Fat
