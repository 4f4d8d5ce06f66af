// Raises the task priority level for a scope.
#pragma once

#include <Library/UefiLib.h>

class [[nodiscard]] TplGuard {
 public:
  explicit TplGuard(EFI_TPL Tpl) : mOldTpl(gBS->RaiseTPL(Tpl)) {}
  ~TplGuard() { gBS->RestoreTPL(mOldTpl); }
  TplGuard(const TplGuard&) = delete;
  TplGuard& operator=(const TplGuard&) = delete;

  EFI_TPL OldTpl() const { return mOldTpl; }

 private:
  EFI_TPL mOldTpl;
};
