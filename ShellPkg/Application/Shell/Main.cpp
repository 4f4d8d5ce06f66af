// The shell's life, from its registered commands to the return of the image.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/HiiLib.h>
#include <Library/ImageEntry.h>
#include <Library/ShellCommandLib.h>
#include <Library/ShellFileLib.h>
#include <Library/ShellLib.h>
#include <Library/ShellMapLib.h>
#include <Library/StringLib.h>
#include <Library/UefiLib.h>
#include <Protocol/LoadedImage.h>
#include <Protocol/SimpleTextInput.h>
#include <Protocol/SimpleTextOutput.h>
#include <Support/PoolPtr.h>
#include <Support/ScopeExit.h>

#include "BreakKeys.h"
#include "CommandLine.h"
#include "ConsoleLogger.h"
#include "Environment.h"
#include "FileObjects.h"
#include "LineEditor.h"
#include "Redirection.h"
#include "Script.h"
#include "Shell.h"
#include "ShellProtocol.h"
#include "Strings.h"

namespace {

constexpr CHAR16 kSupplier[] = u"Corvat";
constexpr CHAR16 kShellKind[] = u"Interactive";

struct ShellState {
  EFI_HANDLE Image = nullptr;
  EFI_SHELL_PARAMETERS_PROTOCOL Parameters{};
  EFI_SHELL_PARAMETERS_PROTOCOL* Parent = nullptr;  // A parent shell's, put back at the end.
  bool ParametersInstalled = false;
  PoolVector<PoolString> Arguments;
  PoolVector<CHAR16*> Argv;
  ShellStartSettings Settings;
  LineEditor Editor;
  CONSOLE_HISTORY_RECORD* Logger = nullptr;
  // With -noconsolein: the console input that a text input over the null file stands in for.
  SHELL_FILE_TEXT_IN* NoInput = nullptr;
  EFI_SIMPLE_TEXT_INPUT_PROTOCOL* SavedConIn = nullptr;
  EFI_HANDLE SavedConsoleInHandle = nullptr;
};

// -noconsolein: the shell reads no key at all, from a text input that the null file feeds.
EFI_STATUS SilenceConsoleInput(ShellState& State) {
  EFI_HANDLE Handle = nullptr;
  State.NoInput = FileTextInCreate(ShellNulFile(), &Handle);
  if (State.NoInput == nullptr) return EFI_OUT_OF_RESOURCES;
  State.SavedConIn = std::exchange(gST->ConIn, &State.NoInput->Protocol);
  State.SavedConsoleInHandle = std::exchange(gST->ConsoleInHandle, Handle);
  ShellUpdateTableCrc(gST->Hdr);
  return EFI_SUCCESS;
}

// The caller of the shell gets its console input back.
void RestoreConsoleInput(ShellState& State) {
  if (State.NoInput == nullptr) return;
  gST->ConIn = State.SavedConIn;
  gST->ConsoleInHandle = State.SavedConsoleInHandle;
  ShellUpdateTableCrc(gST->Hdr);
  FileTextInClose(std::exchange(State.NoInput, nullptr));
}

void EnablePageBreak() { gShellProtocolState.PageBreak = true; }

// The start command line: the image's load options, else the "ShellOpt" variable of the shell,
// which lets a platform start the shell with options that its boot option does not carry.
EFI_STATUS ReadStartArguments(ShellState& State) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  RETURN_IF_ERROR(HandleProtocol(State.Image, Loaded));
  const UINTN Characters = Loaded->LoadOptionsSize / sizeof(CHAR16);
  PoolString Text;
  if (Characters != 0 && Loaded->LoadOptions != nullptr) {
    // The options need not be terminated.
    const auto* const Options = static_cast<const CHAR16*>(Loaded->LoadOptions);
    const std::u16string_view Given{Options, Characters};
    RETURN_IF_ERROR(Text.Assign(Given.substr(0, std::min(Given.find(u'\0'), Given.size()))));
  } else {
    const EFI_STATUS Status = ShellEnvRead(u"ShellOpt", Text);
    if (Status == EFI_NOT_FOUND) return EFI_SUCCESS;
    ASSERT_EFI_ERROR(Status);
    RETURN_IF_ERROR(Status);
  }
  RETURN_IF_ERROR(ShellSplitArgs(Text.CStr(), true, State.Arguments));
  for (PoolString& Argument : State.Arguments) RETURN_IF_ERROR(State.Argv.Append(Argument.Get()));
  return EFI_SUCCESS;
}

