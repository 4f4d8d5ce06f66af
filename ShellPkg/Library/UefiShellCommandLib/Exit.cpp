// The exit request, which the exit command sets and the prompt loop and script runner read.
#include <Library/ShellCommandLib.h>

namespace {

bool mExitRequested;
bool mScriptOnly;
UINT64 mExitCode;

}  // namespace

void ShellCommandRequestExit(bool ScriptOnly, UINT64 Code) {
  mExitRequested = !mExitRequested;
  mScriptOnly = mExitRequested && ScriptOnly;
  mExitCode = mExitRequested ? Code : 0;
}

bool ShellCommandExitRequested() { return mExitRequested && !mScriptOnly; }

bool ShellCommandGetScriptExit() { return mExitRequested && mScriptOnly; }

UINT64 ShellCommandExitCode() { return mExitCode; }
