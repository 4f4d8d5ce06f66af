// drvcfg: driver configuration (defaults, validation, options and the action they require), and
// the exchange of HII package lists with files.
#include <span>

#include <Library/DevicePathLib.h>
#include <Library/HandleParsingLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverConfiguration.h>
#include <Protocol/HiiConfigAccess.h>
#include <Protocol/HiiDatabase.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/ScopeExit.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"
#include "HiiPackageFile.h"

namespace {

// Without a controller handle and without -c, -v or a second handle, the command speaks of HII
// files; otherwise of the driver configuration protocols.
constexpr SHELL_PARAM_SPEC kHiiFlags[] = {{u"-s", SHELL_PARAM_KIND::Flag},
                                          {u"-l", SHELL_PARAM_KIND::Value},
                                          {u"-f", SHELL_PARAM_KIND::Value},
                                          {u"-o", SHELL_PARAM_KIND::Value},
                                          {u"-i", SHELL_PARAM_KIND::Value}};
constexpr SHELL_PARAM_SPEC kConfigFlags[] = {{u"-c", SHELL_PARAM_KIND::Flag},
                                             {u"-s", SHELL_PARAM_KIND::Flag},
                                             {u"-v", SHELL_PARAM_KIND::Flag},
                                             {u"-l", SHELL_PARAM_KIND::Value},
                                             {u"-f", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kDrvcfgConfig{u"drvcfg", kConfigFlags, &gDriver1Strings,
                                            Driver1Str::UnknownFlag};
constexpr const CHAR16* kName = u"drvcfg";

struct CfgRequest {
  const CHAR8* Language;
  bool ForceDefaults;
  UINT32 DefaultType;
  bool AllChildren;
  bool Validate;
  bool Set;
  EFI_HANDLE Driver;
  EFI_HANDLE Device;
  EFI_HANDLE Child;
};

void ClearScreen() { gST->ConOut->ClearScreen(gST->ConOut); }

void WaitForEnter(const CHAR16* What) {
  Driver1Print(Driver1Str::CfgPressEnter, What);
  ShellPromptAnswer Answer = ShellPromptAnswer::Continue;
  ShellLibPromptResponse(ShellPromptKind::EnterContinue, nullptr, &Answer);
}

void DrvcfgProcessActionRequired(EFI_HANDLE Driver, EFI_HANDLE Controller, EFI_HANDLE Child,
                                 EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action) {
  switch (Action) {
    case EfiDriverConfigurationActionNone:
      Driver1Print(Driver1Str::CfgActionNone);
      return;
    case EfiDriverConfigurationActionStopController:
      Driver1Print(Driver1Str::CfgStop);
      WaitForEnter(u"stop controller");
      gBS->DisconnectController(Controller, Driver, Child);
      Driver1Print(Driver1Str::CfgControllerDone, u"stopped");
      return;
    case EfiDriverConfigurationActionRestartController: {
      Driver1Print(Driver1Str::CfgRestart, u"controller");
      WaitForEnter(u"restart controller");
      gBS->DisconnectController(Controller, Driver, Child);
      const EFI_HANDLE Drivers[2] = {Driver, nullptr};
      gBS->ConnectController(Controller, Drivers, nullptr, true);
      Driver1Print(Driver1Str::CfgControllerDone, u"restarted");
      return;
    }
    case EfiDriverConfigurationActionRestartPlatform:
      Driver1Print(Driver1Str::CfgRestart, u"platform");
      WaitForEnter(u"restart platform");
      gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, nullptr);
      return;
    default:
      return;
  }
}

// The first tag of a language list.
PoolAsciiString FirstLanguage(const CHAR8* Supported, bool Iso639) {
  const std::string_view All{Supported != nullptr ? Supported : ""};
  const std::string_view First = Iso639 ? All.substr(0, 3) : All.substr(0, All.find(';'));
  return PoolAsciiString::CopyOf(First);
}

// The language for the driver: the one asked for, else its first, as its list can best give it.
template <typename Protocol>
PoolAsciiString ConfigLanguage(const Protocol& Config, const CfgRequest& Request, bool Iso639) {
  const PoolAsciiString First = FirstLanguage(Config.SupportedLanguages, Iso639);
  return Request.Language != nullptr
             ? PickBestLanguage(Config.SupportedLanguages, Iso639, {Request.Language, First.CStr()})
             : PickBestLanguage(Config.SupportedLanguages, Iso639, {First.CStr()});
}

// What a request does to the controllers and children of one driver, and how it went.
template <typename Protocol>
struct DriverConfigurer {
  Protocol& Config;
  const CfgRequest& Request;
  EFI_HANDLE Driver;
  const CHAR8* Language;
  EFI_DRIVER_CONFIGURATION_ACTION_REQUIRED Action = EfiDriverConfigurationActionNone;
  SHELL_STATUS Result = SHELL_SUCCESS;

  // -s without a device: the driver's own options, then what each controller needs after them.
  SHELL_STATUS SetDriverOptions(std::span<const EFI_HANDLE> Handles,
                                std::span<const UINTN> Relations, UINTN DriverNumber) {
    ClearScreen();
    const EFI_STATUS Status = Config.SetOptions(&Config, nullptr, nullptr, Language, &Action);
    ClearScreen();
    Driver1Print(Driver1Str::CfgDriverLine, DriverNumber, Config.SupportedLanguages);
    if (EFI_ERROR(Status)) {
      Driver1Print(Driver1Str::CfgOptionsNotSet, Status);
      return SHELL_DEVICE_ERROR;
    }
    Driver1Print(Driver1Str::CfgOptionsSet);
    for (UINTN Index = 0; Index < Handles.size(); ++Index) {
      if ((Relations[Index] & RELATION_CONTROLLER) == 0) continue;
      DrvcfgProcessActionRequired(Driver, Handles[Index], nullptr, Action);
    }
    return SHELL_SUCCESS;
  }

  // One controller or child: the line that names it, then what the request asks.
  void Configure(EFI_HANDLE Controller, EFI_HANDLE Child, const auto& PrintLine) {
    PrintLine();
    EFI_STATUS Status = EFI_SUCCESS;
    if (Request.ForceDefaults) {
      Status = Config.ForceDefaults(&Config, Controller, Child, Request.DefaultType, &Action);
      if (!EFI_ERROR(Status)) {
        Driver1Print(Driver1Str::CfgDefaultsForced);
        DrvcfgProcessActionRequired(Driver, Controller, Child, Action);
      } else {
        Driver1Print(Driver1Str::CfgDefaultsFailed, Status);
      }
    } else if (Request.Validate) {
      Status = Config.OptionsValid(&Config, Controller, Child);
      if (!EFI_ERROR(Status)) {
        Driver1Print(Driver1Str::CfgOptionsValid);
      } else {
        Driver1Print(Driver1Str::CfgOptionsNotValid, Status);
      }
    } else if (Request.Set) {
      ClearScreen();
      Status = Config.SetOptions(&Config, Controller, Child, Language, &Action);
      ClearScreen();
      PrintLine();
      if (!EFI_ERROR(Status)) {
        Driver1Print(Driver1Str::CfgOptionsSet);
        DrvcfgProcessActionRequired(Driver, Controller, Child, Action);
      } else {
        Driver1Print(Driver1Str::CfgOptionsNotSet, Status);
      }
    } else {
      Driver1PrintText(u"\r\n");
    }
    if (EFI_ERROR(Status)) Result = SHELL_DEVICE_ERROR;
  }

  // The children of the controller that the request names.
  void ConfigureChildren(EFI_HANDLE Controller, UINTN DriverNumber, UINTN ControllerNumber) {
    PoolVector<EFI_HANDLE> Related;
    PoolVector<UINTN> ChildRelations;
    if (EFI_ERROR(HandleParsingScanRelations(Driver, Controller, Related, ChildRelations))) return;
    for (UINTN ChildIndex = 0; ChildIndex < Related.size(); ++ChildIndex) {
      if ((ChildRelations[ChildIndex] & RELATION_CHILD) == 0) continue;
      const EFI_HANDLE Child = Related[ChildIndex];
      if (Request.Child != nullptr && Child != Request.Child) continue;
      Configure(Controller, Child, [&] {
        Driver1Print(Driver1Str::CfgChildLine, DriverNumber, ControllerNumber,
                     HandleParsingGetHandleIndex(Child), Config.SupportedLanguages);
      });
    }
  }
};

// Configures one driver through either version of the protocol, whose members are alike.
template <typename Protocol>
SHELL_STATUS ConfigureDriver(Protocol& Config, const CfgRequest& Request, EFI_HANDLE Driver,
                             bool Iso639) {
  const PoolAsciiString Language = ConfigLanguage(Config, Request, Iso639);
  if (!Language) {
    Driver1Print(Driver1Str::MissingArgument, kName, u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  PoolVector<EFI_HANDLE> Handles;
  PoolVector<UINTN> Relations;
  if (EFI_ERROR(HandleParsingScanRelations(Driver, nullptr, Handles, Relations))) {
    return SHELL_SUCCESS;
  }
  const UINTN DriverNumber = HandleParsingGetHandleIndex(Driver);
  DriverConfigurer<Protocol> Configurer{
      .Config = Config, .Request = Request, .Driver = Driver, .Language = Language.CStr()};
  if (Request.Set && Request.Device == nullptr) {
    return Configurer.SetDriverOptions({Handles.data(), Handles.size()},
                                       {Relations.data(), Relations.size()}, DriverNumber);
  }
  for (UINTN Index = 0; Index < Handles.size(); ++Index) {
    if ((Relations[Index] & RELATION_CONTROLLER) == 0) continue;
    const EFI_HANDLE Controller = Handles[Index];
    if (Request.Device != nullptr && Controller != Request.Device) continue;
    const UINTN ControllerNumber = HandleParsingGetHandleIndex(Controller);
    if (Request.Child == nullptr) {
      Configurer.Configure(Controller, nullptr, [&] {
        Driver1Print(Driver1Str::CfgControllerLine, DriverNumber, ControllerNumber,
                     Config.SupportedLanguages);
      });
    }
    if (!Request.AllChildren && Request.Child == nullptr) continue;
    Configurer.ConfigureChildren(Controller, DriverNumber, ControllerNumber);
  }
  return Configurer.Result;
}

template <typename Protocol>
Protocol* OpenConfiguration(EFI_HANDLE Driver) {
  void* Interface = nullptr;
  if (EFI_ERROR(gBS->OpenProtocol(Driver, &Protocol::kGuid, &Interface, gImageHandle, nullptr,
                                  EFI_OPEN_PROTOCOL_GET_PROTOCOL))) {
    return nullptr;
  }
  return static_cast<Protocol*>(Interface);
}

SHELL_STATUS DrvcfgByDriverConfiguration(CfgRequest Request) {
  if (Request.AllChildren && Request.Child == nullptr) Request.Set = false;
  if (Request.ForceDefaults) {
    Driver1Print(Driver1Str::CfgForceMode, Request.DefaultType);
  } else if (Request.Validate) {
    Driver1Print(Driver1Str::CfgValidateMode);
  } else if (Request.Set) {
    Driver1Print(Driver1Str::CfgSetMode);
  }
  PoolVector<EFI_HANDLE> Drivers;
  if (Request.Driver != nullptr) {
    Drivers.Append(Request.Driver);
  } else {
    constexpr const EFI_GUID* kProtocols[] = {&EFI_DRIVER_CONFIGURATION_PROTOCOL::kGuid,
                                              &EFI_DRIVER_CONFIGURATION2_PROTOCOL::kGuid};
    Drivers = HandleParsingLocateByProtocolList(kProtocols);
  }
  if (Drivers.empty()) return SHELL_NOT_FOUND;
  SHELL_STATUS Result = SHELL_SUCCESS;
  for (EFI_HANDLE Driver : Drivers) {
    SHELL_STATUS Status = SHELL_UNSUPPORTED;
    if (auto* Config2 = OpenConfiguration<EFI_DRIVER_CONFIGURATION2_PROTOCOL>(Driver)) {
      Status = ConfigureDriver(*Config2, Request, Driver, false);
    } else if (auto* Config = OpenConfiguration<EFI_DRIVER_CONFIGURATION_PROTOCOL>(Driver)) {
      Status = ConfigureDriver(*Config, Request, Driver, true);
    }
    if (Status != SHELL_SUCCESS) Result = Status;
  }
  return Result;
}

// The HII handles of every package list that holds a device path package.
PoolVector<EFI_HII_HANDLE> ListsWithPaths(const EFI_HII_DATABASE_PROTOCOL& Database) {
  UINTN Size = 0;
  if (Database.ListPackageLists(&Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size, nullptr) !=
      EFI_BUFFER_TOO_SMALL) {
    return {};
  }
  PoolVector<EFI_HII_HANDLE> Handles;
  if (EFI_ERROR(Handles.Resize(Size / sizeof(EFI_HII_HANDLE)))) return {};
  if (EFI_ERROR(Database.ListPackageLists(&Database, EFI_HII_PACKAGE_DEVICE_PATH, nullptr, &Size,
                                          Handles.data()))) {
    return {};
  }
  return Handles;
}

// What the database holds of Handle (null: everything).
EFI_STATUS ExportLists(const EFI_HII_DATABASE_PROTOCOL& Database, EFI_HII_HANDLE Handle,
                       PoolBytes& Bytes) {
  UINTN Size = 0;
  EFI_STATUS Status = Database.ExportPackageLists(&Database, Handle, &Size, nullptr);
  if (Status != EFI_BUFFER_TOO_SMALL) return EFI_ERROR(Status) ? Status : EFI_NOT_FOUND;
  RETURN_IF_ERROR(Bytes.Resize(Size));
  Status = Database.ExportPackageLists(
      &Database, Handle, &Size, reinterpret_cast<EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.data()));
  if (!EFI_ERROR(Status)) Bytes.Resize(Size);
  return Status;
}

EFI_STATUS DrvcfgFindHiiHandleByPath(const EFI_DEVICE_PATH_PROTOCOL* Path,
                                     const EFI_HII_DATABASE_PROTOCOL& Database,
                                     EFI_HII_HANDLE* Found) {
  *Found = nullptr;
  for (EFI_HII_HANDLE Handle : ListsWithPaths(Database)) {
    PoolBytes Bytes;
    if (EFI_ERROR(ExportLists(Database, Handle, Bytes)) || !HiiPackageFileIsValid(Bytes)) {
      continue;
    }
    HiiPackageFileForEachPath(
        Bytes, [&](const EFI_HII_PACKAGE_LIST_HEADER*, const EFI_DEVICE_PATH_PROTOCOL* Listed) {
          if (CompareDevicePathsAsText(&Listed, &Path) == 0) *Found = Handle;
          return *Found == nullptr;
        });
    if (*Found != nullptr) return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS DrvcfgFindHiiHandleOfHandle(EFI_HANDLE Handle, const EFI_HII_DATABASE_PROTOCOL* Database,
                                       EFI_HII_HANDLE* Found) {
  *Found = nullptr;
  if (Database == nullptr) return EFI_INVALID_PARAMETER;
  if (Handle == nullptr) return EFI_SUCCESS;
  const EFI_DEVICE_PATH_PROTOCOL* const Path = GetHandleDevicePath(Handle);
  if (Path == nullptr) return EFI_NOT_FOUND;
  return DrvcfgFindHiiHandleByPath(Path, *Database, Found);
}

EFI_HII_DATABASE_PROTOCOL* LocateDatabase() {
  auto* const Database = LocateProtocolOrNull<EFI_HII_DATABASE_PROTOCOL>();
  if (Database == nullptr) {
    Driver1Print(Driver1Str::ProtocolMissing, kName, u"EfiHiiDatabaseProtocol",
                 &EFI_HII_DATABASE_PROTOCOL::kGuid);
  }
  return Database;
}

EFI_STATUS ReadWholeFile(SHELL_FILE_HANDLE File, PoolBytes& Bytes) {
  UINT64 Size = 0;
  RETURN_IF_ERROR(ShellLibGetFileSize(File, &Size));
  if (Size > SIZE_MAX) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(Bytes.Resize(Size));
  UINTN Read = Size;
  RETURN_IF_ERROR(ShellLibReadFile(File, &Read, Bytes.data()));
  return Read == Size ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

SHELL_STATUS UpdateFailed(EFI_STATUS Status) {
  Driver1Print(Driver1Str::FunctionFailed, kName, u"HiiDatabase->UpdatePackageList", Status);
  return SHELL_DEVICE_ERROR;
}

SHELL_STATUS Import(const CHAR16* FileName, EFI_HANDLE Driver) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(FileName, &File, EFI_FILE_MODE_READ, 0))) {
    Driver1Print(Driver1Str::CannotOpen, kName, FileName);
    return SHELL_DEVICE_ERROR;
  }
  EFI_HII_DATABASE_PROTOCOL* const Database = LocateDatabase();
  if (Database == nullptr) {
    ShellLibCloseFile(&File);
    return SHELL_NOT_FOUND;
  }
  PoolBytes Bytes;
  const EFI_STATUS ReadStatus = ReadWholeFile(File, Bytes);
  ShellLibCloseFile(&File);
  // The file may come from anywhere: every length in it is checked before one is followed.
  if (EFI_ERROR(ReadStatus) || !HiiPackageFileIsValid(Bytes)) {
    Driver1Print(Driver1Str::ReadError, kName, FileName);
    return SHELL_DEVICE_ERROR;
  }
  const auto* const First = reinterpret_cast<const EFI_HII_PACKAGE_LIST_HEADER*>(Bytes.data());
  if (Driver != nullptr) {
    EFI_HII_HANDLE Hii = nullptr;
    if (EFI_ERROR(DrvcfgFindHiiHandleOfHandle(Driver, Database, &Hii)) || Hii == nullptr) {
      Driver1Print(Driver1Str::NotValid, kName, HandleParsingGetHandleIndex(Driver), u"Device");
      return SHELL_DEVICE_ERROR;
    }
    const EFI_STATUS Status = Database->UpdatePackageList(Database, Hii, First);
    if (EFI_ERROR(Status)) return UpdateFailed(Status);
  } else {
    SHELL_STATUS Result = SHELL_SUCCESS;
    HiiPackageFileForEachPath(
        Bytes, [&](const EFI_HII_PACKAGE_LIST_HEADER* List, const EFI_DEVICE_PATH_PROTOCOL* Path) {
          EFI_HII_HANDLE Hii = nullptr;
          if (EFI_ERROR(DrvcfgFindHiiHandleByPath(Path, *Database, &Hii))) {
            const PoolString Text = DevicePathAsText(Path, true, true);
            Driver1Print(Driver1Str::CfgPathNotInDatabase, Text.CStr());
            return true;
          }
          const EFI_STATUS Status = Database->UpdatePackageList(Database, Hii, List);
          if (EFI_ERROR(Status)) {
            Result = UpdateFailed(Status);
            return false;
          }
          const EFI_DEVICE_PATH_PROTOCOL* Remaining = Path;
          EFI_HANDLE Handle = nullptr;
          gBS->LocateDevicePath(&EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid, &Remaining, &Handle);
          Driver1Print(Driver1Str::CfgUpdated, HandleParsingGetHandleIndex(Handle));
          return true;
        });
    if (Result != SHELL_SUCCESS) return Result;
  }
  Driver1Print(Driver1Str::CfgComplete);
  return SHELL_SUCCESS;
}

SHELL_STATUS Export(const CHAR16* FileName, EFI_HANDLE Driver) {
  SHELL_FILE_HANDLE File = nullptr;
  if (EFI_ERROR(ShellLibOpenFileByName(
          FileName, &File, EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0))) {
    Driver1Print(Driver1Str::CannotOpen, kName, FileName);
    return SHELL_DEVICE_ERROR;
  }
  const ScopeExit Close{[&File] {
    if (File != nullptr) ShellLibCloseFile(&File);
  }};
  EFI_HII_DATABASE_PROTOCOL* const Database = LocateDatabase();
  if (Database == nullptr) return SHELL_NOT_FOUND;
  EFI_HII_HANDLE Hii = nullptr;
  if (EFI_ERROR(DrvcfgFindHiiHandleOfHandle(Driver, Database, &Hii))) {
    Driver1Print(Driver1Str::NotValid, kName, HandleParsingGetHandleIndex(Driver), u"Device");
    return SHELL_DEVICE_ERROR;
  }
  PoolBytes Bytes;
  const EFI_STATUS Status = ExportLists(*Database, Hii, Bytes);
  if (EFI_ERROR(Status)) {
    Driver1Print(Driver1Str::FunctionFailed, kName, u"HiiDatabase->ExportPackageLists", Status);
    return SHELL_DEVICE_ERROR;
  }
  UINTN Size = Bytes.size();
  const EFI_STATUS WriteStatus = ShellLibWriteFile(File, &Size, Bytes.data());
  const EFI_STATUS CloseStatus = ShellLibCloseFile(&File);
  if (EFI_ERROR(WriteStatus) || EFI_ERROR(CloseStatus) || Size != Bytes.size()) {
    Driver1Print(Driver1Str::WriteError, kName, FileName);
    return SHELL_DEVICE_ERROR;
  }
  Driver1Print(Driver1Str::CfgComplete);
  return SHELL_SUCCESS;
}

SHELL_STATUS ListConfigurable(const CfgRequest& Request) {
  if (Request.Driver != nullptr) {
    Driver1Print(Driver1Str::CfgHiiAccess, HandleParsingGetHandleIndex(Request.Driver));
    return SHELL_SUCCESS;
  }
  bool Any = false;
  for (EFI_HANDLE Handle : HandleParsingLocateHandles(&EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid)) {
    Driver1Print(Driver1Str::CfgHiiAccess, HandleParsingGetHandleIndex(Handle));
    Any = true;
  }
  const CfgRequest Listing{Request.Language, false,   0,      false, false, false,
                           nullptr,          nullptr, nullptr};
  if (DrvcfgByDriverConfiguration(Listing) != SHELL_SUCCESS && !Any) {
    Driver1Print(Driver1Str::CfgNoneFound);
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS Configure(const CfgRequest& Request) {
  const SHELL_STATUS Status = DrvcfgByDriverConfiguration(Request);
  if (Status == SHELL_UNSUPPORTED) {
    Driver1Print(Driver1Str::CfgNotSupported, HandleParsingGetHandleIndex(Request.Driver));
  }
  return Status;
}

struct FlagPair {
  const CHAR16* First;
  const CHAR16* Second;
  const CHAR16* ShownFirst;
  const CHAR16* ShownSecond;
};

// -i names a file that is there, -o one that is not.
SHELL_STATUS CheckFileFlag(bool In, bool Out, const CHAR16* FileName) {
  if (FileName == nullptr) return SHELL_SUCCESS;
  if (In && EFI_ERROR(ShellLibPathExists(FileName))) {
    Driver1Print(Driver1Str::FileNotFound, kName, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Out && !EFI_ERROR(ShellLibPathExists(FileName))) {
    Driver1Print(Driver1Str::FileExists, kName, FileName);
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The type of defaults that -f forces.
SHELL_STATUS ReadDefaultType(const ShellParamPackage& Params, UINT64& DefaultType) {
  const CHAR16* const Value = Params.Value(u"-f");
  if (Value == nullptr) {
    Driver1Print(Driver1Str::MissingArgument, kName, u"-f");
    return SHELL_INVALID_PARAMETER;
  }
  if (EFI_ERROR(ShellLibTextToUint64(Value, &DefaultType, false, false))) {
    Driver1Print(Driver1Str::BadValue, kName, Value, u"-f");
    return SHELL_INVALID_PARAMETER;
  }
  return SHELL_SUCCESS;
}

// The driver, controller and child that the positional arguments name. A handle that is no
// number names nothing, like a number without a handle: neither may fall back to every driver.
SHELL_STATUS ReadHandles(const ShellParamPackage& Params, EFI_HANDLE (&Handles)[3]) {
  for (UINTN Index = 0; Index < 3; ++Index) {
    const CHAR16* const Text = Params.Positional(Index + 1);
    if (Text == nullptr) continue;
    Handles[Index] = Driver1Handle(Text);
    if (Handles[Index] == nullptr) {
      Driver1Print(Driver1Str::HandleNotFound, kName, Text);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

SHELL_STATUS CheckConflicts(const ShellParamPackage& Params) {
  const FlagPair kConflicts[] = {{u"-f", u"-v", u"-v", u"-f"}, {u"-v", u"-s", u"-v", u"-s"},
                                 {u"-f", u"-s", u"-s", u"-f"}, {u"-i", u"-o", u"-i", u"-o"},
                                 {u"-s", u"-i", u"-s", u"-i"}, {u"-s", u"-o", u"-s", u"-o"},
                                 {u"-f", u"-i", u"-f", u"-i"}, {u"-f", u"-o", u"-f", u"-o"}};
  for (const FlagPair& Pair : kConflicts) {
    if (Params.HasFlag(Pair.First) && Params.HasFlag(Pair.Second)) {
      Driver1Print(Driver1Str::FlagsConflict, kName, Pair.ShownFirst, Pair.ShownSecond);
      return SHELL_INVALID_PARAMETER;
    }
  }
  return SHELL_SUCCESS;
}

// With -i or -o, or with neither in HII mode, the driver's forms; else its configuration
// protocol.
SHELL_STATUS RunRequest(const CfgRequest& Request, bool HiiMode, bool In, bool Out,
                        const CHAR16* FileName) {
  if (!HiiMode) return Configure(Request);
  if (Request.Driver != nullptr &&
      !Driver1HasProtocol(Request.Driver, EFI_HII_CONFIG_ACCESS_PROTOCOL::kGuid)) {
    if (In || Out) {
      Driver1Print(Driver1Str::CfgNotSupported, HandleParsingGetHandleIndex(Request.Driver));
      return SHELL_UNSUPPORTED;
    }
    return Configure(Request);
  }
  if (Request.Set || Request.ForceDefaults) return Configure(Request);
  if (In) return Import(FileName, Request.Driver);
  if (Out) return Export(FileName, Request.Driver);
  return ListConfigurable(Request);
}

SHELL_STATUS RunDrvcfg(const ShellParamPackage& Params, bool HiiMode) {
  if (Params.PositionalCount() > 4) {
    Driver1Print(Driver1Str::TooMany, kName);
    return SHELL_INVALID_PARAMETER;
  }
  if (Params.HasFlag(u"-l") && Params.Value(u"-l") == nullptr) {
    Driver1Print(Driver1Str::MissingArgument, kName, u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  const bool In = Params.HasFlag(u"-i");
  const bool Out = Params.HasFlag(u"-o");
  const CHAR16* const FileName = Out ? Params.Value(u"-o") : Params.Value(u"-i");
  if (const SHELL_STATUS Status = CheckFileFlag(In, Out, FileName); Status != SHELL_SUCCESS)
    return Status;
  const bool Force = Params.HasFlag(u"-f");
  UINT64 DefaultType = 0;
  if (Force) {
    if (const SHELL_STATUS Status = ReadDefaultType(Params, DefaultType); Status != SHELL_SUCCESS) {
      return Status;
    }
  }
  EFI_HANDLE Handles[3] = {};
  if (const SHELL_STATUS Status = ReadHandles(Params, Handles); Status != SHELL_SUCCESS)
    return Status;
  if ((In || Out) && FileName == nullptr) {
    Driver1Print(Driver1Str::MissingArgument, kName, In ? u"-i" : u"-o");
    return SHELL_INVALID_PARAMETER;
  }
  if (const SHELL_STATUS Status = CheckConflicts(Params); Status != SHELL_SUCCESS) return Status;
  const PoolAsciiString Language = Driver1Language(Params.Value(u"-l"));
  const CfgRequest Request{Language ? Language.CStr() : nullptr,
                           Force,
                           static_cast<UINT32>(DefaultType),
                           Params.HasFlag(u"-c"),
                           Params.HasFlag(u"-v"),
                           Params.HasFlag(u"-s"),
                           Handles[0],
                           Handles[1],
                           Handles[2]};
  return RunRequest(Request, HiiMode, In, Out, FileName);
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDrvcfg(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  ShellLibEnsureInitialized();
  const EFI_SHELL_PARAMETERS_PROTOCOL* const Parameters = ShellLibParameters();
  if (Parameters == nullptr) return SHELL_UNSUPPORTED;
  ShellParamPackage Package;
  PoolString Problem;
  const EFI_STATUS Status =
      ShellLibParseArgv(kHiiFlags, {Parameters->Argv, Parameters->Argc}, false, Package, Problem);
  if (!EFI_ERROR(Status) && Package.PositionalCount() <= 2) return RunDrvcfg(Package, true);
  return ShellCommandRun(kDrvcfgConfig,
                         [](const ShellParamPackage& Params) { return RunDrvcfg(Params, false); });
}