// Puts the shell's parameters on its image, over a parent shell's when there is one.
EFI_STATUS InstallParameters(ShellState& State) {
  RETURN_IF_ERROR(ReadStartArguments(State));
  State.Parameters.Argv = State.Argv.data();
  State.Parameters.Argc = State.Argv.size();
  if (!EFI_ERROR(HandleProtocol(State.Image, State.Parent))) {
    State.Parameters.StdIn = State.Parent->StdIn;
    State.Parameters.StdOut = State.Parent->StdOut;
    State.Parameters.StdErr = State.Parent->StdErr;
    RETURN_IF_ERROR(gBS->ReinstallProtocolInterface(
        State.Image, &EFI_SHELL_PARAMETERS_PROTOCOL::kGuid, State.Parent, &State.Parameters));
  } else {
    State.Parent = nullptr;
    State.Parameters.StdIn = ShellStdInFile();
    State.Parameters.StdOut = ShellStdOutFile();
    State.Parameters.StdErr = ShellStdErrFile();
    RETURN_IF_ERROR(InstallProtocol(State.Image, State.Parameters));
  }
  State.ParametersInstalled = true;
  gShellParameters = &State.Parameters;
  ShellLibSetParameters(&State.Parameters);
  return EFI_SUCCESS;
}

void UninstallParameters(ShellState& State) {
  if (!State.ParametersInstalled) return;
  if (State.Parent != nullptr) {
    gBS->ReinstallProtocolInterface(State.Image, &EFI_SHELL_PARAMETERS_PROTOCOL::kGuid,
                                    &State.Parameters, State.Parent);
  } else {
    gBS->UninstallProtocolInterface(State.Image, &EFI_SHELL_PARAMETERS_PROTOCOL::kGuid,
                                    &State.Parameters);
  }
  gShellParameters = nullptr;
  ShellLibSetParameters(nullptr);
}

void PrintBanner() {
  gST->ConOut->SetCursorPosition(gST->ConOut, 0, static_cast<UINTN>(gST->ConOut->Mode->CursorRow));
  ShellLibPrintHii(gShellStrings, ShellStr::Banner, kShellKind, kShellMajorVersion,
                   kShellMinorVersion);
  ShellLibPrintHii(gShellStrings, ShellStr::Supplier, kSupplier);
  ShellLibPrintHii(gShellStrings, ShellStr::FirmwareVersion, gST->Hdr.Revision >> 16,
                   gST->Hdr.Revision & 0xFFFF, gST->FirmwareVendor, gST->FirmwareRevision);
}

EFI_STATUS SetDefaults(const ShellStartSettings& Settings) {
  RETURN_IF_ERROR(ShellEnvSetWorker(
      u"nonesting", (Settings.Options & NoNestOption) != 0 ? u"True" : u"False", true));
  if (const CHAR16* const Profiles = ShellCommandProfiles()) {
    RETURN_IF_ERROR(ShellEnvSetWorker(u"profiles", Profiles, true));
  }
  RETURN_IF_ERROR(ShellEnvSetWorker(u"uefishellsupport", u"3", true));
  PoolString Version = Formatted(u"%d.%d", kShellMajorVersion, kShellMinorVersion);
  PoolString Uefi = Formatted(u"%d.%d", gST->Hdr.Revision >> 16, gST->Hdr.Revision & 0xFFFF);
  if (!Version || !Uefi) return EFI_OUT_OF_RESOURCES;
  RETURN_IF_ERROR(ShellEnvSetWorker(u"uefishellversion", Version, true));
  RETURN_IF_ERROR(ShellEnvSetWorker(u"uefiversion", Uefi, true));
  return EFI_SUCCESS;
}

// The named program, run once; with -exit its status ends the shell.
EFI_STATUS RunStartFile(ShellState& State) {
  PoolString Line = PoolString::CopyOf(State.Settings.FileName);
  if (!Line) return EFI_OUT_OF_RESOURCES;
  if (!State.Settings.FileOptions.IsEmpty()) {
    RETURN_IF_ERROR(Line.AppendFormat(u" %s", State.Settings.FileOptions));
  }
  EFI_STATUS CommandStatus = EFI_SUCCESS;
  const EFI_STATUS Status = ShellRunCommandLine(Line.CStr(), &CommandStatus);
  // A script's own exit is already pending; a second request would withdraw it.
  if ((State.Settings.Options & ExitOption) != 0 && !ShellCommandExitRequested()) {
    ShellCommandRequestExit(false, CommandStatus & ~kStatusErrorBit);
  }
  return Status;
}

