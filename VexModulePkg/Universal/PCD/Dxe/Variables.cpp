// Reads, writes and locks the variables behind settings.
#include "Variables.h"

#include <algorithm>
#include <string_view>

#include <Library/DebugLib.h>
#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Protocol/VariableLock.h>

namespace {

void ForEachInVariable(PcdDatabases Databases, auto Visit) {
  for (const PcdDatabase& Database : Databases) {
    for (UINTN Token = Database.FirstToken(); Database.Has(Token); ++Token) {
      if (Database[Token].Encoding().IsInVariable()) Visit(Database[Token]);
    }
  }
}

// Returns the size of the variable that holds Setting and its neighbours, and fills Buffer, if
// there is one, with their values.
UINTN HiiVariableDefaultsBuild(PcdDatabases Databases, const PcdSetting& Setting, UINT8* Buffer) {
  const std::u16string_view Name = Setting.VariableName();
  UINTN Size = 0;
  ForEachInVariable(Databases, [&](const PcdSetting& Member) {
    if (Member.VariableGuid() != Setting.VariableGuid() || Member.VariableName() != Name) return;
    const UINTN Offset = Member.Record().Offset;
    Size = std::max(Size, Offset + Member.Size());
    if (Buffer != nullptr) CopyMem(Buffer + Offset, Member.Value(), Member.Size());
  });
  return Size;
}

EFI_STATUS ReadVariable(const PcdSetting& Setting, UINTN& Size, void* Data = nullptr,
                        UINT32* Attributes = nullptr) {
  return gRT->GetVariable(Setting.VariableName(), &Setting.VariableGuid(), Attributes, &Size, Data);
}

EFI_STATUS WriteVariable(PcdDatabases Databases, const PcdSetting& Setting, ByteSpan Value) {
  UINTN OldSize = 0;
  EFI_STATUS Status = ReadVariable(Setting, OldSize);
  const bool Exists = Status == EFI_BUFFER_TOO_SMALL;
  if (!Exists && Status != EFI_NOT_FOUND) return Status;

  const PCD_HII_RECORD Record = Setting.Record();
  const UINTN Size = Exists ? std::max(OldSize, Record.Offset + Value.size())
                            : HiiVariableDefaultsBuild(Databases, Setting, nullptr);
  // Zeroed, for the variable may end before the value's offset.
  const auto Buffer = PoolPtr<UINT8>::Zeroed(Size);
  ASSERT_NOT_NULL(Buffer);
  if (!Buffer) return EFI_OUT_OF_RESOURCES;

  UINT32 Attributes = kVariableNvBsRt;
  if (Exists) {
    Status = ReadVariable(Setting, OldSize, Buffer.Get(), &Attributes);
    ASSERT_EFI_ERROR(Status);
    RETURN_IF_ERROR(Status);
  } else {
    HiiVariableDefaultsBuild(Databases, Setting, Buffer.Get());
  }
  CopyMem(Buffer.Get() + Record.Offset, Value.data(), Value.size());
  return gRT->SetVariable(Setting.VariableName(), &Setting.VariableGuid(),
                          Record.Attributes != 0 ? Record.Attributes : Attributes, Size,
                          Buffer.Get());
}

}  // namespace

void RefreshFromVariable(const PcdSetting& Setting, UINTN GetSize) {
  UINTN Size = 0;
  EFI_STATUS Status = ReadVariable(Setting, Size);
  if (Status != EFI_BUFFER_TOO_SMALL) {
    ASSERT_TEXT(Status == EFI_NOT_FOUND,
                "Status == ((RETURN_STATUS)(0x8000000000000000ULL | (14)))");
    return;
  }
  const auto Buffer = PoolPtr<UINT8>::Zeroed(Size);
  ASSERT_NOT_NULL(Buffer);
  if (!Buffer) return;
  Status = ReadVariable(Setting, Size, Buffer.Get());
  ASSERT_EFI_ERROR(Status);
  if (!EFI_ERROR(Status)) Setting.CacheFrom(AsBytes(Buffer.Get(), Size), GetSize);
}

EFI_STATUS StoreInVariable(PcdDatabases Databases, const PcdSetting& Setting, ByteSpan Value) {
  // The size goes first, because a new variable is laid out from the sizes of its settings.
  const UINTN OldSize = Setting.Size();
  Setting.PcdPtrSizeSet(Value.size());
  const EFI_STATUS Status = WriteVariable(Databases, Setting, Value);
  if (EFI_ERROR(Status)) Setting.PcdPtrSizeSet(OldSize);
  return Status;
}

void HiiReadOnlyVariablesLock(PcdDatabases Databases) {
  const auto* const Lock = LocateProtocolOrNull<VARIABLE_LOCK_PROTOCOL>();
  if (Lock == nullptr) return;
  ForEachInVariable(Databases, [Lock](const PcdSetting& Setting) {
    if ((Setting.Record().Property & PCD_HII_RECORD::kReadOnly) == 0) return;
    ASSERT_SUCCEEDS(Lock->RequestToLock(Lock, Setting.VariableName(), &Setting.VariableGuid()));
  });
}
