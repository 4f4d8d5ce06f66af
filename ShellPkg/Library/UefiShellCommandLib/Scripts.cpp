// The stack of running scripts.
#include <Library/ShellCommandLib.h>
#include <Support/PoolVector.h>

#include "CommandLibInternal.h"

namespace {

PoolVector<SHELL_SCRIPT_RECORD*> mScripts;
bool mEchoOff;

}  // namespace

bool ShellCommandPushScript(SHELL_SCRIPT_RECORD* Script) {
  return Script != nullptr && !EFI_ERROR(mScripts.Append(Script));
}

SHELL_SCRIPT_RECORD* ShellCommandPopScript() {
  if (mScripts.empty()) return nullptr;
  SHELL_SCRIPT_RECORD* const Script = mScripts.back();
  mScripts.Erase(mScripts.size() - 1);
  return Script;
}

SHELL_SCRIPT_RECORD* ShellCommandGetActiveScript() {
  return mScripts.empty() ? nullptr : mScripts.back();
}

void ShellCommandFreeScriptStack() {
  mScripts = {};
  mEchoOff = false;
}

bool ShellCommandEchoIsOn() { return !mEchoOff; }
void ShellCommandSetEchoOn(bool On) { mEchoOff = !On; }
