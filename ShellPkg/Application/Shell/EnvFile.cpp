// Files over shell variables, for redirection into and out of the environment.
#include <algorithm>

#include <Library/MemoryLib.h>
#include <Library/UefiLib.h>
#include <Support/PoolPtr.h>
#include <Uefi/RuntimeServices.h>

#include "Environment.h"
#include "FileObjects.h"

namespace {

struct SHELL_ENV_FILE {
  EFI_FILE_PROTOCOL File;
  PoolString Name;
  bool Volatile;  // The kind the variable had when the file was made; writes keep it.
  // Set by the read that gave the whole value: the next reads give nothing, so that a reader
  // that goes on until the end of the file stops.
  bool Delivered;
};

SHELL_ENV_FILE& Of(EFI_FILE_PROTOCOL* This) { return *reinterpret_cast<SHELL_ENV_FILE*>(This); }

EFI_STATUS EFIAPI EnvFileRead(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, void* Buffer) {
  if (BufferSize == nullptr) return EFI_INVALID_PARAMETER;
  // Only whole characters are given.
  *BufferSize &= ~static_cast<UINTN>(1);
  if (*BufferSize == 0) return EFI_SUCCESS;
  if (Buffer == nullptr) return EFI_INVALID_PARAMETER;
  SHELL_ENV_FILE& File = Of(This);
  if (File.Delivered) {
    *BufferSize = 0;
    return EFI_SUCCESS;
  }
  PoolString Value;
  RETURN_IF_ERROR(ShellEnvRead(File.Name.CStr(), Value));
  const UINTN Needed = sizeof(CHAR16) + Value.Length() * sizeof(CHAR16);
  auto* const Text = static_cast<CHAR16*>(Buffer);
  Text[0] = kUnicodeFileTag;
  const EFI_STATUS Status = *BufferSize < Needed ? EFI_BUFFER_TOO_SMALL : EFI_SUCCESS;
  if (Status == EFI_SUCCESS) {
    CopyMem(Text + 1, Value.CStr(), Value.Length() * sizeof(CHAR16));
    File.Delivered = true;
  }
  *BufferSize = Needed;
  return Status;
}

// The variable's value now; an absent variable is empty.
EFI_STATUS CurrentValue(const SHELL_ENV_FILE& File, PoolString& Value) {
  const EFI_STATUS Status = ShellEnvRead(File.Name.CStr(), Value);
  if (Status == EFI_NOT_FOUND) return Value.Assign({});
  return Status;
}

EFI_STATUS EFIAPI EnvFileWrite(EFI_FILE_PROTOCOL* This, UINTN* BufferSize, const void* Buffer) {
  if (BufferSize == nullptr || (Buffer == nullptr && *BufferSize != 0)) {
    return EFI_INVALID_PARAMETER;
  }
  SHELL_ENV_FILE& File = Of(This);
  PoolString Value;
  RETURN_IF_ERROR(CurrentValue(File, Value));
  RETURN_IF_ERROR(Value.Append(ShellCountedText(Buffer, *BufferSize)));
  // A failed write leaves the variable and its cache entry as they were.
  return ShellEnvSetWorker(File.Name.CStr(), Value, File.Volatile);
}

// Drops the line end that the last line of output leaves, and frees the file.
EFI_STATUS EFIAPI EnvFileClose(EFI_FILE_PROTOCOL* This) {
  const PoolPtr<SHELL_ENV_FILE> File{&Of(This)};
  PoolString Value;
  UINT32 Attributes = 0;
  RETURN_IF_ERROR(ShellEnvRead(File->Name.CStr(), Value, &Attributes));
  if (!Value.View().ends_with(u"\r\n")) return EFI_SUCCESS;
  Value.Erase(Value.Length() - 2);
  return ShellEnvSetWorker(File->Name.CStr(), Value, (Attributes & EFI_VARIABLE_NON_VOLATILE) == 0);
}

EFI_STATUS EFIAPI EnvFileDelete(EFI_FILE_PROTOCOL* This) {
  const EFI_GUID Vendor = kShellVariableGuid;
  gRT->SetVariable(Of(This).Name.CStr(), &Vendor, 0, 0, nullptr);
  ShellEnvCacheRemove(Of(This).Name.CStr());
  return EnvFileClose(This);
}

}  // namespace

EFI_FILE_PROTOCOL* EnvFileCreate(const CHAR16* Name) {
  if (Name == nullptr) return nullptr;
  bool Volatile = true;
  if (EFI_ERROR(ShellEnvIsVolatile(Name, Volatile))) return nullptr;
  PoolPtr<SHELL_ENV_FILE> File = MakePool<SHELL_ENV_FILE>();
  if (!File || EFI_ERROR(File->Name.Assign(Name))) return nullptr;
  File->Volatile = Volatile;
  File->File = {.Revision = EFI_FILE_PROTOCOL_REVISION,
                .Open = ConsoleFileSlots::Open,
                .Close = EnvFileClose,
                .Delete = EnvFileDelete,
                .Read = EnvFileRead,
                .Write = EnvFileWrite,
                .GetPosition = ConsoleFileSlots::GetPosition,
                .SetPosition = ConsoleFileSlots::SetPosition,
                .GetInfo = ConsoleFileSlots::GetInfo,
                .SetInfo = ConsoleFileSlots::SetInfo,
                .Flush = ConsoleFileSlots::Nop};
  return &File.Release()->File;
}
