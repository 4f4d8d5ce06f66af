// Shared ownership of an object in pool that counts its owners in a member named References.
#pragma once

#include <Support/PoolPtr.h>

namespace Fat {

template <typename T>
class Shared {
 public:
  Shared() = default;
  Shared(T* Object) : mObject(Object) {
    if (mObject != nullptr) ++mObject->References;
  }
  Shared(const Shared& Other) : Shared(Other.mObject) {}
  Shared& operator=(Shared Other) {
    std::swap(mObject, Other.mObject);
    return *this;
  }
  ~Shared() {
    if (mObject != nullptr && --mObject->References == 0) PoolPtr<T>{mObject}.Reset();
  }

  T* Get() const { return mObject; }
  T* operator->() const { return mObject; }
  T& operator*() const { return *mObject; }
  explicit operator bool() const { return mObject != nullptr; }

 private:
  T* mObject = nullptr;
};

}  // namespace Fat
