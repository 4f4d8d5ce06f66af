// The list as DXE and MM images find it: among the configuration tables.
#include <Guid/HobList.h>
#include <Library/DebugLib.h>
#include <Library/HobLib.h>
#include <Library/UefiLib.h>

static void* mHobList = nullptr;

void* LocateHobList() {
  if (mHobList == nullptr) {
    ASSERT_SUCCEEDS(LookupConfigurationTable(kHobListGuid, &mHobList));
    ASSERT_NOT_NULL(mHobList);
  }
  return mHobList;
}