constexpr UINTN kSecond = 1000000;  // Microseconds.

// Counts down before the startup script; true when ESC skipped it. Any other key ends the count.
bool CountdownSkipsScript(const ShellStartSettings& Settings) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = *gST->ConOut;
  Out.EnableCursor(&Out, false);
  bool KeyRead = false;
  EFI_INPUT_KEY Key{};
  for (UINTN Left = Settings.Delay; Left > 0 && !KeyRead; --Left) {
    Out.SetCursorPosition(&Out, 0, static_cast<UINTN>(Out.Mode->CursorRow));
    ShellLibPrintHii(gShellStrings, ShellStr::Countdown, Left);
    gBS->Stall(kSecond);
    if ((Settings.Options & NoConsoleInOption) == 0) {
      KeyRead = !EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &Key));
    }
  }
  ShellLibPrintHii(gShellStrings, ShellStr::NewLine);
  Out.EnableCursor(&Out, true);
  return KeyRead && Key.ScanCode == SCAN_ESC && Key.UnicodeChar == 0;
}

// startup.nsh beside the shell's image when the shell came from a file system, else the first
// one in the current directory and along "path".
PoolString FindStartupScript(const ShellState& State) {
  EFI_LOADED_IMAGE_PROTOCOL* Loaded = nullptr;
  EFI_SHELL_PROTOCOL* const Shell = ShellLibShell();
  if (Shell != nullptr && !EFI_ERROR(HandleProtocol(State.Image, Loaded))) {
    EFI_DEVICE_PATH_PROTOCOL* Device = GetHandleDevicePath(Loaded->DeviceHandle);
    const CHAR16* const Maps = Device != nullptr ? Shell->GetMapFromDevicePath(&Device) : nullptr;
    PoolString Beside = PoolString::CopyOf(std::u16string_view{Maps != nullptr ? Maps : u""});
    if (Maps != nullptr && Beside) {
      Beside.Erase(std::min(Beside.View().find(u';'), Beside.Length()));
      ShellEnvSetWorker(u"homefilesystem", Beside, true);
      PoolString ImagePath;
      if (Loaded->FilePath != nullptr) {
        ImagePath = DevicePathAsText(Loaded->FilePath, false, false);
      }
      if (ImagePath && !EFI_ERROR(Beside.Append(ImagePath))) {
        ShellLibTrimLastPathNode(Beside.Get());
        Beside.Remeasure();
        if (!EFI_ERROR(Beside.Append(u"startup.nsh")) &&
            !EFI_ERROR(ShellLibIsFile(Beside.CStr()))) {
          return Beside;
        }
      }
    }
  }
  return ShellLibFindFileInPath(u"startup.nsh");
}

// The named program, or else the startup script after the countdown.
EFI_STATUS RunStartupStep(ShellState& State) {
  const UINT32 Options = State.Settings.Options;
  if (State.Settings.FileName && (Options & StartupOption) == 0) return RunStartFile(State);
  if ((Options & NoStartupOption) != 0 && (Options & StartupOption) == 0) return EFI_SUCCESS;
  if (CountdownSkipsScript(State.Settings)) return EFI_SUCCESS;
  const PoolString Script = FindStartupScript(State);
  if (!Script) return EFI_SUCCESS;
  const PoolString Full = ShellLibQualifyPath(Script.CStr());
  const CHAR16* const Name = Full ? Full.CStr() : Script.CStr();
  return ShellRunScriptFile(Name, Name, State.Parameters);
}

void PromptLoop(ShellState& State) {
  EFI_SIMPLE_TEXT_OUTPUT_PROTOCOL& Out = *gST->ConOut;
  while (!ShellCommandExitRequested()) {
    // A quit at a page break, or a -b, lasts for one command; the prompt itself must show.
    gShellProtocolState.PageBreak = false;
    if (State.Logger != nullptr) ConsoleLogNewPrompt(*State.Logger);
    ShellProtoFreeDeferred();
    UINTN Columns = 80;
    UINTN Rows = 25;
    Out.QueryMode(&Out, static_cast<UINTN>(Out.Mode->Mode), &Columns, &Rows);
    Out.SetCursorPosition(&Out, 0, static_cast<UINTN>(Out.Mode->CursorRow));
    const CHAR16* const Directory = ShellEnvGet(u"cwd");
    if (Directory != nullptr && StrLen(Directory) >= 2) {
      ShellLibPrintHii(gShellStrings, ShellStr::PromptInDirectory, Directory);
    } else {
      ShellLibPrintHii(gShellStrings, ShellStr::Prompt);
    }
    PoolString Line;
    // A Ctrl-C typed at the prompt, or left over from the last command, is no request for the next.
    ShellLibClearBreak();
    // The whole screen is the longest line that can be shown while it is edited.
    const EFI_STATUS Status = State.Editor.ReadLine(*gST->ConIn, Out, Columns * Rows - 1, Line);
    if (EFI_ERROR(Status)) break;
    ShellLibClearBreak();
    ShellRunCommandLine(Line.CStr());
  }
}

