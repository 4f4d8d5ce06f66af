// Comparators over the platform's collation rules.
#include <Library/DebugLib.h>
#include <Library/DevicePathLib.h>
#include <Library/SortLib.h>
#include <Library/UefiLib.h>
#include <Protocol/UnicodeCollation.h>

namespace {

EFI_UNICODE_COLLATION_PROTOCOL* mCollation = nullptr;

EFI_UNICODE_COLLATION_PROTOCOL& Collation() {
  if (mCollation == nullptr) {
    const EFI_STATUS Status = LocateProtocol(mCollation);
    ASSERT_EFI_ERROR(Status);
  }
  return *mCollation;
}

template <typename T>
T* const& Element(const void* Buffer) {
  return *static_cast<T* const*>(Buffer);
}

}  // namespace

INTN CompareDevicePathsAsText(const void* Buffer1, const void* Buffer2) {
  const auto* const First = Element<const EFI_DEVICE_PATH_PROTOCOL>(Buffer1);
  const auto* const Second = Element<const EFI_DEVICE_PATH_PROTOCOL>(Buffer2);
  if (First == nullptr || Second == nullptr) return (First != nullptr) - (Second != nullptr);
  EFI_UNICODE_COLLATION_PROTOCOL& Rules = Collation();
  const PoolString FirstText = DevicePathAsText(First, false, false);
  const PoolString SecondText = DevicePathAsText(Second, false, false);
  if (!FirstText) return -1;
  if (!SecondText) return 1;
  return Rules.StriColl(&Rules, FirstText.CStr(), SecondText.CStr());
}

INTN CompareStringsNoCase(const void* Buffer1, const void* Buffer2) {
  EFI_UNICODE_COLLATION_PROTOCOL& Rules = Collation();
  return Rules.StriColl(&Rules, Element<const CHAR16>(Buffer1), Element<const CHAR16>(Buffer2));
}
