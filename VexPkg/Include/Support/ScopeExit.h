// Runs an action when its scope ends, on every path:
//
//   ScopeExit Undo{[&] { gBS->CloseEvent(Event); }};
//   ...
//   Undo.Dismiss();
#pragma once

template <typename Action>
class [[nodiscard]] ScopeExit {
 public:
  explicit ScopeExit(Action OnExit) : mOnExit(OnExit) {}
  ~ScopeExit() {
    if (mIsArmed) mOnExit();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

  void Dismiss() { mIsArmed = false; }

 private:
  Action mOnExit;
  bool mIsArmed = true;
};