EFI_STATUS StartUp(ShellState& State) {
  RETURN_IF_ERROR(gST->ConOut->ClearScreen(gST->ConOut));
  RETURN_IF_ERROR(ConsoleLoggerInstall(State.Image, State.Logger));
  gShellLineEditor = &State.Editor;
  gShellLibEnablePageBreak = EnablePageBreak;
  gShellLibHoldOutputPause = ShellHoldOutputPause;
  gBS->SetWatchdogTimer(0, 0, 0, nullptr);
  gST->ConOut->EnableCursor(gST->ConOut, true);
  gShellStrings = HiiPublishPackages(kShellStringsGuid, State.Image, {kShellStrings});
  if (gShellStrings == nullptr) return EFI_NOT_STARTED;
  RETURN_IF_ERROR(InstallParameters(State));
  gShellProtocolState.RootInstance = State.Parent == nullptr;
  gShellSpecialFiles = {ShellStdOutFile(), ShellStdErrFile(), ShellNulFile(), EnvFileCreate};
  RETURN_IF_ERROR(ShellProtoInstall(State.Image));
  RETURN_IF_ERROR(ShellLibEnsureInitialized());
  // Without variable services the environment stays empty, and the shell is still of use.
  const EFI_STATUS Environment = ShellEnvLoad();
  RETURN_IF_ERROR(ShellParseStartOptions({State.Argv.data(), State.Argv.size()}, State.Settings));
  ShellSetConsoleOutSuppressed((State.Settings.Options & NoConsoleOutOption) != 0);
  gShellProtocolState.NoNest = (State.Settings.Options & NoNestOption) != 0;
  // A machine without a disk has no maps, and the shell is still of use.
  ShellCommandBuildDefaultMaps();
  if ((State.Settings.Options & NoVersionOption) == 0) PrintBanner();
  const EFI_STATUS Defaults = EFI_ERROR(Environment) ? Environment : SetDefaults(State.Settings);
  if (EFI_ERROR(Defaults)) {
    WriteDebugMessage(DEBUG_ERROR, "Shell: the environment is not kept: %r\n", Defaults);
  }
  RETURN_IF_ERROR(ShellStartBreakKeys((State.Settings.Options & NoInterruptOption) == 0,
                                      (State.Settings.Options & NoConsoleInOption) == 0));
  if ((State.Settings.Options & NoConsoleInOption) != 0)
    RETURN_IF_ERROR(SilenceConsoleInput(State));
  if ((State.Settings.Options & NoMapOption) == 0 && ShellCommandFind(u"map") != nullptr) {
    ShellRunCommandLine(u"map");
  }
  return RunStartupStep(State);
}

}  // namespace

EFI_STATUS ShellMain(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE*) {
  ShellState State;
  State.Image = ImageHandle;
  EFI_STATUS Status = StartUp(State);
  const bool Interactive = (State.Settings.Options & (NoConsoleInOption | ExitOption)) == 0;
  if (!EFI_ERROR(Status) && Interactive) PromptLoop(State);

  ShellStopBreakKeys();
  RestoreConsoleInput(State);
  if (gShellProtocolState.RootInstance) ShellEnvSetWorker(u"cwd", u"", true);
  ShellProtoUninstall();
  ShellProtoFreeDeferred();
  ShellLibReleaseProtocols();
  UninstallParameters(State);
  gShellLibEnablePageBreak = nullptr;
  gShellLibHoldOutputPause = nullptr;
  gShellLineEditor = nullptr;
  ConsoleLoggerUninstall(State.Logger);
  ShellSetConsoleOutSuppressed(false);
  ShellEnvUnload();
  if (gShellStrings != nullptr) HiiRemovePackageList(std::exchange(gShellStrings, nullptr));
  if (ShellCommandExitRequested()) return static_cast<EFI_STATUS>(ShellCommandExitCode());
  return Status;
}
