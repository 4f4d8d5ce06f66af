// The shell protocol's Execute, and the start of an image with the shell's parameters.
#include <Library/DevicePathLib.h>
#include <Library/ShellLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Support/ScopeExit.h>

#include "CommandLine.h"
#include "Environment.h"
#include "ShellProtocol.h"
#include "Strings.h"

namespace {

// "^#" on a line that goes to a program is a plain "#".
EFI_STATUS UnescapeComments(const CHAR16* CommandLine, PoolString& Copy) {
  RETURN_IF_ERROR(Copy.Assign(CommandLine != nullptr ? CommandLine : u""));
  for (UINTN Index = 0; Index + 1 < Copy.Length();) {
    if (Copy[Index] == u'^' && Copy[Index + 1] == u'#') {
      Copy.Erase(Index, 1);
    } else {
      ++Index;
    }
  }
  return EFI_SUCCESS;
}

// The shell's own image: its device's path followed by its file path.
PoolDevicePath ShellImagePath() {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  if (EFI_ERROR(HandleProtocol(gShellProtocolState.Image, Loaded))) return nullptr;
  return UtilAppendDevicePath(GetHandleDevicePath(Loaded->DeviceHandle), Loaded->FilePath);
}

// The environment of one run: the current variables are saved and Environment's "name=value"
// texts set, and the saved ones come back at the end.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(CHAR16** Environment) {
    if (Environment == nullptr) return;
    mStatus = ShellEnvGetAll(mSaved);
    if (EFI_ERROR(mStatus)) return;
    mSaving = true;
    mStatus = ShellEnvSetFromText(Environment);
  }
  ~ScopedEnvironment() {
    if (mSaving) ShellEnvSetFromList(mSaved);
  }
  EFI_STATUS Status() const { return mStatus; }

 private:
  ShellEnvList mSaved;
  bool mSaving = false;
  EFI_STATUS mStatus = EFI_SUCCESS;
};

bool NestingAllowed() {
  if (!gShellProtocolState.NoNest) return true;
  const CHAR16* const NoNesting = ShellEnvGet(u"nonesting");
  return NoNesting == nullptr || ShellLibStriColl(NoNesting, u"True") != 0;
}

// The program's arguments: those of its command line, the first replaced by the file's full path
// when the device path names one.
EFI_STATUS SplitProgramArguments(const PoolString& Line, const EFI_DEVICE_PATH_PROTOCOL* DevicePath,
                                 PoolVector<PoolString>& Arguments) {
  RETURN_IF_ERROR(ShellSplitArgs(Line.CStr(), true, Arguments));
  if (CHAR16* const FullPath = ShellProto::GetFilePathFromDevicePath(DevicePath)) {
    PoolString Name = PoolString::Adopt(FullPath);
    if (Arguments.empty()) {
      RETURN_IF_ERROR(Arguments.Append(std::move(Name)));
    } else {
      Arguments[0] = std::move(Name);
    }
  }
  return EFI_SUCCESS;
}

// The parameters protocol of the program, with the shell's own standard files.
EFI_SHELL_PARAMETERS_PROTOCOL ProgramParameters(PoolVector<CHAR16*>& Argv) {
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  Parameters.Argv = Argv.data();
  Parameters.Argc = Argv.size();
  if (gShellParameters != nullptr) {
    Parameters.StdIn = gShellParameters->StdIn;
    Parameters.StdOut = gShellParameters->StdOut;
    Parameters.StdErr = gShellParameters->StdErr;
  }
  return Parameters;
}

}  // namespace

EFI_STATUS ShellStartImage(EFI_HANDLE* ParentImageHandle,
                           const EFI_DEVICE_PATH_PROTOCOL* DevicePath, const CHAR16* CommandLine,
                           CHAR16** Environment, EFI_STATUS* StartImageStatus) {
  if (ParentImageHandle == nullptr || DevicePath == nullptr) return EFI_INVALID_PARAMETER;
  PoolString Line;
  RETURN_IF_ERROR(UnescapeComments(CommandLine, Line));

  EFI_HANDLE Image = nullptr;
  EFI_STATUS Status =
      gBS->LoadImage(false, *ParentImageHandle, const_cast<EFI_DEVICE_PATH_PROTOCOL*>(DevicePath),
                     nullptr, 0, &Image);
  if (EFI_ERROR(Status)) {
    if (Image != nullptr) gBS->UnloadImage(Image);
    return Status;
  }
  bool Started = false;
  auto Unload = ScopeExit([&] {
    if (!Started) gBS->UnloadImage(Image);
  });
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  RETURN_IF_ERROR(HandleProtocol(Image, Loaded));
  if (Loaded->ImageCodeType != EfiLoaderCode) {
    ShellLibPrintHii(gShellStrings, ShellStr::NotAnApplication);
    return EFI_INVALID_PARAMETER;
  }
  Loaded->LoadOptions = Line.Get();
  Loaded->LoadOptionsSize = static_cast<UINT32>(Line.SizeInBytes());

  PoolVector<PoolString> Arguments;
  RETURN_IF_ERROR(SplitProgramArguments(Line, DevicePath, Arguments));
  PoolVector<CHAR16*> Argv;
  for (PoolString& Argument : Arguments) RETURN_IF_ERROR(Argv.Append(Argument.Get()));

  const ScopedEnvironment Scope{Environment};
  RETURN_IF_ERROR(Scope.Status());
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters = ProgramParameters(Argv);
  RETURN_IF_ERROR(InstallProtocol(Image, Parameters));
  Started = true;
  const EFI_STATUS Result = gBS->StartImage(Image, nullptr, nullptr);
  if (StartImageStatus != nullptr) *StartImageStatus = Result;
  // The program, a nested shell above all, may have set or deleted variables.
  ShellEnvRefresh();
  // The image has returned; its handle lasts only while a driver keeps it loaded.
  gBS->UninstallProtocolInterface(Image, &EFI_SHELL_PARAMETERS_PROTOCOL::kGuid, &Parameters);
  return EFI_SUCCESS;
}

namespace ShellProto {

EFI_STATUS EFIAPI Execute(EFI_HANDLE* ParentImageHandle, CHAR16* CommandLine, CHAR16** Environment,
                          EFI_STATUS* StatusCode) {
  if (ParentImageHandle == nullptr || CommandLine == nullptr) return EFI_INVALID_PARAMETER;
  if (!NestingAllowed()) {
    const ScopedEnvironment Scope{Environment};
    RETURN_IF_ERROR(Scope.Status());
    return ShellRunCommandLine(CommandLine, StatusCode);
  }
  const PoolDevicePath Shell = ShellImagePath();
  if (!Shell) return EFI_NOT_FOUND;
  const PoolString Line = Formatted(u"Shell.efi -exit %s", CommandLine);
  if (!Line) return EFI_OUT_OF_RESOURCES;
  return ShellStartImage(ParentImageHandle, Shell.Get(), Line.CStr(), Environment, StatusCode);
}

}  // namespace ShellProto
