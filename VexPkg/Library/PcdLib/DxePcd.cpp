#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/UefiLib.h>
#include <Protocol/Pcd.h>

#include "Database.h"

static PCD_PROTOCOL* mPcd = nullptr;

// MM images ask the boot services too: the protocol is not in the MM database.
PCD_PROTOCOL* LocatePcdProtocol() {
  if (mPcd == nullptr) {
    ASSERT_SUCCEEDS(LocateProtocol(mPcd));
    ASSERT_NOT_NULL(mPcd);
  }
  return mPcd;
}

const PCD_SERVICES& Database() { return *LocatePcdProtocol(); }
