// dmpstore: shows, deletes, saves or loads the variables that a name pattern and a GUID choose.
#include <Guid/FileInfo.h>
#include <Guid/GlobalVariable.h>
#include <Library/ShellCommandLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>

#include "Debug1Commands.h"
#include "DmpstoreFile.h"
#include "VariableRead.h"
#include "VariableStrings.h"

namespace {

constexpr SHELL_PARAM_SPEC kFlags[] = {
    {u"-d", SHELL_PARAM_KIND::Flag},     {u"-l", SHELL_PARAM_KIND::Value},
    {u"-s", SHELL_PARAM_KIND::Value},    {u"-all", SHELL_PARAM_KIND::Flag},
    {u"-guid", SHELL_PARAM_KIND::Value}, {u"-sfo", SHELL_PARAM_KIND::Flag},
};
constexpr SHELL_COMMAND_SHAPE kShape = Debug1Shape(u"dmpstore", kFlags);

enum class Mode { Display, Delete, Save, Load };

struct Selection {
  const CHAR16* Pattern = nullptr;  // Null: every name.
  const EFI_GUID* Guid = nullptr;   // Null: every GUID.
  EFI_GUID GuidValue{};
  bool Sfo = false;
};

struct VariableName {
  PoolString Name;
  EFI_GUID Guid;
};

bool Chosen(const Selection& Choice, const CHAR16* Name, const EFI_GUID& Guid) {
  if (Choice.Guid != nullptr && *Choice.Guid != Guid) return false;
  if (Choice.Pattern == nullptr) return true;
  EFI_UNICODE_COLLATION_PROTOCOL* const Collation = ShellLibCollation();
  return Collation->MetaiMatch(Collation, Name, Choice.Pattern);
}

PoolString AttributesText(UINT32 Attributes) {
  PoolString Text;
  if ((Attributes & EFI_VARIABLE_NON_VOLATILE) != 0) Text.Append(u"+NV");
  if ((Attributes & EFI_VARIABLE_RUNTIME_ACCESS) != 0) {
    Text.Append(u"+RT+BS");
  } else if ((Attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS) != 0) {
    Text.Append(u"+BS");
  }
  if ((Attributes & EFI_VARIABLE_HARDWARE_ERROR_RECORD) != 0) Text.Append(u"+HR");
  if ((Attributes & EFI_VARIABLE_AUTHENTICATED_WRITE_ACCESS) != 0) Text.Append(u"+AW");
  if ((Attributes & EFI_VARIABLE_TIME_BASED_AUTHENTICATED_WRITE_ACCESS) != 0) Text.Append(u"+AT");
  if (Text.Length() == 0) {
    Text.Assign(u"Invalid");
  } else {
    Text.Erase(0, 1);
  }
  return Text;
}

// Every variable name, in the firmware's order.
SHELL_STATUS ListNames(PoolVector<VariableName>& Names) {
  UINTN Capacity = 64;
  PoolPtr<CHAR16> Name = PoolPtr<CHAR16>::Zeroed(Capacity);
  if (!Name) return SHELL_DEVICE_ERROR;
  EFI_GUID Guid{};
  for (;;) {
    UINTN Size = Capacity;
    EFI_STATUS Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    if (Status == EFI_BUFFER_TOO_SMALL) {
      PoolPtr<CHAR16> Larger = PoolPtr<CHAR16>::Zeroed(Size);
      if (!Larger) return SHELL_DEVICE_ERROR;
      __builtin_memcpy(Larger.Get(), Name.Get(), Capacity);
      Name = std::move(Larger);
      Capacity = Size;
      Status = gRT->GetNextVariableName(&Size, Name.Get(), &Guid);
    }
    if (Status == EFI_NOT_FOUND) return SHELL_SUCCESS;
    if (EFI_ERROR(Status)) return SHELL_DEVICE_ERROR;
    PoolString Copy = PoolString::CopyOf(Name.Get());
    if (!Copy || EFI_ERROR(Names.Append({std::move(Copy), Guid}))) return SHELL_DEVICE_ERROR;
  }
}

SHELL_STATUS ResultOf(EFI_STATUS Status) {
  if (Status == EFI_DEVICE_ERROR) return SHELL_DEVICE_ERROR;
  if (Status == EFI_SECURITY_VIOLATION) return SHELL_SECURITY_VIOLATION;
  return SHELL_NOT_READY;
}

void Display(const Selection& Choice, const VariableName& Each, const Debug1Variable& Value) {
  if (Choice.Sfo) {
    PoolString Hex;
    for (UINTN Index = 0; Index < Value.Size; ++Index) {
      Hex.AppendFormat(u"%02x", Value.Data[Index]);
    }
    // The data is made lower case here: the formatter writes hexadecimal in upper case.
    for (UINTN Index = 0; Index < Hex.Length(); ++Index) {
      if (Hex[Index] >= u'A' && Hex[Index] <= u'F') Hex.Get()[Index] += u'a' - u'A';
    }
    Debug1Print(Debug1Str::DmpSfoVariable, Each.Name, &Each.Guid, Value.Attributes, Value.Size,
                Hex ? Hex.CStr() : u"");
    return;
  }
  const PoolString Attributes = AttributesText(Value.Attributes);
  const CHAR16* GuidName = nullptr;
  if (!EFI_ERROR(ShellLibShell()->GetGuidName(&Each.Guid, &GuidName)) && GuidName != nullptr) {
    Debug1Print(Debug1Str::DmpNamedVariable, Attributes, GuidName, Each.Name, Value.Size);
  } else {
    Debug1Print(Debug1Str::DmpVariable, Attributes, &Each.Guid, Each.Name, Value.Size);
  }
  ShellCommandDumpHex(2, 0, Value.Size, Value.Data.Get());
}

EFI_STATUS Save(SHELL_FILE_HANDLE File, const VariableName& Each, const Debug1Variable& Value) {
  const PoolString Attributes = AttributesText(Value.Attributes);
  Debug1Print(Debug1Str::DmpVariable, Attributes, &Each.Guid, Each.Name, Value.Size);
  PoolVector<UINT8> Record;
  RETURN_IF_ERROR(DmpstoreBuildRecord(Each.Name.CStr(), Each.Guid, Value.Attributes,
                                      AsBytes(Value.Data.Get(), Value.Size), Record));
  UINTN Size = Record.size();
  RETURN_IF_ERROR(ShellLibWriteFile(File, &Size, Record.data()));
  return Size == Record.size() ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

// The variables are handled from the last one the firmware lists to the first, so that deleting
// one never disturbs the walk.
SHELL_STATUS ProcessVariables(SHELL_FILE_HANDLE File, Mode Which, const Selection& Choice,
                              bool& Found) {
  PoolVector<VariableName> Names;
  SHELL_STATUS Result = ListNames(Names);
  if (Result != SHELL_SUCCESS) return Result;
  for (UINTN Index = Names.size(); Index-- > 0;) {
    if (ShellLibBreakRequested()) return SHELL_ABORTED;
    const VariableName& Each = Names[Index];
    if (!Chosen(Choice, Each.Name.CStr(), Each.Guid)) continue;
    Found = true;
    Debug1Variable Value;
    EFI_STATUS Status = Debug1ReadVariable(Each.Name.CStr(), Each.Guid, Value);
    if (Which == Mode::Delete) {
      Status = gRT->SetVariable(Each.Name.CStr(), &Each.Guid, Value.Attributes, 0, nullptr);
      if (!Choice.Sfo) {
        Debug1Print(Debug1Str::DmpDelete, &Each.Guid, Each.Name, Status);
      } else if (!EFI_ERROR(Status)) {
        Debug1Print(Debug1Str::DmpSfoDeleted, Each.Name, &Each.Guid);
      }
    } else if (!EFI_ERROR(Status)) {
      if (Which == Mode::Display) Display(Choice, Each, Value);
      if (Which == Mode::Save) Status = Save(File, Each, Value);
    }
    // A failure of this variable wins over what the later ones gave.
    if (EFI_ERROR(Status)) Result = ResultOf(Status);
  }
  return Result;
}

SHELL_STATUS Load(SHELL_FILE_HANDLE File, const Selection& Choice, bool& Found) {
  UINT64 FileSize = 0;
  if (EFI_ERROR(ShellLibGetFileSize(File, &FileSize)) || FileSize > SIZE_MAX - 1) {
    return SHELL_DEVICE_ERROR;
  }
  const auto Bytes = PoolPtr<UINT8>::Zeroed(static_cast<UINTN>(FileSize) + 1);
  if (!Bytes) return SHELL_OUT_OF_RESOURCES;
  UINTN Size = static_cast<UINTN>(FileSize);
  if (EFI_ERROR(ShellLibReadFile(File, &Size, Bytes.Get())) || Size != FileSize) {
    Debug1Print(Debug1Str::DmpBadFile, u"dmpstore");
    return SHELL_VOLUME_CORRUPTED;
  }
  PoolVector<DmpstoreRecord> Records;
  const EFI_STATUS Status = DmpstoreParseFile(AsBytes(Bytes.Get(), Size), Records);
  if (Status == EFI_OUT_OF_RESOURCES) return SHELL_OUT_OF_RESOURCES;
  if (EFI_ERROR(Status)) {
    Debug1Print(Debug1Str::DmpBadFile, u"dmpstore");
    return SHELL_VOLUME_CORRUPTED;
  }
  for (const DmpstoreRecord& Record : Records) {
    if (!Chosen(Choice, Record.Name.CStr(), Record.Guid)) continue;
    const PoolString Attributes = AttributesText(Record.Attributes);
    Debug1Print(Debug1Str::DmpVariable, Attributes, &Record.Guid, Record.Name, Record.Data.size());
    Found = true;
    const EFI_STATUS Set =
        gRT->SetVariable(Record.Name.CStr(), &Record.Guid, Record.Attributes, Record.Data.size(),
                         const_cast<UINT8*>(Record.Data.data()));
    if (EFI_ERROR(Set)) Debug1Print(Debug1Str::DmpNotSet, u"dmpstore", Record.Name, Set);
  }
  return SHELL_SUCCESS;
}

// Replaces the file of -s with an empty one.
SHELL_STATUS CreateSaveFile(const CHAR16* Name, SHELL_FILE_HANDLE& File) {
  EFI_STATUS Status =
      ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE, 0);
  if (!EFI_ERROR(Status)) {
    const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(File);
    if (!Info) {
      ShellLibCloseFile(&File);
      Debug1Print(Debug1Str::CannotOpen, u"dmpstore", Name);
      return SHELL_INVALID_PARAMETER;
    }
    if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
      ShellLibCloseFile(&File);
      Debug1Print(Debug1Str::IsDirectory, u"dmpstore", Name);
      return SHELL_INVALID_PARAMETER;
    }
    if (EFI_ERROR(ShellLibDeleteFile(&File))) {
      Debug1Print(Debug1Str::CannotDelete, u"dmpstore", Name);
      return SHELL_INVALID_PARAMETER;
    }
  } else if (Status != EFI_NOT_FOUND) {
    Debug1Print(Debug1Str::CannotOpen, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ShellLibOpenFileByName(
          Name, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    Debug1Print(Debug1Str::CannotOpen, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS OpenLoadFile(const CHAR16* Name, SHELL_FILE_HANDLE& File) {
  if (EFI_ERROR(ShellLibOpenFileByName(Name, &File, EFI_FILE_MODE_READ, 0))) {
    Debug1Print(Debug1Str::CannotOpen, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  const PoolPtr<EFI_FILE_INFO> Info = ShellLibGetFileInfo(File);
  if (!Info) {
    Debug1Print(Debug1Str::CannotOpen, u"dmpstore", Name);
    return SHELL_DEVICE_ERROR;
  }
  if ((Info->Attribute & EFI_FILE_DIRECTORY) != 0) {
    Debug1Print(Debug1Str::IsDirectory, u"dmpstore", Name);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

void ReportNoMatch(const Selection& Choice, SHELL_STATUS Result) {
  if (Result == SHELL_OUT_OF_RESOURCES) {
    Debug1Print(Debug1Str::NoMemory, u"dmpstore");
  } else if (Choice.Pattern != nullptr && Choice.Guid != nullptr) {
    Debug1Print(Debug1Str::DmpNoMatchGuidName, u"dmpstore", Choice.Guid, Choice.Pattern);
  } else if (Choice.Guid != nullptr) {
    if (Choice.Sfo) {
      Debug1Print(Debug1Str::DmpSfoNoMatchGuid, Choice.Guid);
    } else {
      Debug1Print(Debug1Str::DmpNoMatchGuid, u"dmpstore", Choice.Guid);
    }
  } else if (Choice.Pattern != nullptr) {
    if (Choice.Sfo) {
      Debug1Print(Debug1Str::DmpSfoNoMatchName, Choice.Pattern);
    } else {
      Debug1Print(Debug1Str::DmpNoMatchName, u"dmpstore", Choice.Pattern);
    }
  } else if (Choice.Sfo) {
    Debug1Print(Debug1Str::DmpSfoNoMatch);
  } else {
    Debug1Print(Debug1Str::DmpNoMatch, u"dmpstore");
  }
}

// False after reporting the first pair of flags that cannot go together.
bool CheckConflicts(const ShellParamPackage& Params) {
  const bool Load = Params.HasFlag(u"-l");
  const bool Save = Params.HasFlag(u"-s");
  const struct {
    bool Clash;
    const CHAR16* First;
    const CHAR16* Second;
  } kConflicts[] = {
      {Params.HasFlag(u"-all") && Params.HasFlag(u"-guid"), u"-all", u"-guid"},
      {Load && Save, u"-l", u"-s"},
      {(Load || Save) && Params.HasFlag(u"-d"), u"-l or -s", u"-d"},
      {(Load || Save) && Params.HasFlag(u"-sfo"), u"-l or -s", u"-sfo"},
  };
  for (const auto& Each : kConflicts) {
    if (!Each.Clash) continue;
    Debug1Print(Debug1Str::FlagsConflict, u"dmpstore", Each.First, Each.Second);
    return false;
  }
  return true;
}

// The name pattern and the GUID filter: the global variables' unless -all or -guid says
// otherwise. False after reporting a bad -guid.
bool ReadSelection(const ShellParamPackage& Params, Selection& Choice) {
  Choice.Pattern = Params.Positional(1);
  Choice.Sfo = Params.HasFlag(u"-sfo");
  if (Params.HasFlag(u"-all")) return true;
  Choice.GuidValue = kGlobalVariableGuid;
  Choice.Guid = &Choice.GuidValue;
  if (!Params.HasFlag(u"-guid")) return true;
  const CHAR16* const Text = Params.Value(u"-guid");
  if (Text == nullptr) {
    Debug1Print(Debug1Str::MissingArgument, u"dmpstore", u"-guid");
    return false;
  }
  if (!Debug1ReadGuid(Text, Choice.GuidValue)) {
    Debug1Print(Debug1Str::InvalidArgument, u"dmpstore", Text);
    return false;
  }
  return true;
}

// Opens the file of -s or -l, which makes the mode Save or Load.
SHELL_STATUS OpenFile(const ShellParamPackage& Params, Mode& Which, SHELL_FILE_HANDLE& File) {
  const bool Save = Params.HasFlag(u"-s");
  if (!Save && !Params.HasFlag(u"-l")) return SHELL_SUCCESS;
  const CHAR16* const Flag = Save ? u"-s" : u"-l";
  const CHAR16* const FileName = Params.Value(Flag);
  if (FileName == nullptr) {
    Debug1Print(Debug1Str::MissingArgument, u"dmpstore", Flag);
    return SHELL_INVALID_PARAMETER;
  }
  Which = Save ? Mode::Save : Mode::Load;
  const SHELL_STATUS Opened = Save ? CreateSaveFile(FileName, File) : OpenLoadFile(FileName, File);
  if (Opened != SHELL_SUCCESS) {
    if (File != nullptr) ShellLibCloseFile(&File);
    return Opened;
  }
  Debug1Print(Save ? Debug1Str::DmpSave : Debug1Str::DmpLoad, FileName);
  return SHELL_SUCCESS;
}

SHELL_STATUS Run(const ShellParamPackage& Params) {
  if (Params.PositionalCount() > 2) {
    Debug1Print(Debug1Str::TooMany, u"dmpstore");
    return SHELL_INVALID_PARAMETER;
  }
  if (!CheckConflicts(Params)) return SHELL_INVALID_PARAMETER;
  Selection Choice;
  if (!ReadSelection(Params, Choice)) return SHELL_INVALID_PARAMETER;
  Mode Which = Params.HasFlag(u"-d") ? Mode::Delete : Mode::Display;
  SHELL_FILE_HANDLE File = nullptr;
  if (const SHELL_STATUS Opened = OpenFile(Params, Which, File); Opened != SHELL_SUCCESS) {
    return Opened;
  }
  if (Choice.Sfo) Debug1Print(Debug1Str::SfoHeader, u"dmpstore");
  bool Found = false;
  SHELL_STATUS Result = Which == Mode::Load ? Load(File, Choice, Found)
                                            : ProcessVariables(File, Which, Choice, Found);
  if (!Found) {
    ReportNoMatch(Choice, Result);
    if (Result != SHELL_OUT_OF_RESOURCES) Result = SHELL_NOT_FOUND;
  }
  if (File != nullptr) ShellLibCloseFile(&File);
  return Result;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDmpstore(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kShape, Run);
}
