// openinfo: every protocol of a handle and who has it open.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_COMMAND_SHAPE kOpenInfo{u"openinfo", {}, &gDriver1Strings, Driver1Str::UnknownFlag};

const CHAR16* AttributeText(UINT32 Attributes) {
  switch (Attributes) {
    case EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL:
      return u"HandProt ";
    case EFI_OPEN_PROTOCOL_GET_PROTOCOL:
      return u"GetProt  ";
    case EFI_OPEN_PROTOCOL_TEST_PROTOCOL:
      return u"TestProt ";
    case EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER:
      return u"Child    ";
    case EFI_OPEN_PROTOCOL_BY_DRIVER:
      return u"Driver   ";
    case EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"Exclusive";
    case EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE:
      return u"DriverEx ";
    default:
      return u"Unknown  ";
  }
}

void ShowOpeners(EFI_HANDLE Handle, const EFI_GUID& Protocol) {
  EFI_OPEN_PROTOCOL_INFORMATION_ENTRY* Entries = nullptr;
  UINTN Count = 0;
  if (EFI_ERROR(gBS->OpenProtocolInformation(Handle, &Protocol, &Entries, &Count))) return;
  const PoolPtr<EFI_OPEN_PROTOCOL_INFORMATION_ENTRY> Free{Entries};
  for (UINTN Index = 0; Index < Count; ++Index) {
    const EFI_OPEN_PROTOCOL_INFORMATION_ENTRY& Entry = Entries[Index];
    const UINTN Agent = HandleParsingGetHandleIndex(Entry.AgentHandle);
    const UINTN Controller = HandleParsingGetHandleIndex(Entry.ControllerHandle);
    const CHAR16* const Name = HandleParsingGetDriverName(Entry.AgentHandle, nullptr);
    if (Controller != 0) {
      Driver1Print(Driver1Str::OpenInfoLine, Agent, Controller, Entry.OpenCount,
                   AttributeText(Entry.Attributes), Name);
    } else {
      Driver1Print(Driver1Str::OpenInfoNoController, Agent, Entry.OpenCount,
                   AttributeText(Entry.Attributes), Name);
    }
  }
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdOpeninfo(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kOpenInfo, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    if (Count > 2) {
      Driver1Print(Driver1Str::TooMany, u"openinfo");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count <= 1) {
      Driver1Print(Driver1Str::TooFew, u"openinfo");
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* const Text = Params.Positional(1);
    const EFI_HANDLE Handle = Driver1Handle(Text);
    if (Handle == nullptr) {
      Driver1Print(Driver1Str::HandleNotFound, u"openinfo", Text);
      return SHELL_INVALID_PARAMETER;
    }
    Driver1Print(Driver1Str::OpenInfoHeader, HandleParsingGetHandleIndex(Handle), Handle);
    EFI_GUID** Protocols = nullptr;
    UINTN ProtocolCount = 0;
    if (EFI_ERROR(gBS->ProtocolsPerHandle(Handle, &Protocols, &ProtocolCount))) {
      Driver1Print(Driver1Str::HandleNotFound, u"openinfo", Text);
      return SHELL_NOT_FOUND;
    }
    const PoolPtr<EFI_GUID*> Free{Protocols};
    for (UINTN Index = 0; Index < ProtocolCount; ++Index) {
      const PoolString Name = HandleParsingGuidToName(*Protocols[Index]);
      if (!Name) continue;
      Driver1PrintText(u"%%H%s%%N\r\n", Name.CStr());
      ShowOpeners(Handle, *Protocols[Index]);
    }
    return SHELL_SUCCESS;
  });
}
