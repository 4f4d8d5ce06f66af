// drvdiag: lists what can be diagnosed, or runs a driver's diagnostics on its controllers.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DriverDiagnostics.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDrvdiagFlags[] = {{u"-c", SHELL_PARAM_KIND::Flag},
                                              {u"-s", SHELL_PARAM_KIND::Flag},
                                              {u"-e", SHELL_PARAM_KIND::Flag},
                                              {u"-m", SHELL_PARAM_KIND::Flag},
                                              {u"-l", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kDrvdiag{u"drvdiag", kDrvdiagFlags, &gDriver1Strings,
                                       Driver1Str::UnknownFlag};

constexpr UINT32 kListOnly = 3;

struct DiagRequest {
  const CHAR8* Language;
  UINT32 Mode;
  bool AllChildren;
  EFI_HANDLE Driver;
  EFI_HANDLE Controller;
  EFI_HANDLE Child;
};

// An RFC 4646 tag has its dash third ("en-US"); a three-letter ISO 639-2 code has none.
bool IsRfc4646(const CHAR8* Language) {
  return Language[0] != 0 && Language[1] != 0 && Language[2] == '-';
}

template <typename Protocol>
EFI_STATUS RunWith(Protocol& Diagnostics, const DiagRequest& Request, EFI_HANDLE Controller,
                   EFI_HANDLE Child) {
  const PoolAsciiString Language =
      HandleParsingBestLanguage(Diagnostics.SupportedLanguages, Request.Language);
  EFI_GUID* ErrorType = nullptr;
  UINTN Size = 0;
  CHAR16* Buffer = nullptr;
  const EFI_STATUS Status = Diagnostics.RunDiagnostics(
      &Diagnostics, Controller, Child, Request.Mode, Language.CStr(), &ErrorType, &Size, &Buffer);
  // The error type is the driver's own; only the text is the caller's.
  if (Buffer != nullptr) gBS->FreePool(Buffer);
  return Status;
}

template <typename Protocol>
EFI_STATUS OpenDiagnostics(EFI_HANDLE Driver, Protocol*& Interface) {
  return gBS->OpenProtocol(Driver, &Protocol::kGuid, reinterpret_cast<void**>(&Interface),
                           gImageHandle, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL);
}

EFI_STATUS RunOne(const DiagRequest& Request, EFI_HANDLE Driver, EFI_HANDLE Controller,
                  EFI_HANDLE Child) {
  EFI_STATUS Status = EFI_UNSUPPORTED;
  const bool Rfc = Request.Language != nullptr && IsRfc4646(Request.Language);
  if (Request.Language == nullptr || Rfc) {
    EFI_DRIVER_DIAGNOSTICS2_PROTOCOL* Diagnostics2 = nullptr;
    Status = OpenDiagnostics(Driver, Diagnostics2);
    if (!EFI_ERROR(Status)) return RunWith(*Diagnostics2, Request, Controller, Child);
    if (Rfc) return Status;
  }
  EFI_DRIVER_DIAGNOSTICS_PROTOCOL* Diagnostics = nullptr;
  Status = OpenDiagnostics(Driver, Diagnostics);
  if (EFI_ERROR(Status)) return Status;
  return RunWith(*Diagnostics, Request, Controller, Child);
}

PoolVector<EFI_HANDLE> OneOrMany(EFI_HANDLE Given, PoolVector<EFI_HANDLE> Found) {
  if (Given == nullptr) return Found;
  PoolVector<EFI_HANDLE> One;
  One.Append(Given);
  return One;
}

// Runs (or lists) one controller with each child that the request names.
void DiagnoseController(const DiagRequest& Request, EFI_HANDLE Driver, EFI_HANDLE Controller,
                        EFI_STATUS& Result) {
  PoolVector<EFI_HANDLE> Children;
  if (Request.AllChildren) {
    Children = Driver1CreatedChildren(Driver, Controller);
  } else {
    Children.Append(Request.Child);
  }
  for (EFI_HANDLE Child : Children) {
    const UINTN Numbers[3] = {HandleParsingGetHandleIndex(Driver),
                              HandleParsingGetHandleIndex(Controller),
                              HandleParsingGetHandleIndex(Child)};
    if (Request.Mode == kListOnly) {
      Driver1Print(Driver1Str::DiagListLine, Numbers[0], Numbers[1], Numbers[2]);
      continue;
    }
    const EFI_STATUS Status = RunOne(Request, Driver, Controller, Child);
    Driver1Print(Driver1Str::TripleResult, u"DrvDiag", Numbers[0], Numbers[1], Numbers[2], Status);
    if (EFI_ERROR(Status)) Result = Status;
  }
}

EFI_STATUS Diagnose(const DiagRequest& Request) {
  constexpr const EFI_GUID* kProtocols[] = {&EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid,
                                            &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid};
  const PoolVector<EFI_HANDLE> Drivers =
      OneOrMany(Request.Driver, HandleParsingLocateByProtocolList(kProtocols));
  if (Drivers.empty()) {
    Driver1Print(Driver1Str::ProtocolMissing, u"drvdiag", u"gEfiDriverDiagnosticsProtocolGuid",
                 &EFI_DRIVER_DIAGNOSTICS_PROTOCOL::kGuid);
    Driver1Print(Driver1Str::ProtocolMissing, u"drvdiag", u"gEfiDriverDiagnostics2ProtocolGuid",
                 &EFI_DRIVER_DIAGNOSTICS2_PROTOCOL::kGuid);
    return EFI_NOT_FOUND;
  }
  const bool List = Request.Mode == kListOnly;
  if (List) Driver1Print(Driver1Str::DiagAvailable);
  EFI_STATUS Result = EFI_SUCCESS;
  for (EFI_HANDLE Driver : Drivers) {
    if (List) Driver1Print(Driver1Str::DiagDriver, HandleParsingGetHandleIndex(Driver));
    const PoolVector<EFI_HANDLE> Controllers =
        OneOrMany(Request.Controller, Driver1ManagedControllers(Driver, nullptr));
    if (Controllers.empty()) {
      if (List) Driver1Print(Driver1Str::DiagNoControllers);
      continue;
    }
    if (List) Driver1PrintText(u"\r\n");
    for (EFI_HANDLE Controller : Controllers) {
      DiagnoseController(Request, Driver, Controller, Result);
    }
  }
  return Result;
}

SHELL_STATUS RunDrvdiag(const ShellParamPackage& Params) {
  const UINTN Modes =
      UINTN{Params.HasFlag(u"-s")} + UINTN{Params.HasFlag(u"-e")} + UINTN{Params.HasFlag(u"-m")};
  const bool TooMany = Params.PositionalCount() > 4 || Modes > 1;
  if (TooMany) Driver1Print(Driver1Str::TooMany, u"drvdiag");
  if (Params.HasFlag(u"-l") && Params.Value(u"-l") == nullptr) {
    Driver1Print(Driver1Str::MissingArgument, u"drvdiag", u"-l");
    return SHELL_INVALID_PARAMETER;
  }
  if (TooMany) return SHELL_INVALID_PARAMETER;
  const PoolAsciiString Language = Driver1Language(Params.Value(u"-l"));
  // A handle number that names nothing counts as not given.
  DiagRequest Request{Language ? Language.CStr() : nullptr,
                      Params.HasFlag(u"-s")   ? EfiDriverDiagnosticTypeStandard
                      : Params.HasFlag(u"-e") ? EfiDriverDiagnosticTypeExtended
                      : Params.HasFlag(u"-m") ? EfiDriverDiagnosticTypeManufacturing
                                              : kListOnly,
                      Params.HasFlag(u"-c"),
                      Driver1Handle(Params.Positional(1)),
                      Driver1Handle(Params.Positional(2)),
                      Driver1Handle(Params.Positional(3))};
  if (Request.Child != nullptr && Request.AllChildren) return SHELL_INVALID_PARAMETER;
  return Driver1MapStatus(Diagnose(Request));
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDrvdiag(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDrvdiag, RunDrvdiag);
}
