// The file protocol, except for its information records.
#include "File.h"

#include <algorithm>

#include <Support/Record.h>
#include <Support/TplGuard.h>

namespace Fat {
namespace {

constexpr UINT64 kReadWrite = EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE;
constexpr UINT64 kCreate = kReadWrite | EFI_FILE_MODE_CREATE;

template <auto kMember, typename... Arguments>
EFI_STATUS EFIAPI Call(EFI_FILE_PROTOCOL* This, Arguments... Values) {
  const TplGuard Lock{TPL_CALLBACK};
  File& Handle = RecordOf<&File::Protocol>(This);
  RETURN_IF_ERROR(Handle.CheckUsable());
  return (Handle.*kMember)(Values...);
}

template <auto kMember>
EFI_STATUS EFIAPI CallAndFree(EFI_FILE_PROTOCOL* This) {
  const TplGuard Lock{TPL_CALLBACK};
  const PoolPtr<File> Handle{&RecordOf<&File::Protocol>(This)};
  return (*Handle.*kMember)();
}

constexpr EFI_FILE_PROTOCOL kProtocol{
    .Revision = EFI_FILE_PROTOCOL_REVISION,
    .Open = Call<&File::Open>,
    .Close = CallAndFree<&File::Close>,
    .Delete = CallAndFree<&File::Delete>,
    .Read = Call<&File::Read>,
    .Write = Call<&File::Write>,
    .GetPosition = Call<&File::GetPosition>,
    .SetPosition = Call<&File::SetPosition>,
    .GetInfo = Call<&File::GetInfo>,
    .SetInfo = Call<&File::SetInfo>,
    .Flush = Call<&File::Flush>,
};

}  // namespace

File::File(FileSystem& Owner, Node& Target, bool IsWritable)
    : Protocol(kProtocol), mOwner(&Owner), mNode(&Target), mIsWritable(IsWritable) {}

EFI_STATUS File::NewHandle(FileSystem& Owner, Node& Target, bool IsWritable,
                           EFI_FILE_PROTOCOL** Handle) {
  auto Opened = MakePool<File>(Owner, Target, IsWritable);
  if (!Opened) return EFI_OUT_OF_RESOURCES;
  *Handle = &Opened.Release()->Protocol;
  return EFI_SUCCESS;
}

EFI_STATUS File::CheckUsable() const {
  RETURN_IF_ERROR(Storage().Storage().CheckMedium());
  return mNode->IsDeleted() ? EFI_DEVICE_ERROR : EFI_SUCCESS;
}

// A read-only file opens for writing, so that its attribute can be taken off, and refuses here.
EFI_STATUS File::CheckWritable() const {
  if (IsWriteProtected()) return EFI_WRITE_PROTECTED;
  const bool IsReadOnly = (mNode->Entry().Attributes & EFI_FILE_READ_ONLY) != 0;
  return mIsWritable && !IsReadOnly ? EFI_SUCCESS : EFI_ACCESS_DENIED;
}

EFI_STATUS File::Create(Node& Parent, NameView Name, UINT64 Attributes, Shared<Node>& Created) {
  if (!IsValidName(Name) || (Attributes & ~EFI_FILE_VALID_ATTR) != 0) return EFI_INVALID_PARAMETER;
  return Parent.CreateChild(Name, static_cast<UINT8>(Attributes), Created);
}

EFI_STATUS File::Open(EFI_FILE_PROTOCOL** Handle, const CHAR16* Path, UINT64 Mode,
                      UINT64 Attributes) {
  if (Handle == nullptr || Path == nullptr) return EFI_INVALID_PARAMETER;
  if (Mode != EFI_FILE_MODE_READ && Mode != kReadWrite && Mode != kCreate)
    return EFI_INVALID_PARAMETER;
  const bool IsWritable = Mode != EFI_FILE_MODE_READ;
  if (IsWritable && IsWriteProtected()) return EFI_WRITE_PROTECTED;

  Shared<Node> Place;
  NameView Leaf;
  RETURN_IF_ERROR(mOwner->Walk(*mNode, Path, Place, Leaf));
  Shared<Node> Target = Place;
  if (!Leaf.empty()) {
    EFI_STATUS Status = Place->OpenChild(Leaf, Target);
    if (Status == EFI_NOT_FOUND && Mode == kCreate)
      Status = Create(*Place, Leaf, Attributes, Target);
    RETURN_IF_ERROR(Status);
  }
  return NewHandle(*mOwner, *Target, IsWritable, Handle);
}

// The handle goes in any case, but data that did not reach the disk is reported.
EFI_STATUS File::Close() { return EFI_ERROR(CheckUsable()) ? EFI_SUCCESS : mNode->Commit(); }

EFI_STATUS File::Delete() {
  if (EFI_ERROR(CheckUsable())) return EFI_WARN_DELETE_FAILURE;
  const bool MayDelete =
      !IsWriteProtected() && (mNode->Entry().Attributes & EFI_FILE_READ_ONLY) == 0;
  const bool IsGone = MayDelete && !EFI_ERROR(mNode->Delete());
  const bool IsCommitted = !EFI_ERROR(mNode->Commit());
  return IsGone && IsCommitted ? EFI_SUCCESS : EFI_WARN_DELETE_FAILURE;
}

EFI_STATUS File::ReadDirectory(UINTN& Size, void* Buffer) {
  RETURN_IF_ERROR(mNode->Load());
  const Directory& Entries = mNode->Entries();
  const auto Slot = Entries.NextEntry(mPosition);
  if (!Slot) {
    Size = 0;
    return EFI_SUCCESS;
  }
  NameBuffer Name;
  Entries.GetName(*Slot, Name);
  RETURN_IF_ERROR(Describe(Entries.At(*Slot), Name.View(), Size, Buffer));
  mPosition = *Slot + 1;
  return EFI_SUCCESS;
}

EFI_STATUS File::Read(UINTN* Size, void* Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) return EFI_INVALID_PARAMETER;
  if (mNode->IsDirectory()) return ReadDirectory(*Size, Buffer);

