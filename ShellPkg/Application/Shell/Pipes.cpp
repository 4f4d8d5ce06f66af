// Pipes between command lines.
#include "Pipes.h"

#include <Support/PoolString.h>
#include <Support/ScopeExit.h>

#include "CommandLine.h"
#include "FileObjects.h"

namespace {

constinit List<&SHELL_PIPE_STAGE::Link> mStages;

// Removes a leading "a" that stands alone: the request for ASCII output.
bool TakeAsciiRequest(PoolString& Right) {
  if (Right.Length() == 0 || Right[0] != u'a') return false;
  if (Right.Length() > 1 && Right[1] != u' ') return false;
  Right.Erase(0, 1);
  ShellTrimBlanks(Right);
  return true;
}

}  // namespace

const SHELL_PIPE_STAGE* ShellActivePipeStage() { return mStages.First(); }

EFI_STATUS ShellRunPipeline(const CHAR16* CommandLine, EFI_FILE_PROTOCOL* StdIn,
                            EFI_FILE_PROTOCOL* StdOut) {
  const CHAR16* const Split = ShellFindSplit(CommandLine);
  if (*Split == u'\0') return EFI_INVALID_PARAMETER;
  PoolString Left = PoolString::CopyOf({CommandLine, static_cast<UINTN>(Split - CommandLine)});
  PoolString Right = PoolString::CopyOf(Split + 1);
  if (!Left || !Right) return EFI_OUT_OF_RESOURCES;
  ShellTrimBlanks(Left);
  ShellTrimBlanks(Right);
  const bool Ascii = TakeAsciiRequest(Right);
  if (Left.IsEmpty() || Right.IsEmpty()) return EFI_INVALID_PARAMETER;

  EFI_FILE_PROTOCOL* const Capture = MemFileCreate(!Ascii);
  if (Capture == nullptr) return EFI_OUT_OF_RESOURCES;
  const ScopeExit CloseCapture{[Capture] { Capture->Close(Capture); }};
  SHELL_PIPE_STAGE Stage{.Link = {}, .StdOut = Capture, .StdIn = StdIn};
  mStages.PushFront(Stage);
  const ScopeExit Pop{[&Stage] { UnlinkNode(&Stage.Link); }};

  EFI_STATUS Status = ShellRunCommandLine(Left.CStr());
  // The right side reads from the start of what the left side wrote.
  Stage.StdIn = Capture;
  Stage.StdOut = StdOut;
  Capture->SetPosition(Capture, 0);
  if (!EFI_ERROR(Status)) Status = ShellRunCommandLine(Right.CStr());
  return Status;
}
