// The file protocol's information records: describing and changing files and the volume.
#include <Library/MemoryLib.h>

#include "File.h"
#include "Timestamp.h"

namespace Fat {
namespace {

UINTN RecordSize(UINTN HeadSize, NameView Text) {
  return HeadSize + (Text.size() + 1) * sizeof(CHAR16);
}

// Every record is a head and a terminated text.
EFI_STATUS Deliver(ByteSpan Head, NameView Text, UINTN& Size, void* Buffer) {
  const UINTN Needed = RecordSize(Head.size(), Text);
  if (std::exchange(Size, Needed) < Needed) return EFI_BUFFER_TOO_SMALL;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  ZeroMem(Buffer, Needed);
  CopyMem(Buffer, Head.data(), Head.size());
  CopyMem(AtOffset(Buffer, Head.size()), Text.data(), Text.size() * sizeof(CHAR16));
  return EFI_SUCCESS;
}

std::optional<NameView> TextBehind(UINTN HeadSize, UINTN Size, const void* Buffer) {
  ByteReader Reader{Buffer, Size};
  return Reader.Skip(HeadSize) ? Reader.ReadString16() : std::nullopt;
}

// A time of zero, or the one that GetInfo gave, leaves the stamp alone. False for an invalid time.
bool ApplyTime(const EFI_TIME& Time, Timestamp& Stamp) {
  if (Time.Year == 0) return true;
  const auto New = ToTimestamp(Time);
  if (New && New != ToTimestamp(ToEfiTime(Stamp))) Stamp = *New;
  return New.has_value();
}

bool ApplyTimes(const EFI_FILE_INFO& Info, DirectoryEntry& Entry) {
  Timestamp Accessed{.Date = Entry.AccessDate};
  const bool AreValid = ApplyTime(Info.CreateTime, Entry.Created) &&
                        ApplyTime(Info.ModificationTime, Entry.Modified) &&
                        ApplyTime(Info.LastAccessTime, Accessed);
  Entry.AccessDate = Accessed.Date;
  return AreValid;
}

bool HaveSameTimes(const DirectoryEntry& First, const DirectoryEntry& Second) {
  return First.Created == Second.Created && First.Modified == Second.Modified &&
         First.AccessDate == Second.AccessDate;
}

// A directory's entry does not record its size. A damaged one is still listed.
UINT64 DirectorySize(Volume& Storage, const DirectoryEntry& Entry) {
  const UINT32 Cluster = Storage.FirstClusterOf(Entry);
  const Layout& Geometry = Storage.Geometry();
  if (Cluster == 0 && Geometry.RootCluster == 0) return Geometry.RootSize;
  Chain Body{Storage};
  return EFI_ERROR(Body.Load(Cluster != 0 ? Cluster : Geometry.RootCluster)) ? 0 : Body.Capacity();
}

}  // namespace

EFI_STATUS File::Describe(const DirectoryEntry& Entry, NameView Name, UINTN& Size, void* Buffer) {
  const UINT64 FileSize = Entry.IsDirectory() ? DirectorySize(Storage(), Entry) : Entry.Size;
  const EFI_FILE_INFO Info{.Size = RecordSize(SIZE_OF_EFI_FILE_INFO, Name),
                           .FileSize = FileSize,
                           .PhysicalSize = AlignUp(FileSize, Storage().Geometry().ClusterSize),
                           .CreateTime = ToEfiTime(Entry.Created),
                           .LastAccessTime = ToEfiTime({.Date = Entry.AccessDate}),
                           .ModificationTime = ToEfiTime(Entry.Modified),
                           .Attribute = Entry.Attributes & EFI_FILE_VALID_ATTR};
  return Deliver(AsBytes(&Info, SIZE_OF_EFI_FILE_INFO), Name, Size, Buffer);
}

EFI_STATUS File::DescribeVolume(bool LabelOnly, UINTN& Size, void* Buffer) {
  RETURN_IF_ERROR(mOwner->Root().Load());
  NameBuffer Label;
  DecodeLabel(mOwner->Root().Entries().Label(), Label);
  if (LabelOnly) return Deliver({}, Label.View(), Size, Buffer);

  UINT32 FreeCount;
  RETURN_IF_ERROR(Storage().CountFree(FreeCount));
  const Layout& Geometry = Storage().Geometry();
  const EFI_FILE_SYSTEM_INFO Info{
      .Size = RecordSize(SIZE_OF_EFI_FILE_SYSTEM_INFO, Label.View()),
      .ReadOnly = IsWriteProtected(),
      .VolumeSize = UINT64{Geometry.ClusterCount} * Geometry.ClusterSize,
      .FreeSpace = UINT64{FreeCount} * Geometry.ClusterSize,
      .BlockSize = Geometry.ClusterSize};
  return Deliver(AsBytes(&Info, SIZE_OF_EFI_FILE_SYSTEM_INFO), Label.View(), Size, Buffer);
}

EFI_STATUS File::GetInfo(const EFI_GUID* Type, UINTN* Size, void* Buffer) {
  if (Type == nullptr || Size == nullptr) return EFI_INVALID_PARAMETER;
  if (*Type == EFI_FILE_SYSTEM_INFO::kGuid) return DescribeVolume(false, *Size, Buffer);
  if (*Type == EFI_FILE_SYSTEM_VOLUME_LABEL::kGuid) return DescribeVolume(true, *Size, Buffer);
  if (*Type != EFI_FILE_INFO::kGuid) return EFI_UNSUPPORTED;
  NameBuffer Name;
  mNode->GetName(Name);
  return Describe(mNode->Entry(), Name.View(), *Size, Buffer);
}

// Leaves Parent empty when the path is the file's present name.
EFI_STATUS File::FindDestination(NameView Path, Shared<Node>& Parent, NameView& Name) {
  NameBuffer Present;
  mNode->GetName(Present);
  if (Path == Present.View()) return EFI_SUCCESS;
  if (mNode->IsRoot()) return EFI_ACCESS_DENIED;

  Shared<Node> Place;
  RETURN_IF_ERROR(mOwner->Walk(*mNode->Parent(), Path, Place, Name));
  if (Name.empty() || Place->IsWithin(*mNode)) return EFI_ACCESS_DENIED;
  if (!IsValidName(Name)) return EFI_INVALID_PARAMETER;

  Shared<Node> Holder;
  const EFI_STATUS Status = Place->OpenChild(Name, Holder);
  if (Status != EFI_NOT_FOUND) RETURN_IF_ERROR(Status);
  if (Holder && Holder.Get() != mNode.Get()) return EFI_ACCESS_DENIED;
  if (!Holder || Name != Present.View()) Parent = Place;
  return EFI_SUCCESS;
}

EFI_STATUS File::SetFileInfo(const EFI_FILE_INFO& Info, NameView Path) {
  const DirectoryEntry Old = mNode->Entry();
  DirectoryEntry Retimed = Old;
  if ((Info.Attribute & ~EFI_FILE_VALID_ATTR) != 0 || !ApplyTimes(Info, Retimed))
    return EFI_INVALID_PARAMETER;
  if (((Info.Attribute ^ Old.Attributes) & EFI_FILE_DIRECTORY) != 0) return EFI_ACCESS_DENIED;

  Shared<Node> NewParent;
  NameView NewName;
  RETURN_IF_ERROR(FindDestination(Path, NewParent, NewName));
  const bool Resizes = !Old.IsDirectory() && Info.FileSize != Old.Size;
  const bool Retimes = !HaveSameTimes(Old, Retimed);
  if (NewParent || Resizes || Retimes) RETURN_IF_ERROR(CheckWritable());

  if (Resizes) RETURN_IF_ERROR(mNode->Resize(Info.FileSize));
  if (NewParent) RETURN_IF_ERROR(mNode->MoveTo(*NewParent, NewName));
  if (!Retimes && Info.Attribute == Old.Attributes) return EFI_SUCCESS;

  DirectoryEntry Changed = mNode->Entry();
  ApplyTimes(Info, Changed);
  Changed.Attributes = static_cast<UINT8>(Info.Attribute);
  return mNode->SetEntry(Changed);
}

EFI_STATUS File::SetLabel(NameView Text) {
  const auto Label = ToLabel(Text);
  if (!Label) return EFI_INVALID_PARAMETER;
  RETURN_IF_ERROR(mOwner->Root().Load());
  RETURN_IF_ERROR(mOwner->Root().Entries().SetLabel(*Label, CurrentTimestamp()));
  return Storage().SetBootLabel(*Label == kBlankName ? kNoLabel : *Label);
}

EFI_STATUS File::SetInfo(const EFI_GUID* Type, UINTN Size, const void* Buffer) {
  if (Type == nullptr || Buffer == nullptr) return EFI_INVALID_PARAMETER;
  const bool IsFileInfo = *Type == EFI_FILE_INFO::kGuid;
  UINTN HeadSize = 0;
  if (IsFileInfo) {
    HeadSize = SIZE_OF_EFI_FILE_INFO;
  } else if (*Type == EFI_FILE_SYSTEM_INFO::kGuid) {
    HeadSize = SIZE_OF_EFI_FILE_SYSTEM_INFO;
  } else if (*Type != EFI_FILE_SYSTEM_VOLUME_LABEL::kGuid) {
    return EFI_UNSUPPORTED;
  }
  if (IsWriteProtected()) return EFI_WRITE_PROTECTED;
  const auto Text = TextBehind(HeadSize, Size, Buffer);
  if (!Text) return EFI_BAD_BUFFER_SIZE;
  return IsFileInfo ? SetFileInfo(*static_cast<const EFI_FILE_INFO*>(Buffer), *Text)
                    : SetLabel(*Text);
}

}  // namespace Fat