  const UINTN Wanted = std::exchange(*Size, 0);
  const UINT64 FileSize = mNode->Entry().Size;
  if (mPosition > FileSize) return EFI_DEVICE_ERROR;
  const UINTN Count = std::min(Wanted, FileSize - mPosition);
  RETURN_IF_ERROR(mNode->Read(mPosition, Count, Buffer));
  mPosition += Count;
  *Size = Count;
  return EFI_SUCCESS;
}

EFI_STATUS File::Write(UINTN* Size, const void* Buffer) {
  if (Size == nullptr || (Buffer == nullptr && *Size != 0)) return EFI_INVALID_PARAMETER;
  const UINTN Count = std::exchange(*Size, 0);
  if (mNode->IsDirectory()) return EFI_UNSUPPORTED;
  RETURN_IF_ERROR(CheckWritable());
  if (Count != 0) RETURN_IF_ERROR(mNode->Write(mPosition, Count, Buffer));
  mPosition += Count;
  *Size = Count;
  return EFI_SUCCESS;
}

EFI_STATUS File::GetPosition(UINT64* Position) {
  if (Position == nullptr) return EFI_INVALID_PARAMETER;
  if (mNode->IsDirectory()) return EFI_UNSUPPORTED;
  *Position = mPosition;
  return EFI_SUCCESS;
}

EFI_STATUS File::SetPosition(UINT64 Position) {
  if (mNode->IsDirectory() && Position != 0) return EFI_UNSUPPORTED;
  mPosition = Position == kEndOfFilePosition ? mNode->Entry().Size : Position;
  return EFI_SUCCESS;
}

EFI_STATUS File::Flush() {
  if (IsWriteProtected()) return EFI_WRITE_PROTECTED;
  return mIsWritable ? mNode->Commit() : EFI_ACCESS_DENIED;
}

}  // namespace Fat
