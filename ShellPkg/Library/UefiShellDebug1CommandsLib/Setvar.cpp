// setvar: shows one variable as bytes, or sets it from data items, or deletes it.
#include <Guid/GlobalVariable.h>
#include <Library/UefiLib.h>

#include "Debug1Commands.h"
#include "SetvarData.h"
#include "VariableRead.h"
#include "VariableStrings.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {{u"-guid", SHELL_PARAM_KIND::Value},
                                       {u"-bs", SHELL_PARAM_KIND::Flag},
                                       {u"-rt", SHELL_PARAM_KIND::Flag},
                                       {u"-nv", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"setvar", kFlags);

// The flag that the command line gives twice, or null.
const CHAR16* RepeatedFlag(const ShellParamPackage& Params) {
  for (const SHELL_PARAM_SPEC& Flag : kFlags) {
    UINTN Count = 0;
    for (const SHELL_PARAM_NODE& Node : Params.Nodes) {
      if (Node.Name && ShellLibStriColl(Node.Name.CStr(), Flag.Name) == 0) ++Count;
    }
    if (Count > 1) return Flag.Name;
  }
  return nullptr;
}

SHELL_STATUS Show(const CHAR16* Name, const EFI_GUID& Guid) {
  Debug1Variable Variable;
  if (EFI_ERROR(Debug1ReadVariable(Name, Guid, Variable))) {
    Debug1Print(Debug1Str::SetvarNotRead, u"setvar", &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  Debug1Print(Debug1Str::SetvarShow, &Guid, Name, Variable.Size);
  PoolString Line;
  for (UINTN Index = 0; Index < Variable.Size; ++Index) {
    Line.AppendFormat(u"%02x ", Variable.Data[Index]);
  }
  Line.Append(u"\r\n");
  ShellLibWriteText(Line);
  return SHELL_SUCCESS;
}

// Sizes every item, then converts them one behind the other. False after printing the messages
// of an item that is not valid.
bool BuildValue(const ShellParamPackage& Params, PoolPtr<UINT8>& Value, UINTN& Total) {
  Total = 0;
  for (UINTN Index = 2; Index < Params.PositionalCount(); ++Index) {
    const CHAR16* const Item = Params.Positional(Index);
    if (Item[0] != u'=') {
      Debug1Print(Debug1Str::InvalidArgument, u"setvar", Item);
      return false;
    }
    UINTN Size = 0;
    const EFI_STATUS Status = SetvarParseDataItem(Item + 1, Size, nullptr);
    if (Status == EFI_NOT_FOUND) Debug1Print(Debug1Str::SetvarNoDevicePath, u"setvar");
    if (Status != EFI_BUFFER_TOO_SMALL) {
      Debug1Print(Debug1Str::InvalidArgument, u"setvar", Item + 1);
      return false;
    }
    Total += Size;
  }
  Value = PoolPtr<UINT8>::Zeroed(Total + 1);
  if (!Value) return false;
  UINTN Offset = 0;
  for (UINTN Index = 2; Index < Params.PositionalCount(); ++Index) {
    UINTN Size = Total - Offset;
    if (EFI_ERROR(SetvarParseDataItem(Params.Positional(Index) + 1, Size, Value.Get() + Offset))) {
      return false;
    }
    Offset += Size;
  }
  return true;
}

SHELL_STATUS Set(const ShellParamPackage& Params, const CHAR16* Name, const EFI_GUID& Guid) {
  UINT32 Attributes = 0;
  Debug1Variable Existing;
  if (!EFI_ERROR(Debug1ReadVariable(Name, Guid, Existing))) {
    Attributes = Existing.Attributes;
  } else {
    if (Params.HasFlag(u"-bs")) Attributes |= EFI_VARIABLE_BOOTSERVICE_ACCESS;
    if (Params.HasFlag(u"-rt")) {
      Attributes |= EFI_VARIABLE_RUNTIME_ACCESS | EFI_VARIABLE_BOOTSERVICE_ACCESS;
    }
    if (Params.HasFlag(u"-nv")) Attributes |= EFI_VARIABLE_NON_VOLATILE;
  }
  PoolPtr<UINT8> Value;
  UINTN Total = 0;
  if (!BuildValue(Params, Value, Total) ||
      EFI_ERROR(gRT->SetVariable(Name, &Guid, Attributes, Total, Value.Get()))) {
    Debug1Print(Debug1Str::SetvarNotSet, u"setvar", &Guid, Name);
    return SHELL_ACCESS_DENIED;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdSetvar(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, [](const ShellParamPackage& Params) {
    if (const CHAR16* const Repeated = RepeatedFlag(Params)) {
      Debug1Print(Debug1Str::DuplicateFlag, u"setvar", Repeated);
      return SHELL_INVALID_PARAMETER;
    }
    const CHAR16* const Name = Params.Positional(1);
    if (Name == nullptr) {
      Debug1Print(Debug1Str::TooFew, u"setvar");
      return SHELL_INVALID_PARAMETER;
    }
    EFI_GUID Guid = kGlobalVariableGuid;
    if (Params.HasFlag(u"-guid")) {
      const CHAR16* const Text = Params.Value(u"-guid");
      // A -guid without its value is a missing argument, not an empty GUID.
      if (Text == nullptr) {
        Debug1Print(Debug1Str::MissingArgument, u"setvar", u"-guid");
        return SHELL_INVALID_PARAMETER;
      }
      if (!Debug1ReadGuid(Text, Guid)) {
        Debug1Print(Debug1Str::InvalidArgument, u"setvar", Text);
        return SHELL_INVALID_PARAMETER;
      }
    }
    if (Params.PositionalCount() == 2) return Show(Name, Guid);
    return Set(Params, Name, Guid);
  });
}
