// unload: unloads a driver image.
#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kUnloadFlags[] = {{u"-n", SHELL_PARAM_KIND::Flag},
                                             {u"-v", SHELL_PARAM_KIND::Flag},
                                             {u"-verbose", SHELL_PARAM_KIND::Flag}};
constexpr SHELL_COMMAND_SHAPE kUnload{u"unload", kUnloadFlags, &gDriver1Strings,
                                      Driver1Str::UnknownFlag};

}  // namespace

SHELL_STATUS EFIAPI ShellCmdUnload(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kUnload, [](const ShellParamPackage& Params) {
    const UINTN Count = Params.PositionalCount();
    if (Count > 2) {
      Driver1Print(Driver1Str::TooMany, u"unload");
      return SHELL_INVALID_PARAMETER;
    }
    if (Count <= 1) {
      Driver1Print(Driver1Str::TooFew, u"unload");
      return SHELL_INVALID_PARAMETER;
    }
    const EFI_HANDLE Image = Driver1Handle(Params.Positional(1));
    if (Image == nullptr) {
      Driver1Print(Driver1Str::HandleNotFound, u"unload", Params.Positional(1));
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.HasFlag(u"-v") || Params.HasFlag(u"-verbose")) {
      const PoolString Dump =
          HandleParsingDumpProtocol(Image, EFI_LOADED_IMAGE_PROTOCOL::kGuid, true);
      ShellLibWriteMarkedText(Dump.View());
    }
    const UINTN Number = HandleParsingGetHandleIndex(Image);
    EFI_STATUS Status = EFI_SUCCESS;
    ShellPromptAnswer Answer = ShellPromptAnswer::Yes;
    if (!Params.HasFlag(u"-n")) {
      Driver1Print(Driver1Str::UnloadPrompt, Number);
      Status = ShellLibPromptResponse(ShellPromptKind::YesNo, nullptr, &Answer);
    }
    if (!EFI_ERROR(Status) && Answer == ShellPromptAnswer::Yes) {
      Status = gBS->UnloadImage(Image);
      Driver1Print(Driver1Str::HandleResult, u"Unload", Number, Status);
    }
    return Driver1MapStatus(Status);
  });
}
