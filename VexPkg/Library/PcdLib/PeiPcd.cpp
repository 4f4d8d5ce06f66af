#include <Library/DebugLib.h>
#include <Library/PcdLib.h>
#include <Library/PeiServicesLib.h>
#include <Ppi/Pcd.h>

#include "Database.h"

// Not cached: the PPI moves when permanent memory is installed.
PCD_PPI* LocatePcdPpi() {
  PCD_PPI* Ppi = nullptr;
  ASSERT_SUCCEEDS(LocatePpi(Ppi));
  return Ppi;
}

const PCD_SERVICES& Database() { return *LocatePcdPpi(); }
