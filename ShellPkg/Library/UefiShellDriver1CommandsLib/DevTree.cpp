// devtree: the controllers as a tree, from the roots down through their children.
#include <algorithm>

#include <Library/HandleParsingLib.h>
#include <Library/UefiLib.h>
#include <Protocol/DevicePath.h>
#include <Protocol/DriverBinding.h>
#include <Protocol/LoadedImage.h>

#include "Driver1Commands.h"
#include "Driver1Strings.h"

namespace {

constexpr SHELL_PARAM_SPEC kDevtreeFlags[] = {{u"-d", SHELL_PARAM_KIND::Flag},
                                              {u"-l", SHELL_PARAM_KIND::Value}};
constexpr SHELL_COMMAND_SHAPE kDevtree{u"devtree", kDevtreeFlags, &gDriver1Strings,
                                       Driver1Str::UnknownFlag};

constexpr UINTN kIndentStep = 2;

struct TreeOptions {
  const CHAR8* Language;
  bool PathsOnly;
};

SHELL_STATUS DevtreeShowHandle(EFI_HANDLE Handle, const TreeOptions& Options, UINTN Indent) {
  if (ShellLibBreakRequested()) return SHELL_ABORTED;
  if (Driver1HasProtocol(Handle, EFI_DRIVER_BINDING_PROTOCOL::kGuid) ||
      Driver1HasProtocol(Handle, EFI_LOADED_IMAGE_PROTOCOL::kGuid)) {
    return SHELL_SUCCESS;
  }
  const UINT32 Flags = Options.PathsOnly
                           ? EFI_DEVICE_NAME_USE_DEVICE_PATH
                           : EFI_DEVICE_NAME_USE_COMPONENT_NAME | EFI_DEVICE_NAME_USE_DEVICE_PATH;
  const PoolString Name = Driver1DeviceName(Handle, Flags, Options.Language);
  // A root stands one blank in; each level adds two.
  Driver1PrintText(u"%*s ", Indent, u"");
  Driver1Print(Driver1Str::DevtreeItem, HandleParsingGetHandleIndex(Handle),
               Name ? Name.CStr() : u"Unknown");
  PoolVector<EFI_HANDLE> Children;
  HandleParsingGetChildHandles(Handle, nullptr, &Children);
  for (EFI_HANDLE Child : Children) {
    const SHELL_STATUS Status = DevtreeShowHandle(Child, Options, Indent + kIndentStep);
    if (Status != SHELL_SUCCESS) return Status;
  }
  return SHELL_SUCCESS;
}

bool IsRoot(EFI_HANDLE Handle) {
  if (!Driver1HasProtocol(Handle, EFI_DEVICE_PATH_PROTOCOL::kGuid)) return false;
  UINTN Parents = 0;
  HandleParsingGetRelatedHandles(nullptr, Handle, kParents, &Parents, nullptr);
  return Parents == 0;
}

// Every root in handle-number order. Numbers of handles that are gone leave gaps, which do not
// end the walk.
SHELL_STATUS ShowRoots(const TreeOptions& Options) {
  PoolVector<EFI_HANDLE> Handles = HandleParsingLocateHandles(nullptr);
  std::sort(Handles.begin(), Handles.end(), [](EFI_HANDLE First, EFI_HANDLE Second) {
    return HandleParsingGetHandleIndex(First) < HandleParsingGetHandleIndex(Second);
  });
  for (EFI_HANDLE Handle : Handles) {
    if (!IsRoot(Handle)) continue;
    const SHELL_STATUS Status = DevtreeShowHandle(Handle, Options, 0);
    if (Status != SHELL_SUCCESS) return Status;
  }
  return SHELL_SUCCESS;
}

}  // namespace

SHELL_STATUS EFIAPI ShellCmdDevtree(EFI_HANDLE, EFI_SYSTEM_TABLE*) {
  return ShellCommandRun(kDevtree, [](const ShellParamPackage& Params) {
    if (Params.HasFlag(u"-l") && Params.Value(u"-l") == nullptr) {
      Driver1Print(Driver1Str::MissingArgument, u"devtree", u"-l");
      return SHELL_INVALID_PARAMETER;
    }
    if (Params.PositionalCount() > 2) {
      Driver1Print(Driver1Str::TooMany, u"devtree");
      return SHELL_INVALID_PARAMETER;
    }
    const PoolAsciiString Language = Driver1Language(Params.Value(u"-l"));
    const TreeOptions Options{Language ? Language.CStr() : nullptr, Params.HasFlag(u"-d")};
    const CHAR16* const Text = Params.Positional(1);
    if (Text == nullptr) return ShowRoots(Options);
    const EFI_HANDLE Handle = Driver1Handle(Text);
    if (Handle == nullptr) {
      Driver1Print(Driver1Str::HandleNotFound, u"devtree", Text);
      return SHELL_INVALID_PARAMETER;
    }
    return DevtreeShowHandle(Handle, Options, 0);
  });
}
